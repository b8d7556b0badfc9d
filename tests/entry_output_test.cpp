// Entry decoding into files: chunked writes, CRC, file times, progress, and
// what a failed write or a bad CRC leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "extract/decode.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "platform/platform.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"

namespace {

// The engine names destination paths with "\\" separators.
std::string EnginePath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

std::vector<uint32_t> writes;
uint32_t (*realWrite)(FileHandle, const void*, uint32_t);
uint32_t CountingWrite(FileHandle f, const void* b, uint32_t n) {
    writes.push_back(n);
    return realWrite(f, b, n);
}

// The stub writes 2048 bytes at a time; the POSIX build writes the whole
// chunks of a read at once. Either way only the last piece is short.
TEST(EntryOutput, WritesAreWholeChunksExceptTheLastPiece) {
    const bool stubShape = kLargestWrite == kChunkSize;
    struct Case {
        size_t size;
        std::vector<uint32_t> expected;
    } cases[] = {{0, {}},
                 {1, {1}},
                 {2047, {2047}},
                 {2048, {2048}},
                 {2049, {2048, 1}},
                 {5000, stubShape ? std::vector<uint32_t>{2048, 2048, 904}
                                  : std::vector<uint32_t>{4096, 904}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EngineHarness h;
        h.UseArchive(MakeZip({{"f.bin", Pattern(c.size)}}));
        realWrite = platform.Write;
        platform.Write = CountingWrite;
        writes.clear();
        RunOutcome r = h.Run();
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(writes, c.expected);
        EXPECT_EQ(h.Read("out/f.bin"), Pattern(c.size));
    }
}

TEST(EntryOutput, BadCrcIsReportedAfterTheFileIsWritten) {
    EngineHarness h;
    TestEntry e{"dir/f.txt", BytesOf("content")};
    e.crcFromPlain = false;
    e.crc32 = 0x12345678;
    h.UseArchive(MakeZip({e}));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    ASSERT_EQ(r.messages.size(), 1u);
    std::string path = EnginePath(h.Root() + "/out/dir/f.txt");
    char expected[400];
    snprintf(expected, sizeof expected,
             "ZIP damaged: file %s: Bad CRC %08x (should be 12345678).  Possible cause: file "
             "transfer error.",
             path.c_str(), Crc32Of(BytesOf("content")));
    EXPECT_EQ(r.messages[0], expected);
    EXPECT_EQ(h.Read("out/dir/f.txt"), BytesOf("content"));
}

TEST(EntryOutput, EmptyEntryNeedsAZeroCrc) {
    EngineHarness h;
    TestEntry ok{"empty.txt", {}};
    TestEntry bad{"bad.txt", {}};
    bad.crcFromPlain = false;
    bad.crc32 = 1;
    bad.method = 99; // not examined when there is no data
    h.UseArchive(MakeZip({ok, bad}));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("Bad CRC 00000000 (should be 00000001)"), std::string::npos);
    EXPECT_TRUE(h.Exists("out/empty.txt"));
}

TEST(EntryOutput, OutputFileThatCannotBeCreatedIsNamed) {
    EngineHarness h;
    h.Write("out/taken/inside", BytesOf("x")); // "taken" is a folder: no file of that name
    h.UseArchive(MakeZip({{"taken", BytesOf("data")}}));
    h.answers = {kAnswerYes}; // it exists: overwrite
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    std::string path = EnginePath(h.Root() + "/out/taken");
    EXPECT_EQ(r.messages,
              (std::vector<std::string>{"File " + path + " already exists.  Overwrite file?",
                                        "Can't create output file: " + path}));
}

// A disk that takes `room` more bytes and then no more.
uint32_t room;
uint32_t FullDiskWrite(FileHandle f, const void* b, uint32_t n) {
    uint32_t take = n < room ? n : room;
    room -= take;
    if (take == 0) return kFileError;
    return realWrite(f, b, take);
}

TEST(EntryOutput, FullDiskEndsTheRunAndKeepsWhatWasWritten) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"a.txt", BytesOf("first file")},
                          {"big.bin", Pattern(10000)},
                          {"c.txt", BytesOf("never")}}));
    realWrite = platform.Write;
    platform.Write = FullDiskWrite;
    room = 10 + 5000;
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{"Error writing to " + EnginePath(h.Root() + "/out/big.bin") +
                                       ".  Possible cause: disk full."});
    EXPECT_EQ(h.Read("out/a.txt"), BytesOf("first file"));
    Bytes partial = h.Read("out/big.bin");
    ASSERT_EQ(partial.size(), 5000u);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), Pattern(10000).begin()));
    EXPECT_FALSE(h.Exists("out/c.txt"));
    EXPECT_EQ(outputFile, 0); // the run closed the partial file
}

