// The command line: build writes its output only when the build succeeds, takes
// no input for its output and turns warnings into a refusal when strict; every
// command's failure is one line, --help prints the usage; extract's messages
// keep a name's line breaks escaped.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/stub_crc.h"
#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/engine_harness.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/sfx/embedded_stub.h"

namespace {

namespace fs = std::filesystem;

TEST(BuildCommand, WritesTheImageOnlyWhenTheBuildSucceeds) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    WriteFile(s.Path("bad.zip"), BytesOf("no archive here"));
    std::string out = s.Path("out.exe");

    testing::internal::CaptureStderr();
    EXPECT_EQ(
        RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
                                     out, "--folder", "C:\\f", "--caption", "T", "--auto"}),
        0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    BuildOptions o;
    o.folder = "C:\\f";
    o.caption = "T";
    o.captionGiven = true;
    o.autoUnzip = true;
    o.resources.outputName = "out.exe"; // the version information names the output
    EXPECT_EQ(ReadFile(out), BuildImage(MakeStub(), Craft(TwoFiles()), o).bytes);
    EXPECT_FALSE(fs::exists(out + ".partial"));

    // A refused build leaves an existing OUT alone and says why.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand,
                         {"--stub", s.Path("stub.exe"), "--zip", s.Path("bad.zip"), "-o", out}),
              1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a Zip archive"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(out), BuildImage(MakeStub(), Craft(TwoFiles()), o).bytes);
    EXPECT_FALSE(fs::exists(out + ".partial"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(
        RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
                                     s.Path("new.exe"), "--caption", std::string(65, 'c')}),
        1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(s.Path("new.exe")));
}

TEST(BuildCommand, UsageErrors) {
    const std::vector<std::string> cases[] = {
        {"--stub", "stub.exe", "-o", "out.exe"},
        {"--stub", "stub.exe", "--zip", "in.zip"},
        {"--stub", "stub.exe", "--zip", "in.zip", "-o", "out.exe", "--bogus"},
        {"--stub", "stub.exe", "--zip", "in.zip", "-o"},
    };
    for (const auto& args : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, args), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("usage:"), std::string::npos);
    }
}

TEST(BuildCommand, StrictTurnsWarningsIntoARefusal) {
    Scratch s;
    CraftedArchive a = TwoFiles();
    a.entries.push_back({"../up.txt", BytesOf("up")});
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(a));
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "default");
        std::vector<std::string> args = {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                         "-o",     s.Path("out.exe")};
        if (strict) args.push_back("--strict");
        fs::remove(s.Path("out.exe"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, args), strict ? 1 : 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(
            err.find(s.Path("in.zip") + ": " + (strict ? "" : "warning: ") + "entry '../up.txt'"),
            std::string::npos)
            << err;
        EXPECT_EQ(fs::exists(s.Path("out.exe")), !strict);
    }
}

// The output may not be an input under any name: it would be destroyed
// before it was read.
TEST(BuildCommand, RefusesAnOutputThatIsAnInput) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    fs::create_hard_link(s.Path("in.zip"), s.Path("hard.zip"));
    fs::create_symlink(s.Path("stub.exe"), s.Path("link.exe"));
    fs::create_directories(s.Path("sub"));
    const struct {
        const char* label;
        std::string out;
        std::string input; // the input named in the message
    } cases[] = {
        {"the stub", s.Path("stub.exe"), s.Path("stub.exe")},
        {"the archive", s.Path("in.zip"), s.Path("in.zip")},
        {"the archive by another path", s.Path("sub/../in.zip"), s.Path("in.zip")},
        {"a hard link to the archive", s.Path("hard.zip"), s.Path("in.zip")},
        {"a symbolic link to the stub", s.Path("link.exe"), s.Path("stub.exe")},
    };
    Bytes stub = ReadFile(s.Path("stub.exe")), zip = ReadFile(s.Path("in.zip"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip",
                                               s.Path("in.zip"), "-o", c.out}),
                  1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("same file as the input " + c.input), std::string::npos) << err;
        EXPECT_EQ(ReadFile(s.Path("stub.exe")), stub);
        EXPECT_EQ(ReadFile(s.Path("in.zip")), zip);
    }
}

