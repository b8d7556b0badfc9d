// Multi-disk sets: built with --span, read by info and extracted again with
// --disks, and joined or split by real tools.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/engine_harness.h"
#include "tests/support/mixed_archive.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/cmd/commands.h"

namespace {

namespace fs = std::filesystem;

// Runs info on the image at path; its exit status and its output.
int Info(const std::vector<std::string>& args, std::string* out) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunInfoCommand, args);
    *out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
}

// Stored and Deflate data, a descriptor, a folder and an empty file: every
// kind of record a disk's end can cut.
MixedArchive MakeSetInput() {
    return MakeMixedArchive(" of the set\n");
}

// The set's input, written into the scratch folder with a stub: stub.exe and
// in.zip.
MixedArchive WriteSetInput(const Scratch& s) {
    MixedArchive in = MakeSetInput();
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), in.zip);
    return in;
}

// Builds a set into `folder` (disk1, disk2, ... under it); the exit status,
// with stdout and stderr in `out`.
int BuildSet(const Scratch& s, const std::string& folder, uint64_t span, const char* diskFiles,
             std::string* out) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                            "-o", s.Path(folder + "/setup.exe"), "--span",
                                            std::to_string(span), "--disk-files", diskFiles});
    *out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
}

unsigned CountDisks(const Scratch& s, const std::string& folder) {
    unsigned n = 0;
    while (fs::exists(s.Path(folder + "/disk" + std::to_string(n + 1))))
        n++;
    return n;
}

TEST(SpannedSets, SplitAnywhereExtractAsTheInput) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    MixedArchive in = WriteSetInput(s);
    for (const char* naming : {"exe", "zip"}) {
        // The smallest span the builder takes, from its own refusal.
        std::string said;
        ASSERT_EQ(BuildSet(s, std::string("probe-") + naming, 100, naming, &said), 1);
        size_t at = said.find("needs at least ");
        ASSERT_NE(at, std::string::npos) << said;
        uint64_t least = std::stoull(said.substr(at + 15));
        EXPECT_EQ(CountDisks(s, std::string("probe-") + naming), 0u);
        for (uint64_t span : {least, least + 1, least + 3, least + 100, least + 517, least + 1024,
                              least + 2049, least + 4000, least + 30000}) {
            SCOPED_TRACE(std::string(naming) + " span " + std::to_string(span));
            std::string folder = std::string(naming) + std::to_string(span);
            ASSERT_EQ(BuildSet(s, folder, span, naming, &said), 0) << said;
            unsigned disks = CountDisks(s, folder);
            EXPECT_NE(said.find("disk " + std::to_string(disks) + ": "), std::string::npos);
            char label[32];
            snprintf(label, sizeof label, "(volume label \"PKBACK# %03u\")", disks);
            EXPECT_NE(said.find(label), std::string::npos) << said;
            for (unsigned d = 1; d <= disks; d++) {
                std::string dir = s.Path(folder + "/disk" + std::to_string(d));
                std::string name = dir + "/setup." + (strcmp(naming, "exe") ? "ZIP" : "EXE");
                ASSERT_TRUE(fs::exists(name)) << name;
                EXPECT_LE(fs::file_size(name) + (d == 1 && !strcmp(naming, "zip")
                                                     ? fs::file_size(dir + "/setup.EXE")
                                                     : 0),
                          span);
            }
            // Disk 1's folder and the ones numbered after it, found by their names.
            std::string dest = s.Path(folder + "-out");
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            int code = RunCommand(RunExtractCommand,
                                  {s.Path(folder + "/disk1/setup.EXE"), "-d", dest, "--quiet"});
            std::string log =
                testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            ASSERT_EQ(code, 0) << log;
            for (const auto& [name, data] : in.files)
                EXPECT_EQ(ReadFile(dest + "/" + name), data) << name;
        }
    }
}

TEST(SpannedSets, RealToolsJoinTheSet) {
    if (!HaveTool("zip") || !HaveTool("unzip"))
        GTEST_SKIP() << "zip and unzip are not installed (scripts/install-deps)";
    Scratch s;
    MixedArchive in = WriteSetInput(s);
    for (const char* naming : {"exe", "zip"}) {
        SCOPED_TRACE(naming);
        std::string said, folder = std::string("set-") + naming;
        ASSERT_EQ(BuildSet(s, folder, 4000, naming, &said), 0) << said;
        unsigned disks = CountDisks(s, folder);
        ASSERT_GE(disks, 3u);
        // Split archives as zip names them: NAME.z01, NAME.z02, ..., the last NAME.zip.
        std::string joined = s.Path(folder + "-split");
        fs::create_directories(joined);
        for (unsigned d = 1; d <= disks; d++) {
            char name[16];
            snprintf(name, sizeof name, d == disks ? "set.zip" : "set.z%02u", d);
            fs::copy_file(s.Path(folder + "/disk" + std::to_string(d) + "/setup." +
                                 (strcmp(naming, "exe") ? "ZIP" : "EXE")),
                          joined + "/" + name);
        }
        ASSERT_EQ(RunIn(joined, "zip -q -s 0 set.zip --out joined.zip >log 2>&1"), 0)
            << ReadFile(joined + "/log").size();
        ASSERT_EQ(RunIn(joined, "unzip -q joined.zip -d out >log 2>&1"), 0);
        for (const auto& [name, data] : in.files)
            EXPECT_EQ(ReadFile(joined + "/out/" + name), data) << name;
    }
}