TEST(EntryOutput, DosTimesAreClampedFieldByField) {
    struct Case {
        const char* what;
        uint16_t date, time;
        uint16_t wantDate, wantTime;
    } cases[] = {
        {"valid", 0x2CEF, 0x6B4F, 0x2CEF, 0x6B4F},
        {"24:60:62 becomes 23:59:58", 0x2CEF, (24 << 11) | (60 << 5) | 31, 0x2CEF,
         (23 << 11) | (59 << 5) | 29},
        {"day 0 month 13 becomes 1 December", (22 << 9) | (13 << 5) | 0, 0,
         (22 << 9) | (12 << 5) | 1, 0},
        {"month 0 becomes January", (22 << 9) | (0 << 5) | 5, 0, (22 << 9) | (1 << 5) | 5, 0},
        {"31 April becomes 30 April", (22 << 9) | (4 << 5) | 31, 0, (22 << 9) | (4 << 5) | 30, 0},
        {"29 February 2001 becomes the 28th", (21 << 9) | (2 << 5) | 29, 0,
         (21 << 9) | (2 << 5) | 28, 0},
        {"29 February 2004 stays", (24 << 9) | (2 << 5) | 29, 0, (24 << 9) | (2 << 5) | 29, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t date = c.date, time = c.time;
        ClampDosDateTime(&date, &time);
        EXPECT_EQ(date, c.wantDate);
        EXPECT_EQ(time, c.wantTime);
    }
}

TEST(EntryOutput, FileTimeIsTheEntrysDosTimeAsLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    EngineHarness h;
    TestEntry e{"t.txt", BytesOf("t")};
    e.dosDate = (18 << 9) | (7 << 5) | 15;   // 1998-07-15
    e.dosTime = (13 << 11) | (45 << 5) | 15; // 13:45:30
    h.UseArchive(MakeZip({e}));
    ASSERT_EQ(h.Run().result, 0);
    struct stat st;
    ASSERT_EQ(stat((h.Root() + "/out/t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 900510330); // 1998-07-15 13:45:30 UTC
}

// The POSIX table converts local DOS times without mktime (which looks at the
// zone file again on every call): the instant must be mktime's, across every
// change of the clocks of a few zones (30-minute changes and zones without
// any included). A reading that a change skips or repeats has no single
// answer; mktime's depends on its conversion before, and the table takes the
// one that mktime gives after a conversion the day before.
TEST(EntryOutput, FileTimesAreMktimesAcrossChangesOfTheClocks) {
    EngineHarness h;
    std::string path = h.Root() + "/times";
    FileHandle file = platform.CreateNew(EnginePath(path).c_str(), kAnsiText);
    ASSERT_NE(file, 0);
    auto dosDate = [](const struct tm& t) {
        return (uint16_t)((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    };
    auto dosTime = [](const struct tm& t) {
        return (uint16_t)(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    };
    int checked = 0;
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe",
                             "America/Sao_Paulo", "Asia/Kolkata", "UTC"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (int year : {1985, 1996, 2007, 2021, 2037, 2099}) {
            // The days whose noon has another offset than the noon before,
            // with the day before and after them; or two plain days.
            std::vector<struct tm> days;
            long previous = 0;
            for (int yday = 0; yday < 366; yday++) {
                struct tm noon = {};
                noon.tm_year = year - 1900;
                noon.tm_mday = 1 + yday;
                noon.tm_hour = 12;
                noon.tm_isdst = -1;
                time_t t = mktime(&noon);
                if (noon.tm_year != year - 1900) break;
                if (yday > 0 && noon.tm_gmtoff != previous)
                    for (int d : {-1, 0, 1}) {
                        struct tm day = noon;
                        day.tm_mday += d;
                        day.tm_isdst = -1;
                        mktime(&day);
                        days.push_back(day);
                    }
                previous = noon.tm_gmtoff;
                if (yday == 40 || yday == 200) days.push_back(noon);
                (void)t;
            }
            for (const struct tm& day : days)
                for (int minutes = 0; minutes < 24 * 60; minutes += 15) {
                    struct tm want = day;
                    want.tm_hour = minutes / 60;
                    want.tm_min = minutes % 60;
                    want.tm_sec = minutes % 7 * 2;
                    want.tm_isdst = -1;
                    // mktime after a conversion of the day before at noon.
                    struct tm before = day;
                    before.tm_mday -= 1;
                    before.tm_hour = 12;
                    before.tm_isdst = -1;
                    mktime(&before);
                    struct tm asked = want;
                    time_t expected = mktime(&asked);
                    platform.SetFileTimeFromDos(file, dosDate(want), dosTime(want));
                    struct stat st;
                    ASSERT_EQ(stat(path.c_str(), &st), 0);
                    ASSERT_EQ(st.st_mtime, expected)
                        << zone << " " << year << "-" << want.tm_mon + 1 << "-" << want.tm_mday
                        << " " << want.tm_hour << ":" << want.tm_min;
                    checked++;
                }
        }
    }
    platform.Close(file);
    EXPECT_GT(checked, 10000);
    setenv("TZ", "UTC", 1);
    tzset();
}

std::vector<unsigned> percents;
void RecordProgress(unsigned percent, bool) {
    percents.push_back(percent);
}

TEST(EntryOutput, MeterMovesEvery64KiBOfFullChunks) {
    EngineHarness h;
    h.UseArchive(
        MakeZip({{"small1", Pattern(2000)}, {"small2", Pattern(2000)}, {"big", Pattern(200000)}}));
    sfxConfig.totalUncompressed = 1000000;
    ui.Progress = RecordProgress;
    percents.clear();
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0);
    // 65536, 131072 and 196608 bytes of full chunks; the small files add nothing.
    EXPECT_EQ(percents, (std::vector<unsigned>{6, 13, 19}));
    EXPECT_EQ(bytesWritten, 198656u); // 97 full chunks of the big file
}

TEST(EntryOutput, MeterWithoutATotalDoesNotDivideByZero) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"big", Pattern(70000)}}));
    sfxConfig.totalUncompressed = 0;
    ui.Progress = RecordProgress;
    percents.clear();
    ASSERT_EQ(h.Run().result, 0);
    EXPECT_EQ(percents, std::vector<unsigned>{100});
}

