// capsel-sfx extract --jobs: the same archive extracted on one thread and on
// several gives the same files with the same contents and times, the same
// lines and the same exit status; a failing entry ends both runs at the same
// place, with nothing after it left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/built_image.h"
#include "tests/support/engine_harness.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "platform/platform.h"
#include "tools/capsel-sfx/cmd/commands.h"

namespace {

namespace fs = std::filesystem;

// Text that compresses, different for every seed.
Bytes Text(size_t n, unsigned seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345;
        b[i] = (uint8_t)("abcdefgh \n"[(x >> 16) % 10]);
    }
    return b;
}

// Bytes that do not compress.
Bytes Noise(size_t n, unsigned seed) {
    Bytes b(n);
    uint64_t x = seed + 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = (uint8_t)x;
    }
    return b;
}

TestEntry Deflated(const std::string& name, const Bytes& plain) {
    TestEntry e{name, RawDeflate(plain)};
    e.method = 8;
    e.plain = plain;
    return e;
}

// Files and folders in several folders, stored and deflated, empty ones, a
// few times (one in an hour that a change of the clocks repeats in many
// zones), and one entry above the size the workers take (decoded by the
// engine itself between the others).
std::vector<TestEntry> ManyFiles() {
    std::vector<TestEntry> entries;
    entries.push_back({"docs/", {}});
    for (unsigned i = 0; i < 48; i++) {
        std::string name = (i % 3 ? "src/" : "docs/") + std::to_string(i) + ".txt";
        TestEntry e =
            i % 4 == 1 ? TestEntry{name, Text(i * 97, i)} : Deflated(name, Text(i * 997, i));
        e.dosDate = (uint16_t)((20 + i % 30) << 9 | (1 + i % 12) << 5 | (1 + i % 28));
        e.dosTime = (uint16_t)((i % 24) << 11 | (i % 60) << 5 | (i % 30));
        entries.push_back(e);
        if (i == 20) entries.push_back({"big/noise.bin", Noise((1 << 20) + 4096, 7)});
        if (i == 30) entries.push_back({"src/empty", {}});
    }
    entries[5].dosDate = (uint16_t)(41 << 9 | 10 << 5 | 31); // 2021-10-31
    entries[5].dosTime = (uint16_t)(2 << 11 | 30 << 5);      // 02:30, twice in Europe
    return entries;
}

struct Outcome {
    int status;
    std::string out, err;
};

// Runs extract with `args`; the folder's path shows as OUT in the lines.
Outcome Extract(const std::string& folder, std::vector<std::string> args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = RunCommand(RunExtractCommand, args);
    Outcome o{status, testing::internal::GetCapturedStdout(),
              testing::internal::GetCapturedStderr()};
    for (std::string* text : {&o.out, &o.err})
        for (size_t at; (at = text->find(folder)) != std::string::npos;)
            text->replace(at, folder.size(), "OUT");
    return o;
}

// Every name under a folder with what it is: a file's bytes and time, a
// link's target, a folder.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        std::string name = item.path().string().substr(folder.size());
        struct stat st;
        lstat(item.path().c_str(), &st);
        if (item.is_symlink())
            tree[name] = "link to " + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            tree[name] = "folder";
        else {
            Bytes b = ReadFile(item.path().string());
            tree[name] = "time " + std::to_string(st.st_mtime) + ", " + std::to_string(b.size()) +
                         " bytes, CRC " + std::to_string(Crc32Of(b));
        }
    }
    return tree;
}

struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    std::vector<std::string> options;
    // What the destination holds before the run ("" for a link: see below).
    std::map<std::string, Bytes> existing;
    bool linkInTheWay = false; // "src/4.txt" is a link to a file outside
    int status;
    bool dedupe = false; // later copies of a content are recreated from the first
};

std::vector<TestEntry> WithBadCrc(std::vector<TestEntry> entries, size_t at) {
    entries[at].crcFromPlain = false;
    entries[at].crc32 = 0x12345678;
    return entries;
}

std::vector<TestEntry> WithBrokenStream(std::vector<TestEntry> entries, size_t at) {
    entries[at].data.resize(entries[at].data.size() / 2);
    return entries;
}