TEST(SpannedSets, RefusesWhatCannotBeSpanned) {
    Scratch s;
    WriteSetInput(s);
    std::string said;
    // Too small for the self-extractor (1536 bytes), its text block and the
    // first local header on disk 1.
    EXPECT_EQ(BuildSet(s, "small", 1560, "exe", &said), 1);
    EXPECT_NE(said.find("--span 1560 is too small: disk 1 must hold the self-extractor"),
              std::string::npos)
        << said;
    EXPECT_EQ(CountDisks(s, "small"), 0u);
    // Disk folders of an earlier set are not written into.
    fs::create_directories(s.Path("old/disk1"));
    EXPECT_EQ(BuildSet(s, "old", 100000, "exe", &said), 1);
    EXPECT_NE(said.find("already exists"), std::string::npos) << said;
    // Options that make no set.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                           "-o", s.Path("x.exe"), "--disk-files", "zip"}),
              2);
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                           "-o", s.Path("x.exe"), "--span", "12k"}),
              2);
    std::string usage = testing::internal::GetCapturedStderr();
    EXPECT_NE(usage.find("--disk-files needs --span"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--span takes a number of bytes"), std::string::npos) << usage;
}

TEST(SpannedSets, ExtractTakesTheDisksGivenAndStopsWithoutTheNext) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    MixedArchive in = WriteSetInput(s);
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 4000, "zip", &said), 0) << said;
    unsigned disks = CountDisks(s, "set");
    ASSERT_GE(disks, 3u);
    // The disks moved to folders with other names, given in order.
    std::vector<std::string> args = {s.Path("set/disk1/setup.EXE"), "-d", s.Path("out")};
    args.push_back("--disks");
    for (unsigned d = 1; d <= disks; d++) {
        std::string moved = s.Path("floppy-" + std::string(1, (char)('a' + d)));
        fs::rename(s.Path("set/disk" + std::to_string(d)), moved);
        args.push_back(moved);
    }
    args[0] = s.Path("floppy-b/setup.EXE");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunExtractCommand, args);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << err;
    EXPECT_NE(err.find("Please insert disk 2 in drive A:.\ncapsel-sfx extract: disk 2 is " +
                       s.Path("floppy-c")),
              std::string::npos)
        << err;
    for (const auto& [name, data] : in.files)
        EXPECT_EQ(ReadFile(s.Path("out/" + name)), data) << name;

    // Without the last disks, which hold the central directory, the walk
    // cannot be checked against it: nothing is extracted.
    args.resize(args.size() - 2);
    args[2] = s.Path("out2");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunExtractCommand, args), 1);
    err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("capsel-sfx extract: " +
                       s.Path("floppy-" + std::string(1, (char)('a' + disks - 2))) +
                       "/setup.ZIP: holds no end record: it is not the set's last disk"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(s.Path("out2")));
}

TEST(SpannedSets, QuietBuildListsNoDisks) {
    Scratch s;
    WriteSetInput(s);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                           "-o", s.Path("set/setup.exe"), "--span", "4000", "-q"}),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(CountDisks(s, "set"), 3u);
}

// A disk's file that is a FIFO would wait for a writer forever: info and
// extract name it and stop.
TEST(SpannedSets, ADiskThatIsAFifoIsRefused) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    WriteSetInput(s);
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 4000, "zip", &said), 0) << said;
    unsigned disks = CountDisks(s, "set");
    ASSERT_GE(disks, 3u);
    std::string fifo = s.Path("set/disk2/setup.ZIP");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {s.Path("set/disk1/setup.EXE"), "--disks"};
    for (unsigned d = 1; d <= disks; d++)
        args.push_back(s.Path("set/disk" + std::to_string(d)));
    const std::string reason = fifo + ": a FIFO (named pipe), not a regular file";

    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, args), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("multi-disk set: unreadable: " + reason + "\n"), std::string::npos) << out;

    args.insert(args.begin() + 1, {"-d", s.Path("out"), "-q"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(RunCommand(RunExtractCommand, args), 0);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.rfind("capsel-sfx extract: " + reason + "\n", 0), 0u) << err;
}

TEST(SpannedSets, InfoReadsTheSetFromItsDisks) {
    Scratch s;
    WriteSetInput(s);
    for (const char* naming : {"exe", "zip"}) {
        SCOPED_TRACE(naming);
        std::string said, folder = std::string("set-") + naming;
        ASSERT_EQ(BuildSet(s, folder, 4000, naming, &said), 0) << said;
        unsigned disks = CountDisks(s, folder);
        std::string image = s.Path(folder + "/disk1/setup.EXE");
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {image}), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("multi-disk set: " + std::to_string(disks) + " disks"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("flags              0x"), std::string::npos);
        EXPECT_NE(out.find("MultiDiskSet"), std::string::npos);
        EXPECT_EQ(out.find("DiskFilesNamedExe") != std::string::npos, !strcmp(naming, "exe"));
        EXPECT_NE(out.find("deflate"), std::string::npos);
        EXPECT_NE(out.find("record walk from disk 1: reaches the central directory"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("status: complete"), std::string::npos);
        // Without its last disk the set is not complete.
        testing::internal::CaptureStdout();
        std::vector<std::string> args = {image, "--disks"};
        for (unsigned d = 1; d < disks; d++)
            args.push_back(s.Path(folder + "/disk" + std::to_string(d)));
        EXPECT_EQ(RunCommand(RunInfoCommand, args), 1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("multi-disk set: unreadable"), std::string::npos) << out;
    }
}

