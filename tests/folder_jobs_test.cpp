// Packing a folder on several threads: the archive is the same byte for byte
// whatever the number of threads and the memory window; files with the same
// content are found (by size, CRC and bytes) and compressed once, each name
// keeping data of its own; the level is checked on the command line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/folder_pack.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_files.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/duplicate_content.h"
#include "tools/capsel-sfx/zip/folder_zip.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

namespace fs = std::filesystem;

// Two different 8-byte strings with the same CRC-32, found by a birthday search.
std::pair<Bytes, Bytes> CrcTwins() {
    std::mt19937_64 random(25);
    std::unordered_map<uint32_t, uint64_t> seen;
    seen.reserve(1 << 18);
    for (;;) {
        uint64_t v = random();
        Bytes b((const uint8_t*)&v, (const uint8_t*)&v + 8);
        uint32_t crc = (uint32_t)crc32(0, b.data(), 8);
        auto found = seen.find(crc);
        if (found != seen.end() && found->second != v) {
            uint64_t w = found->second;
            return {Bytes((const uint8_t*)&w, (const uint8_t*)&w + 8), b};
        }
        seen[crc] = v;
    }
}

// A folder with what the window and the threads must keep in order: empty,
// tiny, incompressible and large files (streamed above the limit the tests
// set), folders, and files with the same content as others, large ones too.
void MakeMixedFolder(const std::string& dir) {
    WriteFile(dir + "/a-empty", {});
    WriteFile(dir + "/b-tiny.txt", BytesOf("x"));
    WriteFile(dir + "/c-noise.bin", Noise(40000, 1));
    WriteFile(dir + "/d-large.txt", Text(300000, "the record walk stops at the end record\n"));
    WriteFile(dir + "/e-large-noise.bin", Noise(200000, 2));
    WriteFile(dir + "/f/copy-of-large.txt",
              Text(300000, "the record walk stops at the end record\n"));
    WriteFile(dir + "/f/copy-of-noise.bin", Noise(40000, 1));
    WriteFile(dir + "/f/empty-too", {});
    fs::create_directories(dir + "/g-empty-folder");
    for (int i = 0; i < 24; i++)
        WriteFile(dir + "/h/part" + std::to_string(i) + ".txt",
                  Text(1000 + 700 * i, "part " + std::to_string(i % 5) + " of the folder\n"));
}

TEST(FolderJobs, TheArchiveIsTheSameForAnyNumberOfThreadsAndAnyWindow) {
    Scratch s;
    const std::string dir = s.Path("in");
    MakeMixedFolder(dir);
    for (int level : {1, 9, 12}) {
        SCOPED_TRACE("level " + std::to_string(level));
        FolderOptions one;
        one.level = level;
        one.inMemoryLimit = 100000; // the large files stream through the scratch files
        one.jobs = 1;
        Bytes want = PackFolder(s, dir, one, "one.zip");
        const struct {
            unsigned jobs;
            uint64_t bytesInFlight;
        } cases[] = {{2, 96u << 20}, {4, 96u << 20}, {8, 96u << 20}, {4, 1}, {3, 50000}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.jobs) + " jobs, window " +
                         std::to_string(c.bytesInFlight));
            FolderOptions many = one;
            many.jobs = c.jobs;
            many.bytesInFlight = c.bytesInFlight;
            EXPECT_TRUE(PackFolder(s, dir, many, "many.zip") == want);
        }
    }
}

TEST(FolderJobs, TheLevelIsTheOneAskedFor) {
    Scratch s;
    const std::string dir = s.Path("in");
    MakeMixedFolder(dir);
    FolderOptions fast, small;
    fast.level = 1;
    small.level = 12;
    EXPECT_FALSE(PackFolder(s, dir, fast, "fast.zip") == PackFolder(s, dir, small, "small.zip"));
}

// Every name keeps data of its own (other tools read an ordinary archive),
// and a copy's data is its original's, byte for byte.
TEST(FolderJobs, SameContentIsWrittenOncePerNameFromOneCompression) {
    Scratch s;
    const std::string dir = s.Path("in");
    MakeMixedFolder(dir);
    for (uint64_t limit : {uint64_t(32) << 20, uint64_t(100000)}) {
        SCOPED_TRACE("in-memory limit " + std::to_string(limit));
        FolderOptions options;
        options.inMemoryLimit = limit;
        options.jobs = 3;
        Bytes bytes = PackFolder(s, dir, options, "packed.zip");
        InputFile in(s.Path("packed.zip"));
        ZipArchive archive = ReadZipArchive(in);
        auto find = [&](const std::string& name) -> const ZipEntry& {
            for (const ZipEntry& e : archive.entries)
                if (e.name == name) return e;
            ADD_FAILURE() << "no entry " << name;
            return archive.entries[0];
        };
        auto data = [&](const ZipEntry& e) {
            return Bytes(bytes.begin() + (long)e.dataOffset,
                         bytes.begin() + (long)(e.dataOffset + e.compressedSize));
        };
        for (const auto& pair : {std::make_pair("d-large.txt", "f/copy-of-large.txt"),
                                 std::make_pair("c-noise.bin", "f/copy-of-noise.bin")}) {
            SCOPED_TRACE(pair.second);
            const ZipEntry& a = find(pair.first);
            const ZipEntry& b = find(pair.second);
            EXPECT_NE(a.dataOffset, b.dataOffset);
            EXPECT_EQ(b.method, a.method);
            EXPECT_EQ(b.crc32, a.crc32);
            EXPECT_EQ(b.compressedSize, a.compressedSize);
            EXPECT_EQ(b.versionNeeded, a.versionNeeded);
            EXPECT_TRUE(data(b) == data(a));
            Bytes content = ReadFile(dir + "/" + pair.second);
            EXPECT_TRUE((b.method == 8 ? RawInflate(data(b), b.uncompressedSize) : data(b)) ==
                        content);
        }
        EXPECT_EQ(find("f/copy-of-large.txt").method, 8);
        EXPECT_EQ(find("f/copy-of-noise.bin").method, 0);
    }
}

