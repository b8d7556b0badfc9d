// The image's zone mark (its Zone.Identifier stream) goes on to every file a
// run creates, through the memory platform, which keeps streams as Windows
// names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "extract/run_state.h"
#include "extract/zone_mark.h"
#include "image/sfx_config.h"
#include "platform/ui_port.h"
#include "tests/support/engine_harness.h"
#include "tests/support/memory_platform.h"

namespace {

const char kImage[] = "C:\\image.exe";
const Bytes kMark = BytesOf("[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.test/a.exe\r\n");

// The engine on the memory platform, the image with the zone stream given.
struct ZoneRun : MemoryEngineRun {
    ZoneRun(const Bytes& archive, std::optional<Bytes> imageStream) : MemoryEngineRun(archive) {
        if (imageStream) fs.files[ZoneStreamOf(kImage)] = *imageStream;
    }
    // Every zone stream under the destination, by the file it belongs to.
    std::map<std::string, Bytes> Marks() const {
        std::map<std::string, Bytes> marks;
        const std::string suffix = ZoneStreamOf("");
        for (const auto& f : fs.files)
            if (f.first.size() > suffix.size() &&
                f.first.compare(f.first.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                f.first.rfind("C:\\OUT\\", 0) == 0)
                marks[f.first.substr(0, f.first.size() - suffix.size())] = f.second;
        return marks;
    }
};

// The bytes read while the image's stream is read.
Platform readBefore;
uint64_t bytesRead;
uint32_t CountingRead(FileHandle file, void* buffer, uint32_t count) {
    uint32_t n = readBefore.Read(file, buffer, count);
    if (n != kFileError) bytesRead += n;
    return n;
}

void ReadImageZoneCounted() {
    readBefore = platform;
    bytesRead = 0;
    platform.Read = CountingRead;
    ReadImageZone(kImage);
    platform.Read = readBefore.Read;
}

const std::vector<TestEntry> kTree = {
    {"a.txt", BytesOf("first")}, {"sub/", {}}, {"sub/b.txt", BytesOf("second")}, {"empty/", {}}};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A download URL with a long query string: the stream is over the limit.
const std::string kLongUrl = "HostUrl=https://example.test/a.exe?q=" + std::string(5000, 'q');

TEST(ZoneMark, WhatTheImageCarriesGoesOnToEveryFileAndNoFolder) {
    struct Case {
        const char* what;
        std::optional<Bytes> imageStream;
        bool unreadable;
        std::optional<Bytes> mark; // what every file gets; none when nullopt
    } cases[] = {
        {"a zone mark", kMark, false, kMark},
        {"exactly the limit", Bytes(kZoneStreamLimit, 'z'), false, Bytes(kZoneStreamLimit, 'z')},
        {"one byte over the limit and no zone in it", Bytes(kZoneStreamLimit + 1, 'z'), false,
         std::nullopt},
        {"far over the limit and no zone in it", Bytes(1 << 20, 'z'), false, std::nullopt},
        {"an empty stream", Bytes(), false, std::nullopt},
        {"no stream", std::nullopt, false, std::nullopt},
        {"a stream that cannot be read", kMark, true, std::nullopt},
        // Over the limit: the section's lines that fit, the URL dropped.
        {"a long download URL",
         Text("[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.test/\r\n" + kLongUrl +
              "\r\n"),
         false, Text("[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.test/\r\n")},
        {"the zone after a long URL, lines ended by LF alone",
         Text("[ZoneTransfer]\n" + kLongUrl + "\nZoneId=3\nReferrerUrl=x"), false,
         Text("[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=x\r\n")},
        {"lines outside the section",
         Text("HostUrl=a\r\n[Other]\r\nZoneId=1\r\n[ZoneTransfer]\r\nZoneId=3\r\n" + kLongUrl +
              "\r\n[Later]\r\nZoneId=2\r\n"),
         false, Text("[ZoneTransfer]\r\nZoneId=3\r\n")},
        {"a long section header that is not ours",
         Text("[ZoneTransfer]\r\nZoneId=3\r\n[" + std::string(5000, 'x') + "]\r\nZoneId=2\r\n"),
         false, Text("[ZoneTransfer]\r\nZoneId=3\r\n")},
        {"no zone in the section", Text("[ZoneTransfer]\r\nReferrerUrl=a\r\n" + kLongUrl), false,
         std::nullopt},
        {"the zone before the scan limit",
         Text("[ZoneTransfer]\r\nZoneId=3\r\n" + kLongUrl + std::string(kZoneScanLimit, 'q')),
         false, Text("[ZoneTransfer]\r\nZoneId=3\r\n")},
        {"the zone only past the scan limit",
         Text("[ZoneTransfer]\r\n" + kLongUrl + std::string(kZoneScanLimit, 'q') + "\r\nZoneId=3"),
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZoneRun run(MakeZip(kTree), c.imageStream);
        if (c.unreadable) run.fs.unreadable.insert(ZoneStreamOf(kImage));
        ReadImageZoneCounted();
        // A stream within the limit is read once; nothing past the scan limit
        // of a longer one.
        uint64_t size = c.imageStream ? c.imageStream->size() : 0;
        EXPECT_LE(bytesRead, std::min<uint64_t>(size, kZoneScanLimit));
        RunOutcome r = run.Run();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.filesUnzipped, 2u);
        std::map<std::string, Bytes> expected;
        if (c.mark) expected = {{"C:\\OUT\\a.txt", *c.mark}, {"C:\\OUT\\sub\\b.txt", *c.mark}};
        EXPECT_EQ(run.Marks(), expected);
    }
}

// Short lines before the zone that would fill the room on their own: they
// are kept while they fit, and the zone still comes through.
TEST(ZoneMark, TheZoneOfALongStreamIsKeptWhateverComesBeforeIt) {
    std::string section = "[ZoneTransfer]\r\n", lines;
    for (int i = 0; i < 400; i++)
        lines += "Note=" + std::to_string(1000 + i) + "\r\n";
    ZoneRun run(MakeZip({{"a.txt", BytesOf("first")}}), Text(section + lines + "ZoneId=3\r\n"));
    ReadImageZone(kImage);
    EXPECT_EQ(run.Run().result, 0);
    Bytes written = run.Marks()["C:\\OUT\\a.txt"];
    std::string mark(written.begin(), written.end());
    EXPECT_LE(mark.size(), kZoneStreamLimit);
    // The first lines whole and in their order, then the zone.
    const std::string zone = "ZoneId=3\r\n";
    ASSERT_GT(mark.size(), section.size() + zone.size());
    std::string kept = mark.substr(section.size(), mark.size() - section.size() - zone.size());
    EXPECT_EQ(mark.substr(0, section.size()), section);
    EXPECT_EQ(lines.substr(0, kept.size()), kept);
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
    EXPECT_GT(kept.size(), kZoneStreamLimit / 2);
    EXPECT_EQ(mark.substr(mark.size() - zone.size()), zone);
}

TEST(ZoneMark, AReplacedFileIsMarkedInItsPlaceAndASkippedOneKeepsItsOwn) {
    const Bytes oldMark = BytesOf("[ZoneTransfer]\r\nZoneId=1\r\n");
    struct Case {
        const char* what;
        bool withoutPrompt;
        std::vector<int> answers;
        Bytes content;
        Bytes mark;
    } cases[] = {
        {"replaced without asking", true, {}, BytesOf("new"), kMark},
        {"replaced after Yes", false, {kAnswerYes}, BytesOf("new"), kMark},
        {"skipped after No", false, {kAnswerNo}, BytesOf("old"), oldMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZoneRun run(MakeZip({{"keep.txt", BytesOf("new")}}), kMark);
        run.fs.files["C:\\OUT\\keep.txt"] = BytesOf("old");
        run.fs.files[ZoneStreamOf("C:\\OUT\\keep.txt")] = oldMark;
        ReadImageZone(kImage);
        overwriteWithoutPrompt = c.withoutPrompt;
        run.harness.answers = c.answers;
        RunOutcome r = run.Run();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(run.fs.files["C:\\OUT\\keep.txt"], c.content);
        // Only the file itself is marked, none under the pending name.
        EXPECT_EQ(run.Marks(), (std::map<std::string, Bytes>{{"C:\\OUT\\keep.txt", c.mark}}));
    }
}

FileHandle NoStreams(const char*, TextCoding) {
    return 0;
}

TEST(ZoneMark, AVolumeWithoutStreamsDoesNotFailTheRun) {
    struct Case {
        const char* what;
        bool noStreams;   // a stream cannot even be created (FAT)
        bool failedWrite; // it can, but writing to it fails
    } cases[] = {
        {"streams cannot be created", true, false},
        {"writes to streams fail", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZoneRun run(MakeZip(kTree), kMark);
        ReadImageZone(kImage);
        if (c.noStreams) platform.CreateZoneStream = NoStreams;
        if (c.failedWrite)
            run.fs.unwritable = {ZoneStreamOf("C:\\OUT\\a.txt"),
                                 ZoneStreamOf("C:\\OUT\\sub\\b.txt")};
        RunOutcome r = run.Run();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.messages, std::vector<std::string>{});
        EXPECT_EQ(r.filesUnzipped, 2u);
        EXPECT_EQ(run.fs.files["C:\\OUT\\a.txt"], BytesOf("first"));
        EXPECT_EQ(run.fs.files["C:\\OUT\\sub\\b.txt"], BytesOf("second"));
    }
}

} // namespace