// Every failure is one line: the command, the file, the system's reason.
TEST(Commands, FailuresNameTheFileAndTheReasonOnOneLine) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    fs::create_directories(s.Path("folder"));
    const std::string folder = s.Path("folder"), missing = s.Path("missing");
    const std::string fifo = s.Path("fifo"),
                      notRegular = "a FIFO (named pipe), not a regular file\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(s.Path("st\nub.exe"), MakeStub());
    StubShape twice;
    twice.markers = 2;
    Bytes twoMarkerStub = MakeStub(twice);
    WriteFile(s.Path("two-markers.exe"), twoMarkerStub);
    int32_t second = FindMarker(twoMarkerStub.data() + kStubRecord + 1,
                                (uint32_t)(twoMarkerStub.size() - kStubRecord - 1));
    char markersAt[48];
    snprintf(markersAt, sizeof markersAt, "0x%X and 0x%X", kStubRecord,
             (unsigned)(kStubRecord + 1 + second));
    const std::string twoMarkers = markersAt;
    WriteFile(s.Path("image.exe"), BuildImage(MakeStub(), Craft(TwoFiles()), BuildOptions()).bytes);
    CraftedArchive carrying; // a finished image whose archive holds a stub
    carrying.entries = {{"stub.exe", MakeStub()}};
    WriteFile(s.Path("carrying.exe"),
              BuildImage(MakeStub(), Craft(carrying), BuildOptions()).bytes);
    const struct {
        int (*command)(int, char**);
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {RunInfoCommand, {folder}, "capsel-sfx info: " + folder + ": Is a directory\n"},
        {RunInfoCommand,
         {missing},
         "capsel-sfx info: " + missing + ": No such file or directory\n"},
        {RunExtractCommand,
         {folder, "-d", s.Path("out")},
         "capsel-sfx extract: " + folder + ": Is a directory\n"},
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", folder, "-o", s.Path("o.exe")},
         "capsel-sfx build: " + folder + ": Is a directory\n"},
        {RunBuildCommand,
         {"--stub", folder, "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + folder + ": Is a directory\n"},
        // A missing output folder is named with the output, not with the
        // temporary files written beside it.
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o", folder + "/no/o.exe"},
         "capsel-sfx build: " + folder + "/no/o.exe: cannot be written: its folder " + folder +
             "/no does not exist\n"},
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), folder, "-o", folder + "/no/o.exe"},
         "capsel-sfx build: " + folder + "/no/o.exe: cannot be written: its folder " + folder +
             "/no does not exist\n"},
        // A set makes its folder, but not through a file.
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
          s.Path("in.zip") + "/set/o.exe", "--span", "100000"},
         "capsel-sfx build: " + s.Path("in.zip") +
             "/set/o.exe: cannot be written: " + s.Path("in.zip") + " is not a folder\n"},
        // Files given as the stub that are none: the fact that shows it.
        {RunBuildCommand,
         {"--stub", s.Path("two-markers.exe"), "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + s.Path("two-markers.exe") +
             " is not a capsel-sfx stub: it holds the configuration record's marker more than "
             "once (at " +
             twoMarkers + "): a program that carries a stub, such as capsel-sfx?\n"},
        {RunBuildCommand,
         {"--stub", s.Path("image.exe"), "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + s.Path("image.exe") +
             " is not a capsel-sfx stub: it is already a finished self-extractor image; build "
             "from the stub as it was linked\n"},
        {RunBuildCommand,
         {"--stub", s.Path("carrying.exe"), "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + s.Path("carrying.exe") +
             " is not a capsel-sfx stub: it is already a finished self-extractor image; build "
             "from the stub as it was linked\n"},
        {RunBuildCommand,
         {"--stub", s.Path("in.zip"), "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + s.Path("in.zip") +
             " is not a capsel-sfx stub: it is not a Windows executable (no MZ header)\n"},
        // A FIFO would wait for a writer forever: refused before it is read.
        {RunInfoCommand, {fifo}, "capsel-sfx info: " + fifo + ": " + notRegular},
        {RunExtractCommand,
         {fifo, "-d", s.Path("out")},
         "capsel-sfx extract: " + fifo + ": " + notRegular},
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", fifo, "-o", s.Path("o.exe")},
         "capsel-sfx build: " + fifo + ": " + notRegular},
        {RunBuildCommand,
         {"--stub", fifo, "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + fifo + ": " + notRegular},
        {RunInfoCommand,
         {"/dev/null"},
         "capsel-sfx info: /dev/null: a device, not a regular file\n"},
        // Paths the user gives are shown escaped.
        {RunInfoCommand,
         {missing + "\x1B[2J\n\xC2\x9B"},
         "capsel-sfx info: " + missing + "\\x1B[2J\\n\\u009B: No such file or directory\n"},
        {RunBuildCommand,
         {"--stub", s.Path("st\nub.exe"), "--zip", s.Path("in.zip"), "-o", s.Path("st\nub.exe")},
         "capsel-sfx build: " + s.Path("st\\nub.exe") + ": is the same file as the input " +
             s.Path("st\\nub.exe") + "; choose another output\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_NE(RunCommand(c.command, c.args), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(Commands, HelpPrintsTheUsageAndUnknownOptionsAreNamed) {
    for (auto command : {RunBuildCommand, RunInfoCommand, RunExtractCommand}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(command, {"--help"}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("usage: capsel-sfx ", 0), 0u);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(command, {"--bogus"}), 2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("unknown option '--bogus'"), std::string::npos) << err;
    }
}

// A name's line breaks stay inside its escaped form: no name prints a line
// of its own in the engine's messages, such as the tool's last line.
TEST(ExtractCommand, NamesInMessagesStartNoLine) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    CraftedArchive a;
    a.entries = {{"x\n3 file(s) unzipped successfully\n/../y", BytesOf("x")}};
    Scratch s;
    WriteFile(s.Path("i.exe"), BuildImage(MakeStub(), Craft(a), BuildOptions()).bytes);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(RunCommand(RunExtractCommand, {s.Path("i.exe"), "-d", s.Path("out")}), 0);
    std::string shown =
        testing::internal::GetCapturedStdout() + "\n" + testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown.find("\n3 file(s)"), std::string::npos) << shown;
    // The name is escaped; the message's own line break stays.
    EXPECT_NE(shown.find("x\\n3 file(s) unzipped successfully\\n/../y\nNames with"),
              std::string::npos)
        << shown;
}

// Without --stub the build takes the stub inside capsel-sfx, when the tool
// carries one (the Windows tree's own, or the one its configure was given),
// else it says that --stub is needed.
TEST(BuildCommand, WithoutStubUsesTheOneInside) {
    Scratch s;
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    std::string out = s.Path("out.exe");
    testing::internal::CaptureStderr();
    int status = RunCommand(RunBuildCommand, {"--zip", s.Path("in.zip"), "-o", out});
    std::string err = testing::internal::GetCapturedStderr();
    Bytes own = EmbeddedStub();
    if (own.empty()) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "capsel-sfx build: this capsel-sfx carries no stub (it was built without "
                       "one); name one with --stub\n");
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    EXPECT_EQ(status, 0) << err;
    BuildOptions o;
    o.resources.outputName = "out.exe";
    EXPECT_EQ(ReadFile(out), BuildImage(own, Craft(TwoFiles()), o).bytes);
}

// Without -d, on this system the image's folder never chooses where files
// go: whatever it names (a Windows drive or share, an absolute path, "..", a
// variable's value), the files go into a folder of its last name in the
// current folder, and the tool says so; a folder without a usable last name
// gives way to the image's name without its extension.
TEST(ExtractCommand, TheImageFolderBecomesAFolderOfItsLastNameHere) {
    EngineHarness texts;
    CraftedArchive a;
    a.entries = {{"a.txt", BytesOf("a")}};
    const std::string fallback = "(the image's folder %s has no last name that can name a "
                                 "folder here; -d chooses another)\n";
    const struct {
        const char* folder;
        const char* variable; // the value of CAPSEL_TEST_FOLDER ("{root}": the scratch folder)
        const char* image;
        const char* lands;
        const char* why; // the end of the tool's line, with %s for the expanded folder
    } cases[] = {
        {"C:\\Sample", nullptr, "i.exe", "Sample", nullptr},
        {"\\\\server\\share\\Deep\\", nullptr, "i.exe", "Deep", nullptr},
        {"d:Rel", nullptr, "i.exe", "Rel", nullptr},
        {"/tmp/capsel-absolute/Abs", nullptr, "i.exe", "Abs", nullptr},
        {"../../up", nullptr, "i.exe", "up", nullptr},
        {"..\\..\\up2", nullptr, "i.exe", "up2", nullptr},
        {"%CAPSEL_TEST_FOLDER%/x", "{root}/home", "i.exe", "x", nullptr},
        {"%CAPSEL_TEST_FOLDER%", "{root}/home", "i.exe", "home", nullptr},
        {"C:\\", nullptr, "setup.exe", "setup", fallback.c_str()},
        {"C:\\..", nullptr, "setup.exe", "setup", fallback.c_str()},
        {"/", nullptr, "setup.exe", "setup", fallback.c_str()},
        {"up/..", nullptr, "setup.exe", "setup", fallback.c_str()},
        {"C:\\Apps\\CON", nullptr, "setup.exe", "setup", fallback.c_str()},
        {"..", nullptr, "noextension", "extracted", fallback.c_str()},
        {"/", nullptr, ".exe", "extracted", fallback.c_str()},
    };
    const fs::path start = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Scratch s;
        fs::create_directories(s.Path("work/here"));
        BuildOptions o;
        o.folder = c.folder;
        WriteFile(s.Path(c.image), BuildImage(MakeStub(), Craft(a), o).bytes);
        std::string expanded = c.folder;
        if (c.variable) {
            std::string value = c.variable;
            value.replace(0, 6, s.Root());
            setenv("CAPSEL_TEST_FOLDER", value.c_str(), 1);
            expanded.replace(0, 20, value);
        }
        fs::current_path(s.Path("work/here"));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = RunCommand(RunExtractCommand, {s.Path(c.image), "-q"});
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        fs::current_path(start);
        unsetenv("CAPSEL_TEST_FOLDER");
        char why[400];
        if (c.why)
            snprintf(why, sizeof why, c.why, expanded.c_str());
        else
            snprintf(why, sizeof why,
                     "(the last name of the image's folder %s; -d chooses another)\n",
                     expanded.c_str());
        EXPECT_EQ(err, std::string("capsel-sfx extract: extracting into ") + c.lands +
                           " in the current folder " + why);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(s.Path(std::string("work/here/") + c.lands + "/a.txt")), BytesOf("a"));
        // Nothing else was written anywhere in or beside the scratch folder.
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(s.Root()))
            files += e.is_regular_file();
        EXPECT_EQ(files, 2u);
        EXPECT_FALSE(fs::exists("/tmp/capsel-absolute"));
    }
}

