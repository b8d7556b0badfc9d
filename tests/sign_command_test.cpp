// build --sign: the paths put into the user's command as one shell word
// each, whatever they hold; the command's status as the shell gives it; and
// every way a signing step can fail leaving no image and no temporary file,
// with a message that names the step. (A real signer's success is the
// end-to-end tests' part: it takes osslsigncode and a certificate.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/built_image.h"
#include "tests/support/scratch_files.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/shell_command.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellWord, LeavesPlainPathsAndQuotesTheRest) {
    const struct {
        const char* path;
        const char* word;
    } cases[] = {
        {"out/setup.exe.partial", "out/setup.exe.partial"},
        {"/tmp/a-b_c+d,e@f:g", "/tmp/a-b_c+d,e@f:g"},
        {"my dir/set up.exe", "'my dir/set up.exe'"},
        {"it's.exe", "'it'\\''s.exe'"},
        {"$HOME.exe", "'$HOME.exe'"},
        {"", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ShellWord(c.path), c.word);
    }
}

// What the shell makes of each word is the path again, byte for byte.
TEST(ShellWord, TheShellReadsBackThePathAsItIs) {
    Scratch s;
    const std::vector<std::string> paths = {
        "plain",         "two words", "quote's",     "\"double\"", "$(touch pwned)",
        "`touch pwned`", "a;b|c&",    "back\\slash", "new\nline",  "*?[x]",
        "~tilde",        "-dash",     "{in}"};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        std::string why;
        std::string command =
            "cd " + ShellWord(s.Root()) + " && printf %s " + ShellWord(p) + " > got";
        ASSERT_EQ(RunShellCommand(command, &why), 0) << why;
        EXPECT_EQ(ReadFile(s.Path("got")), BytesOf(p));
    }
    EXPECT_FALSE(fs::exists(s.Path("pwned")));
}

TEST(ShellCommand, FillsEveryPlaceholderAndNothingElse) {
    EXPECT_EQ(FillTemplate("sign {in} {out} {in}{x} {IN} {out", {{"in", "A"}, {"out", "'B C'"}}),
              "sign A 'B C' A{x} {IN} {out");
    std::string why;
    EXPECT_EQ(RunShellCommand("exit 3", &why), 3);
    EXPECT_EQ(RunShellCommand("true", &why), 0);
    EXPECT_EQ(RunShellCommand("kill -9 $$", &why), -1);
    EXPECT_NE(why.find("signal 9"), std::string::npos) << why;
}

// Each failing step: the exit status, the message's step, and nothing left
// at the output or beside it.
TEST(SignBuild, AFailingStepLeavesNothingAndNamesTheStep) {
    if (RealStubPath().empty()) GTEST_SKIP() << "no cross-built stub";
    Scratch s;
    WriteFile(s.Path("in/readme.txt"), BytesOf("signed or nothing"));
    fs::create_directories(s.Path("out"));
    const struct {
        const char* label;
        std::string command;
        int status;
        const char* message;
    } cases[] = {
        {"fails", "exit 3 {in} {out}", 1,
         "signing failed: the --sign command exited with status 3"},
        {"killed", "kill -9 $$ {in} {out}", 1,
         "signing failed: the --sign command was ended by signal 9"},
        {"writes nothing", "true {in} {out}", 1, "wrote no signed file to {out}"},
        {"writes a folder", "mkdir {out} && true {in}", 1, "wrote no signed file to {out}"},
        {"copies", "cp {in} {out}", 1,
         "the signed image fails its check: the signed file carries no signature"},
        {"writes junk", "echo junk > {out} {in}", 1,
         "the signed image fails its check: the signed file is no self-extractor image"},
        {"cuts the archive", "head -c $(($(wc -c < {in}) - 30)) {in} > {out}", 1,
         "the signed image fails its check: the signed image fails the end record check"},
        {"no {out}", "cp {in} x", 2, "--sign's COMMAND has no {out}"},
        {"no {in}", "cp x {out}", 2, "--sign's COMMAND has no {in}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        int status = RunCommand(RunBuildCommand, {"-q", "--stub", RealStubPath(), s.Path("in"),
                                                  "-o", s.Path("out/s.exe"), "--sign", c.command});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.status == 1) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err; // one line
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(s.Path("out")))
            left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
        fs::remove_all(s.Path("out"));
        fs::create_directories(s.Path("out"));
    }
}

// With a set, only disk 1's self-extractor is signed: with ".EXE" naming its
// file carries archive data up to its end, and the build refuses.
TEST(SignBuild, ASetIsSignedWithZipNamingOnly) {
    testing::internal::CaptureStderr();
    Scratch s;
    WriteFile(s.Path("in/readme.txt"), BytesOf("x"));
    int status = RunCommand(RunBuildCommand, {"-q", s.Path("in"), "-o", s.Path("s.exe"), "--span",
                                              "100000", "--sign", "cp {in} {out}"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("--sign with --span needs --disk-files zip"), std::string::npos) << err;
}

} // namespace