TEST(DuplicateContent, GivesEachFileTheFirstWithItsContent) {
    Scratch s;
    std::pair<Bytes, Bytes> twins = CrcTwins();
    ASSERT_FALSE(twins.first == twins.second);
    ASSERT_EQ(Crc32Of(twins.first), Crc32Of(twins.second));
    const struct {
        const char* name;
        Bytes content;
        size_t first; // the index FirstWithSameContent must give it
    } files[] = {
        {"0", BytesOf("alpha"), 0},
        {"1", BytesOf("bravo"), 1}, // the same size, other bytes
        {"2", {}, 2},               // empty files stand for themselves
        {"3", BytesOf("alpha"), 0}, // the same as the first
        {"4", {}, 4},
        {"5", twins.first, 5},
        {"6", twins.second, 6}, // the same CRC, other bytes
        {"7", twins.second, 6},
        {"8", BytesOf("bravo"), 1},
        {"9", BytesOf("unique size"), 9},
    };
    std::vector<ContentFile> contents;
    for (const auto& f : files) {
        WriteFile(s.Path(f.name), f.content);
        contents.push_back({s.Path(f.name), f.content.size()});
    }
    // A folder is given with size 0 and no path: never read.
    contents.push_back({"", 0});
    std::vector<size_t> first = FirstWithSameContent(contents);
    ASSERT_EQ(first.size(), contents.size());
    for (size_t i = 0; i < std::size(files); i++)
        EXPECT_EQ(first[i], files[i].first) << files[i].name;
    EXPECT_EQ(first.back(), contents.size() - 1);
}

TEST(DuplicateContent, AFileThatNoLongerHasItsSizeIsNamed) {
    Scratch s;
    WriteFile(s.Path("a"), BytesOf("1234"));
    WriteFile(s.Path("b"), BytesOf("12345"));
    try {
        FirstWithSameContent({{s.Path("a"), 4}, {s.Path("b"), 4}});
        ADD_FAILURE() << "not refused";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  s.Path("b") + ": changed while it was packed; pack the folder again");
    }
}

// A file that fails on a worker is reported when its turn comes: the first
// in the archive's order, whatever thread met its failure first.
TEST(FolderJobs, TheFirstFailingFileInOrderIsNamed) {
    Scratch s;
    const std::string dir = s.Path("in");
    for (int i = 0; i < 12; i++)
        WriteFile(dir + "/f" + std::to_string(10 + i), Text(5000 + i, "some text\n"));
    FolderOptions options;
    options.jobs = 4;
    std::vector<FolderEntry> entries = ListFolder(dir, options);
    for (const char* grown : {"f15", "f19", "f11"}) // grown after listing
        WriteFile(dir + "/" + grown, Text(9000, "more text\n"));
    OutputFile out(s.Path("packed.zip"));
    try {
        WriteFolderZip(entries, options, out, s.Path("scratch"), nullptr);
        ADD_FAILURE() << "not refused";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir + "/f11: changed while it was packed; pack the folder again");
    }
}

TEST(FolderJobs, TheCommandRefusesALevelOrJobsItCannotUse) {
    const struct {
        std::vector<std::string> args;
        std::string message; // the whole of stderr
    } cases[] = {
        {{"--level", "0"}, "--level takes a number from 1 to 12, such as 7"},
        {{"--level", "13"}, "--level takes a number from 1 to 12, such as 7"},
        {{"--level", "9x"}, "--level takes a number from 1 to 12, such as 7"},
        {{"--level", "-1"}, "--level takes a number from 1 to 12, such as 7"},
        {{"--jobs", "0"}, "--jobs takes a number of threads from 1 to 256"},
        {{"--jobs", "257"}, "--jobs takes a number of threads from 1 to 256"},
        {{"--jobs", ""}, "--jobs takes a number of threads from 1 to 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"--stub", "s.exe", "dir", "-o", "o.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, args), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "capsel-sfx build: " + c.message + "\n");
    }
    for (const char* option : {"--level", "--jobs"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand,
                             {"--stub", "s.exe", "--zip", "a.zip", option, "2", "-o", "o.exe"}),
                  2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("capsel-sfx build: " + std::string(option) + " is for a folder\n", 0),
                  0u)
            << err;
    }
}

} // namespace