// The engine walks the records and never reads the central directory:
// extract checks the walk against it first, as info does, and extracts
// nothing from an image whose walk meets a record that no listing shows.
TEST(ExtractCommand, RefusesAnImageWhoseWalkMeetsAnUnlistedRecord) {
    EngineHarness texts;
    CraftedArchive a = TwoFiles();
    a.entries[0].data = HiddenRecord();
    BuiltImage built = BuildImage(MakeStub(), Craft(a), BuildOptions());
    // Entry one.txt becomes empty, local and central: its former data, a
    // whole local record, is read as the next record.
    const uint32_t zipStart = built.config.zipStart;
    const size_t central = std::search(built.bytes.begin() + zipStart, built.bytes.end(),
                                       std::begin("PK\x01\x02"), std::end("PK\x01\x02") - 1) -
                           built.bytes.begin();
    for (size_t crc : {(size_t)zipStart + 14, central + 16})
        for (size_t field = 0; field < 3; field++)
            Put32At(built.bytes, crc + 4 * field, 0);
    Scratch s;
    WriteFile(s.Path("i.exe"), built.bytes);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunExtractCommand, {s.Path("i.exe"), "-d", s.Path("out"), "-q"}), 2);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find(": the record walk from zipStart stops at a local record that the central "
                       "directory does not list at 0x"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("nothing extracted"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(s.Path("out")));
}

} // namespace