TEST(ExtractJobs, SeveralThreadsGiveWhatOneGives) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::vector<TestEntry> twice = ManyFiles();
    twice.push_back({"src/4.txt", BytesOf("the second src/4.txt")});
    twice.push_back({"src/4.txt", BytesOf("the third src/4.txt")});
    // Copies, among entries that workers take, of a deflated and a stored
    // entry and of the one too large for them: the engine decodes each copy.
    std::vector<TestEntry> withCopies = ManyFiles();
    for (size_t from : {3, 6, 22}) {
        TestEntry copy = withCopies[from];
        copy.name = "copies/" + std::to_string(from);
        withCopies.push_back(copy);
    }
    const std::vector<Case> cases = {
        {"many files", ManyFiles(), {}, {}, false, 0},
        {"a CRC mismatch half way", WithBadCrc(ManyFiles(), 25), {}, {}, false, 1},
        {"a CRC mismatch after the large entry", WithBadCrc(ManyFiles(), 30), {}, {}, false, 1},
        {"a Deflate stream cut short", WithBrokenStream(ManyFiles(), 15), {}, {}, false, 1},
        {"replacing files, one name three times",
         twice,
         {"--overwrite"},
         {{"src/1.txt", BytesOf("old")}, {"docs/0.txt", BytesOf("old")}},
         false,
         0},
        {"keeping files", twice, {"--skip-existing"}, {{"src/1.txt", BytesOf("old")}}, false, 0},
        {"asked without a terminal", ManyFiles(), {}, {{"src/10.txt", BytesOf("old")}}, false, 1},
        {"a CRC mismatch among replaced files",
         WithBadCrc(twice, 20),
         {"--overwrite"},
         {{"src/19.txt", BytesOf("old")}, {"src/22.txt", BytesOf("old")}},
         false,
         1},
        {"a link in the way, replaced", ManyFiles(), {"--overwrite"}, {}, true, 0},
        {"a link in the way, asked about", ManyFiles(), {}, {}, true, 1},
        {"copies recreated from earlier entries", withCopies, {}, {}, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        BuildOptions options;
        options.dedupe = c.dedupe;
        WriteFile(s.Path("i.exe"), BuildImage(MakeStub(), MakeZip(c.entries), options).bytes);
        WriteFile(s.Path("outside"), BytesOf("outside"));
        std::map<std::string, std::map<std::string, std::string>> trees;
        std::map<std::string, Outcome> outcomes;
        for (const char* jobs : {"1", "4"}) {
            std::string folder = s.Path(std::string("out") + jobs);
            for (const auto& [name, bytes] : c.existing)
                WriteFile(folder + "/" + name, bytes, 1000000000);
            if (c.linkInTheWay) {
                fs::create_directories(folder + "/src");
                fs::create_symlink(s.Path("outside"), folder + "/src/4.txt");
            }
            std::vector<std::string> args = {s.Path("i.exe"), "-d", folder, "--jobs", jobs};
            args.insert(args.end(), c.options.begin(), c.options.end());
            outcomes[jobs] = Extract(folder, args);
            trees[jobs] = Tree(folder);
        }
        EXPECT_EQ(outcomes["1"].status, c.status) << outcomes["1"].err;
        EXPECT_EQ(outcomes["4"].status, outcomes["1"].status);
        EXPECT_EQ(outcomes["4"].out, outcomes["1"].out);
        EXPECT_EQ(outcomes["4"].err, outcomes["1"].err);
        EXPECT_EQ(trees["4"], trees["1"]);
        EXPECT_EQ(ReadFile(s.Path("outside")), BytesOf("outside"));
        EXPECT_GT(trees["1"].size(), 3u);
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

// A write that fails (a full disk, for one file) is reported at that entry,
// as on one thread, and what was made for the entries after it is gone.
std::string failingName;
std::atomic<FileHandle> failingFile; // noted on the engine's thread, read by workers
FileHandle (*realCreateNew)(const char*, TextCoding);
uint32_t (*realWrite)(FileHandle, const void*, uint32_t);
FileHandle NotingCreateNew(const char* path, TextCoding coding) {
    FileHandle file = realCreateNew(path, coding);
    std::string p = path;
    if (p.size() >= failingName.size() &&
        p.compare(p.size() - failingName.size(), failingName.size(), failingName) == 0)
        failingFile = file;
    return file;
}
uint32_t FailingWrite(FileHandle file, const void* data, uint32_t count) {
    return file == failingFile ? kFileError : realWrite(file, data, count);
}

TEST(ExtractJobs, AFailedWriteEndsBothRunsAtTheSameEntry) {
    EngineHarness texts;
    Scratch s;
    WriteFile(s.Path("i.exe"), BuildImage(MakeStub(), MakeZip(ManyFiles()), BuildOptions()).bytes);
    failingName = "\\17.txt";
    realCreateNew = platform.CreateNew;
    realWrite = platform.Write;
    platform.CreateNew = NotingCreateNew;
    platform.Write = FailingWrite;
    std::map<std::string, std::map<std::string, std::string>> trees;
    std::map<std::string, Outcome> outcomes;
    for (const char* jobs : {"1", "4"}) {
        failingFile = 0;
        std::string folder = s.Path(std::string("out") + jobs);
        outcomes[jobs] = Extract(folder, {s.Path("i.exe"), "-d", folder, "--jobs", jobs});
        trees[jobs] = Tree(folder);
        // The file whose write failed keeps the time it was made at (an
        // entry's time is set after its data): the clock's, which may have
        // moved on between the runs. Its name and contents still count.
        auto failed = trees[jobs].find("/src/17.txt");
        if (failed != trees[jobs].end()) failed->second.erase(0, failed->second.find(", ") + 2);
    }
    platform.CreateNew = realCreateNew;
    platform.Write = realWrite;
    EXPECT_EQ(outcomes["1"].status, 1);
    EXPECT_NE(outcomes["1"].err.find("17.txt"), std::string::npos) << outcomes["1"].err;
    EXPECT_EQ(outcomes["4"].status, outcomes["1"].status);
    EXPECT_EQ(outcomes["4"].out, outcomes["1"].out);
    EXPECT_EQ(outcomes["4"].err, outcomes["1"].err);
    EXPECT_EQ(trees["4"], trees["1"]);
}

} // namespace