// The percentage is bytesWritten * 100 / total rounded down, for every size
// the 32-bit counters can reach, and cut to 16 bits as the meter takes it.
TEST(EntryOutput, MeterPercentageIsExactAcrossTheWholeRange) {
    const uint32_t values[] = {0,      1,       3,           99,          100,         65536,
                               999999, 1000000, 2147483647u, 2147483648u, 4294967294u, 4294967295u};
    for (uint32_t total : values) {
        if (total == 0) continue;
        for (uint32_t written : values) {
            SCOPED_TRACE(std::to_string(written) + " of " + std::to_string(total));
            sfxConfig.totalUncompressed = total;
            bytesWritten = written;
            EXPECT_EQ(ProgressPercent(), (uint16_t)((uint64_t)written * 100 / total));
        }
    }
}

int polls;
TEST(EntryOutput, ConfirmedAbortAfterAWriteEndsTheRunSilently) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"a", Pattern(3000)}, {"b", Pattern(5000)}}));
    polls = 0;
    h.pollAbort = [](bool) {
        return ++polls == 3;
    }; // a: chunk and last piece; then b's first write
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(h.Read("out/a"), Pattern(3000));
    // b's first write: one chunk in the stub, its two whole chunks at once in
    // the POSIX build.
    EXPECT_EQ(h.Read("out/b").size(), kLargestWrite == kChunkSize ? 2048u : 4096u);
}

// A port may skip the queue between writes; the run's last poll, after every
// file is written and closed, is marked so that it is always served, and an
// abort confirmed there ends the run as any other abort, the files kept.
std::vector<bool> pollKinds;
TEST(EntryOutput, TheRunsLastPollComesAfterItsLastWriteAndCanAbort) {
    for (bool abortAtLast : {false, true}) {
        SCOPED_TRACE(abortAtLast ? "abort at the last poll" : "no abort");
        EngineHarness h;
        h.UseArchive(MakeZip({{"a", Pattern(3000)}, {"dir/", {}}, {"b", Pattern(5000)}}));
        pollKinds.clear();
        h.pollAbort = [abortAtLast](bool lastPoll) {
            pollKinds.push_back(lastPoll);
            return lastPoll && abortAtLast;
        };
        RunOutcome r = h.Run();
        EXPECT_EQ(r.result, abortAtLast ? 2 : 0);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(h.Read("out/a"), Pattern(3000));
        EXPECT_EQ(h.Read("out/b"), Pattern(5000));
        ASSERT_GE(pollKinds.size(), 3u);
        EXPECT_TRUE(pollKinds.back()) << "the last poll is not marked";
        pollKinds.pop_back();
        for (bool kind : pollKinds)
            EXPECT_FALSE(kind) << "a poll between writes is marked as the last";
    }
}

} // namespace
