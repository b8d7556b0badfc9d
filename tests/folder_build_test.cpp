// Images straight from a folder: the archive the builder packs from it (order,
// folders, times, stored or deflated), what it refuses, and the build command
// on a folder with the real stub.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/engine_harness.h"
#include "tests/support/scratch_files.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/folder_zip.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

namespace fs = std::filesystem;

// Fixed seed, so every call yields the same bytes; each 32-bit draw keeps only its low byte.
// Deflate gains nothing on these, which is why files made from them are expected to be stored
// (method 0).
Bytes Noise(size_t n) {
    std::mt19937 random(7);
    Bytes b(n);
    for (uint8_t& c : b)
        c = (uint8_t)random();
    return b;
}

// Repeats one line and cuts the result at exactly n bytes, so Text(5000) ends mid-line; the
// repetition makes it shrink well under Deflate.
Bytes Text(size_t n) {
    std::string line = "the record walk stops at the end record\n";
    Bytes b;
    while (b.size() < n)
        b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}

// Holds TZ at UTC for a test, so that DOS times can be written down.
class UtcZone {
  public:
    // Remembers whether TZ was set and to what, then forces UTC; tzset is needed so the C
    // library's time conversions see the new value.
    UtcZone() {
        const char* tz = getenv("TZ");
        had_ = tz != nullptr;
        if (had_) saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Unsets TZ when there was none before, rather than setting it to an empty value, so the zone
    // the process had is the one it gets back.
    ~UtcZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string saved_;
};

const time_t kJune2021 = 1623764730; // 2021-06-15 13:45:30 UTC
// DOS time packs hour << 11, minute << 5 and seconds / 2, so 15 in the low bits stands for the 30
// seconds of kJune2021.
const uint16_t kJune2021Time = (13 << 11) | (45 << 5) | 15;
// DOS date packs (year - 1980) << 9, month << 5 and day: 41 is 2021.
const uint16_t kJune2021Date = (41 << 9) | (6 << 5) | 15;

// Packs `dir` and reads the archive back as the builder reads any archive.
struct Packed {
    ZipArchive archive;
    Bytes bytes;
};

// Lists the folder, writes the archive through a scratch path, and parses the result with the same
// reader the builder uses. The inner scope closes the output before it is read back, and the
// scratch path must be gone once writing ends.
Packed Pack(const Scratch& s, const std::string& dir, FolderOptions options = FolderOptions()) {
    std::vector<FolderEntry> entries = ListFolder(dir, options);
    {
        OutputFile out(s.Path("packed.zip"));
        WriteFolderZip(entries, options, out, s.Path("scratch"), nullptr);
        out.Close();
    }
    EXPECT_FALSE(fs::exists(s.Path("scratch")));
    InputFile in(s.Path("packed.zip"));
    // The raw bytes are kept alongside the parsed entries so DataOf can slice entry data by
    // offset.
    return {ReadZipArchive(in), ReadFile(s.Path("packed.zip"))};
}

// Takes compressedSize bytes from dataOffset and inflates them to uncompressedSize for method 8;
// for any other method it returns the slice as it stands, which is right only for stored entries.
Bytes DataOf(const Packed& p, const ZipEntry& e) {
    Bytes stored(p.bytes.begin() + (long)e.dataOffset,
                 p.bytes.begin() + (long)(e.dataOffset + e.compressedSize));
    return e.method == 8 ? RawInflate(stored, e.uncompressedSize) : stored;
}

// ---------------------------------------------------------------------------

// Both ways of compressing: whole files in memory, and the stream through a
// scratch file that large files take (reached here with a tiny limit).
class FolderArchive : public ::testing::TestWithParam<uint64_t> {};

// Runs once per limit in the instantiation below. With 32 MiB every file stays in memory; with
// 1000 the larger files (5000, 3000 and 70000 bytes) go through the scratch stream, and the
// archive must come out the same either way.
TEST_P(FolderArchive, HoldsTheFolderSortedWithItsFoldersTimesAndTheSmallerForm) {
    UtcZone utc;
    Scratch s;
    const std::string dir = s.Path("in");
    const struct {
        std::string name;
        Bytes data;
        uint16_t method; // what it must be packed with
    } files[] = {
        {"b.txt", Text(5000), 8},
        {"a/z.bin", Noise(3000), 0}, // Deflate does not make it smaller
        {"a-b", Text(100), 8},       // "-" sorts before "/": before the folder "a/"
        {"a/deep/c.txt", Text(70000), 8},
        {"e.txt", {}, 0},
    };
    for (const auto& f : files)
        WriteFile(dir + "/" + f.name, f.data, kJune2021);
    fs::create_directories(dir + "/empty");
    for (const char* folder : {"a/deep", "a", "empty"})
        SetModified(dir + "/" + folder, kJune2021);
    // Before 1980 a DOS date cannot say; it becomes 1980-01-01.
    WriteFile(dir + "/old.txt", BytesOf("old"), 86400 * 365);

    FolderOptions options;
    options.inMemoryLimit = GetParam();
    Packed p = Pack(s, dir, options);

    std::vector<std::string> names;
    for (const ZipEntry& e : p.archive.entries)
        names.push_back(e.name);
    // Names compare bytewise with a folder's trailing '/'. '-' (0x2D) sorts before '/' (0x2F), so
    // "a-b" comes ahead of "a/". Each folder comes right before what it holds. The empty folder
    // still gets an entry.
    EXPECT_EQ(names, (std::vector<std::string>{"a-b", "a/", "a/deep/", "a/deep/c.txt", "a/z.bin",
                                               "b.txt", "e.txt", "empty/", "old.txt"}));
    for (const ZipEntry& e : p.archive.entries) {
        SCOPED_TRACE(e.name);
        // Sizes and CRC are known before each local header is written, so no entry needs a data
        // descriptor or any general-purpose flag.
        EXPECT_EQ(e.localFlags, 0) << "no data descriptors";
        EXPECT_EQ(e.descriptor, DescriptorForm::None);
        EXPECT_EQ(e.flags, 0);
        if (e.name == "old.txt") {
            EXPECT_EQ(e.dosDate, (0 << 9) | (1 << 5) | 1);
            EXPECT_EQ(e.dosTime, 0);
        } else {
            EXPECT_EQ(e.dosTime, kJune2021Time);
            EXPECT_EQ(e.dosDate, kJune2021Date);
        }
        EXPECT_EQ(e.localTime, e.dosTime);
        EXPECT_EQ(e.localDate, e.dosDate);
        // Folder entries carry no data and must set 0x10, the MS-DOS directory bit, in the
        // external attributes.
        if (e.name.back() == '/') {
            EXPECT_EQ(e.method, 0);
            EXPECT_EQ(e.compressedSize, 0u);
            EXPECT_EQ(e.uncompressedSize, 0u);
            EXPECT_EQ(e.externalAttributes & 0x10, 0x10u);
            continue;
        }
        Bytes want = ReadFile(dir + "/" + e.name);
        EXPECT_EQ(DataOf(p, e), want);
        EXPECT_EQ(e.uncompressedSize, want.size());
        EXPECT_EQ(e.crc32, Crc32Of(want));
        // Deflate is kept only when it wins: a deflated entry must be strictly smaller, and the
        // noise file must fall back to stored.
        if (e.method == 8) {
            EXPECT_LT(e.compressedSize, e.uncompressedSize);
        }
        for (const auto& f : files)
            if (f.name == e.name) {
                EXPECT_EQ(e.method, f.method);
            }
    }
    // Entries follow each other with nothing between them.
    EXPECT_EQ(p.archive.prefix, 0u);
    uint64_t at = 0;
    for (const ZipEntry& e : p.archive.entries) {
        EXPECT_EQ(e.localHeaderOffset, at) << e.name;
        at = e.dataOffset + e.compressedSize;
    }
    EXPECT_EQ(p.archive.centralOffset, at);
    // Cross-checks with an outside unzip only when one is installed; otherwise this check is
    // skipped silently.
    if (HaveTool("unzip")) {
        EXPECT_EQ(system(("unzip -tq '" + s.Path("packed.zip") + "' >/dev/null").c_str()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndStreamed, FolderArchive,
                         ::testing::Values(uint64_t(32) << 20, uint64_t(1000)));

// Same input packed at default and at Best effort. Best may tie but must not be larger, and must
// still inflate to the original 20000 bytes.
TEST(FolderArchive, BestIsNeverLargerThanTheDefault) {
    Scratch s;
    WriteFile(s.Path("in/t.txt"), Text(20000));
    Packed strong = Pack(s, s.Path("in"));
    FolderOptions best;
    best.effort = DeflateEffort::Best;
    Packed better = Pack(s, s.Path("in"), best);
    ASSERT_EQ(better.archive.entries.size(), 1u);
    EXPECT_LE(better.archive.entries[0].compressedSize, strong.archive.entries[0].compressedSize);
    EXPECT_EQ(DataOf(better, better.archive.entries[0]), Text(20000));
}

TEST(FolderArchive, AnEmptyFolderMakesAnEmptyArchive) {
    Scratch s;
    fs::create_directories(s.Path("in"));
    // A folder with nothing in it gives an archive with no entries rather than an error.
    EXPECT_TRUE(Pack(s, s.Path("in")).archive.entries.empty());
}

// What the self-extractor cannot hold is refused while the folder is listed,
// before a byte is read or written, with the file and the reason.
TEST(FolderArchive, RefusesWhatTheStubCannotHold) {
    // 200 bytes is the longest name the stub accepts. The refusal cases go one byte over, and the
    // packing check after the loop stays at or under it.
    const std::string name200(200, 'n');
    const struct {
        const char* label;
        std::function<void(const std::string& dir)> make;
        bool followLinks;
        std::string file;   // the file named, relative to the folder
        std::string reason; // a part of the reason
    } cases[] = {
        {"a name of 201 bytes",
         [](const std::string& d) { WriteFile(d + "/" + std::string(201, 'n'), BytesOf("x")); },
         false, std::string(201, 'n'), "its name in the archive has 201 bytes"},
        {"a folder whose name with its '/' has 201 bytes",
         [](const std::string& d) { fs::create_directories(d + "/" + std::string(200, 'f')); },
         false, std::string(200, 'f'), "has 201 bytes; the self-extractor accepts at most 200"},
        {"a symbolic link",
         [](const std::string& d) {
             WriteFile(d + "/target", BytesOf("x"));
             fs::create_symlink("target", d + "/link");
         },
         false, "link", "is a symbolic link"},
        {"a link to a folder",
         [](const std::string& d) {
             fs::create_directories(d + "/sub");
             fs::create_directory_symlink("sub", d + "/folder-link");
         },
         false, "folder-link", "--follow-links packs what it points to"},
        {"a followed link that leads nowhere",
         [](const std::string& d) { fs::create_symlink("missing", d + "/dangling"); }, true,
         "dangling", "leads nowhere"},
        {"a followed link back into its own folder",
         [](const std::string& d) {
             fs::create_directories(d + "/sub");
             fs::create_directory_symlink("..", d + "/sub/up");
         },
         true, "sub/up", "loop of symbolic links"},
        {"a named pipe", [](const std::string& d) { mkfifo((d + "/pipe").c_str(), 0600); }, false,
         "pipe", "neither a file nor a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        const std::string dir = s.Path("in");
        fs::create_directories(dir);
        c.make(dir);
        FolderOptions options;
        options.followLinks = c.followLinks;
        // Only a FileError counts as a refusal. The message must start with the full path and ":
        // ", contain the reason, and stay on one line.
        try {
            ListFolder(dir, options);
            ADD_FAILURE() << "not refused";
        } catch (const FileError& e) {
            std::string message = e.what();
            EXPECT_EQ(message.rfind(dir + "/" + c.file + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    // At the limit, and with the links followed, the same folders pack.
    Scratch s;
    WriteFile(s.Path("in/" + name200), BytesOf("x"));
    // 199 letters plus '/' is exactly 200, so this folder packs.
    fs::create_directories(s.Path("in/" + std::string(199, 'f')));
    WriteFile(s.Path("in/target"), BytesOf("pointed at"));
    fs::create_symlink("target", s.Path("in/link"));
    // The directory link points at the empty 199-letter folder. Followed, it becomes a folder
    // entry of its own with nothing under it.
    fs::create_directory_symlink(s.Path("in/" + std::string(199, 'f')), s.Path("in/folder-link"));
    FolderOptions follow;
    follow.followLinks = true;
    Packed p = Pack(s, s.Path("in"), follow);
    std::vector<std::string> names;
    for (const ZipEntry& e : p.archive.entries)
        names.push_back(e.name);
    // Followed links are packed as what they point to: "link" as a file and "folder-link/" as a
    // folder. In the 199-letter name the second byte 'f' sorts before the 'o' of "folder-link", so
    // that folder comes first.
    EXPECT_EQ(names, (std::vector<std::string>{std::string(199, 'f') + "/", "folder-link/", "link",
                                               name200, "target"}));
    // Index 2 is "link" in the order checked above; its data must be the target's bytes.
    EXPECT_EQ(DataOf(p, p.archive.entries[2]), BytesOf("pointed at"));
}

// CAPSEL_STUB wins when set and not empty; otherwise the default build path is used. An empty
// result when the file is absent makes the tests below skip instead of fail.
std::string RealStubPath() {
    const char* env = getenv("CAPSEL_STUB");
    std::string path =
        env && *env ? env : std::string(CAPSEL_SOURCE_DIR) + "/build/win32/capsel-stub.exe";
    return fs::exists(path) ? path : "";
}

TEST(BuildCommand, BuildsFromAFolderAndExtractsTheSameFiles) {
    std::string stub = RealStubPath();
    if (stub.empty()) GTEST_SKIP() << "no cross-built stub";
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    WriteFile(s.Path("in/readme.txt"), Text(3000));
    WriteFile(s.Path("in/bin/noise.bin"), Noise(5000));
    WriteFile(s.Path("in/caf\xC3\xA9.txt"), BytesOf("utf-8"));
    fs::create_directories(s.Path("in/empty"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand,
                         {"--stub", stub, s.Path("in"), "-o", s.Path("out.exe"), "--best"}),
              0);
    std::string err = testing::internal::GetCapturedStderr();
    // The UTF-8 name is marked as such when it is packed: nothing to warn about.
    EXPECT_EQ(err, "");
    // Neither temporary file of the build may outlive a successful run.
    EXPECT_FALSE(fs::exists(s.Path("out.exe.zip-partial")));
    EXPECT_FALSE(fs::exists(s.Path("out.exe.deflate-partial")));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunExtractCommand, {s.Path("out.exe"), "-d", s.Path("x"), "-q"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The summary counts only files: three, not the empty folder, which is checked on disk
    // instead.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 file(s) unzipped successfully\n");
    for (const char* f : {"readme.txt", "bin/noise.bin", "caf\xC3\xA9.txt"})
        EXPECT_EQ(ReadFile(s.Path("x/") + f), ReadFile(s.Path("in/") + f)) << f;
    EXPECT_TRUE(fs::is_directory(s.Path("x/empty")));

    // A refused folder writes nothing.
    fs::create_symlink("readme.txt", s.Path("in/link"));
    testing::internal::CaptureStderr();
    // The new link makes the folder refused, so the build exits 1. No image is written and no
    // partial file is left.
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", stub, s.Path("in"), "-o", s.Path("no.exe")}),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "capsel-sfx build: " + s.Path("in/link") +
                  ": is a symbolic link, which the self-extractor cannot hold; --follow-links "
                  "packs what it points to\n");
    EXPECT_FALSE(fs::exists(s.Path("no.exe")));
    EXPECT_FALSE(fs::exists(s.Path("no.exe.zip-partial")));
}

// An image built into the folder it packs is not packed into the next one,
// nor is a temporary file of the build, whatever name the output is given.
TEST(BuildCommand, BuildingIntoTheFolderLeavesTheImageOut) {
    std::string stub = RealStubPath();
    if (stub.empty()) GTEST_SKIP() << "no cross-built stub";
    Scratch s;
    WriteFile(s.Path("src/readme.txt"), Text(3000));
    WriteFile(s.Path("src/setup.exe.partial"), BytesOf("left by a build that was stopped"));
    // The second path names the same file through ".." and ".". The image from the first round is
    // already in the folder, and it and the stale .partial file must both be left out of the
    // archive.
    for (const std::string& out : {s.Path("src/setup.exe"), s.Path("src/../src/./setup.exe")}) {
        SCOPED_TRACE(out);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", stub, s.Path("src"), "-o", out, "-q"}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        InputFile image(s.Path("src/setup.exe"));
        ZipArchive archive = ReadZipArchive(image);
        ASSERT_EQ(archive.entries.size(), 1u);
        EXPECT_EQ(archive.entries[0].name, "readme.txt");
    }
}

// Folder names Windows cannot create as they are, or takes for one file:
// warnings, and a refusal with --strict.
TEST(BuildCommand, WarnsAboutFileNamesWindowsTakesOtherwise) {
    std::string stub = RealStubPath();
    if (stub.empty()) GTEST_SKIP() << "no cross-built stub";
    Scratch s;
    // The last two names differ in one letter only, and the expected warning below says they land
    // on the same file.
    for (const char* name : {"back\\slash.txt", "line\nbreak.txt", "\xC3\x84.txt", "\xC3\xA4.txt"})
        WriteFile(s.Path("in/") + name, BytesOf("x"));
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "default");
        std::vector<std::string> args = {"--stub", stub, s.Path("in"), "-o", s.Path("o.exe")};
        if (strict) args.push_back("--strict");
        testing::internal::CaptureStderr();
        // Without --strict the warnings still let the build succeed (0). With it the same findings
        // end the build with 1 and no output file.
        EXPECT_EQ(RunCommand(RunBuildCommand, args), strict ? 1 : 0);
        std::string err = testing::internal::GetCapturedStderr();
        for (const char* part :
             {"entry 'back\\slash.txt': the name holds a backslash",
              "entry 'line\\nbreak.txt': the name holds the control byte \\x0A (a line break)",
              "entry '\xC3\xA4.txt' lands on the same file as entry '\xC3\x84.txt'"})
            EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
        EXPECT_EQ(fs::exists(s.Path("o.exe")), !strict);
        // The output is removed so the next round starts without it.
        fs::remove(s.Path("o.exe"));
    }
}

// The files to leave out are known by identity: here by a link elsewhere.
TEST(FolderArchive, LeavesOutTheFilesGivenByAnyName) {
    Scratch s;
    WriteFile(s.Path("in/a.txt"), BytesOf("a"));
    WriteFile(s.Path("in/out.exe"), BytesOf("the image"));
    // The image is named only through a link outside the folder. Leaving it out must work by the
    // file itself, not by the path string.
    fs::create_symlink(s.Path("in/out.exe"), s.Path("elsewhere.exe"));
    FolderOptions options;
    // A leave-out path that does not exist is accepted and simply matches nothing.
    options.leaveOut = {s.Path("elsewhere.exe"), s.Path("missing.exe")};
    std::vector<FolderEntry> entries = ListFolder(s.Path("in"), options);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
}

TEST(BuildCommand, AFolderAndAnArchiveExcludeEachOther) {
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--stub", "s.exe", "--zip", "a.zip", "dir", "-o", "o.exe"},
         "--zip and a folder exclude each other"},
        {{"--stub", "s.exe", "dir", "dir2", "-o", "o.exe"}, "more than one folder given"},
        {{"--stub", "s.exe", "--zip", "a.zip", "--best", "-o", "o.exe"}, "--best is for a folder"},
        {{"--stub", "s.exe", "--zip", "a.zip", "--follow-links", "-o", "o.exe"},
         "--follow-links is for a folder"},
        {{"--stub", "s.exe", "-o", "o.exe"}, "no archive given (--zip or a folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        testing::internal::CaptureStderr();
        // Conflicting or missing arguments are usage errors: exit status 2 and a message followed
        // by the usage text, unlike the 1 of a refused folder.
        EXPECT_EQ(RunCommand(RunBuildCommand, c.args), 2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("capsel-sfx build: " + c.problem + "\nusage:", 0), 0u) << err;
    }
}

} // namespace