// A set's walk that meets a local record the central directory does not
// list fails info: here one placed right after the spanning signature of
// disk 1, in a two-disk set crafted by hand (disk 1: the signature, the
// record and a.txt; disk 2: the central directory and the end record).
TEST(SpannedSets, InfoFailsAtARecordTheCentralDirectoryDoesNotList) {
    Scratch s;
    WriteSetInput(s);
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 4000, "zip", &said), 0) << said;
    for (unsigned d = 3; d <= CountDisks(s, "set"); d++)
        fs::remove_all(s.Path("set/disk" + std::to_string(d)));
    const Bytes zip = MakeZip({{"a.txt", BytesOf("listed")}});
    const size_t local = 30 + 5 + 6, centralSize = 46 + 5;
    for (const Bytes& between : {Bytes(), HiddenRecord()}) {
        SCOPED_TRACE(between.empty() ? "nothing between" : "a record between");
        Bytes disk1 = {'P', 'K', 7, 8};
        disk1.insert(disk1.end(), between.begin(), between.end());
        disk1.insert(disk1.end(), zip.begin(), zip.begin() + local);
        Bytes disk2(zip.begin() + local, zip.begin() + local + centralSize);
        Put32At(disk2, 42, 4 + (uint32_t)between.size());
        disk2.insert(disk2.end(), {'P', 'K', 5, 6, 1, 0, 1, 0, 1, 0, 1, 0});
        PutLe32(disk2, (uint32_t)centralSize);
        PutLe32(disk2, 0);
        PutLe16(disk2, 0);
        WriteFile(s.Path("set/disk1/setup.ZIP"), disk1);
        WriteFile(s.Path("set/disk2/setup.ZIP"), disk2);
        std::string out;
        int code = Info({s.Path("set/disk1/setup.EXE")}, &out);
        EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
        if (between.empty()) {
            EXPECT_EQ(code, 0) << out;
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_NE(out.find("stops at a local record that the central directory does not "
                               "list on disk 1 at 0x4"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("status: NOT complete"), std::string::npos) << out;
        }
    }
}

// The stub's walk ends at the end record when a set has no entries; so does
// the walk of info.
TEST(SpannedSets, InfoPassesASetWithoutEntries) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), MakeZip({}));
    for (const char* naming : {"exe", "zip"}) {
        SCOPED_TRACE(naming);
        std::string said, folder = std::string("set-") + naming;
        ASSERT_EQ(BuildSet(s, folder, 4000, naming, &said), 0) << said;
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path(folder + "/disk1/setup.EXE")}), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("record walk from disk 1: reaches the central directory"),
                  std::string::npos)
            << out;
    }
}

// A set split by another tool, anywhere it likes, with the self-extractor of
// a ".ZIP" set on disk 1: the disks' files are that tool's pieces.
TEST(SpannedSets, SetSplitByZipExtracts) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    MixedArchive in = MakeSetInput();
    in.files.push_back({"big.bin", Noise(150000, 3)});
    for (const auto& [name, data] : in.files)
        WriteFile(s.Path("src/" + name), data);
    ASSERT_EQ(RunIn(s.Path("src"), "zip -q -r ../in.zip . && zip -q -s 64k -r ../split.zip ."), 0);
    WriteFile(s.Path("stub.exe"), MakeStub());
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 1000000, "zip", &said), 0) << said;
    std::vector<std::string> pieces;
    for (const fs::directory_entry& e : fs::directory_iterator(s.Root()))
        if (e.path().filename().string().rfind("split.z", 0) == 0) pieces.push_back(e.path());
    std::sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
        // split.z01, split.z02, ..., and split.zip last
        return (a.back() == 'p') < (b.back() == 'p') ||
               ((a.back() == 'p') == (b.back() == 'p') && a < b);
    });
    ASSERT_GE(pieces.size(), 3u);
    for (size_t d = 0; d < pieces.size(); d++) {
        std::string dir = s.Path("set/disk" + std::to_string(d + 1));
        fs::create_directories(dir);
        fs::copy_file(pieces[d], dir + "/setup.ZIP", fs::copy_options::overwrite_existing);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunExtractCommand,
                          {s.Path("set/disk1/setup.EXE"), "-d", s.Path("out"), "--quiet"});
    std::string log =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(code, 0) << log;
    for (const auto& [name, data] : in.files)
        EXPECT_EQ(ReadFile(s.Path("out/" + name)), data) << name;
}

} // namespace
