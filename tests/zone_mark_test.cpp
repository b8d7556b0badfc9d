// The image's zone mark (its Zone.Identifier stream) goes on to every file a
// run creates, through the memory platform, which keeps streams as Windows
// names them.
#include <gtest/gtest.h>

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

// The engine on the memory platform: image C:\image.exe, destination C:\OUT.
struct ZoneRun {
    EngineHarness harness;
    MemoryFileSystem fs;
    ZoneRun(const Bytes& archive, std::optional<Bytes> imageStream) {
        UseMemoryPlatform(&fs); // the harness puts the table in force back
        fs.folders = {"C:", "C:\\OUT"};
        fs.files[kImage] = archive;
        if (imageStream) fs.files[ZoneStreamOf(kImage)] = *imageStream;
        sfxConfig.zipStart = 0;
        imageFile = platform.OpenRead(kImage);
    }
    ~ZoneRun() { imageFile = 0; }
    RunOutcome Run() { return harness.Run("C:\\OUT"); }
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

TEST(ZoneMark, WhatTheImageCarriesGoesOnToEveryFileAndNoFolder) {
    struct Case {
        const char* what;
        std::optional<Bytes> imageStream;
        bool unreadable;
        bool carried;
    } cases[] = {
        {"a zone mark", kMark, false, true},
        {"exactly the limit", Bytes(kZoneStreamLimit, 'z'), false, true},
        {"one byte over the limit", Bytes(kZoneStreamLimit + 1, 'z'), false, false},
        {"far over the limit", Bytes(1 << 20, 'z'), false, false},
        {"an empty stream", Bytes(), false, false},
        {"no stream", std::nullopt, false, false},
        {"a stream that cannot be read", kMark, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZoneRun run(MakeZip(kTree), c.imageStream);
        if (c.unreadable) run.fs.unreadable.insert(ZoneStreamOf(kImage));
        ReadImageZoneCounted();
        // Nothing past the limit is ever read, and nothing at all of a longer stream.
        EXPECT_LE(bytesRead, c.carried ? c.imageStream->size() : 0u);
        RunOutcome r = run.Run();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.filesUnzipped, 2u);
        std::map<std::string, Bytes> expected;
        if (c.carried)
            expected = {{"C:\\OUT\\a.txt", *c.imageStream},
                        {"C:\\OUT\\sub\\b.txt", *c.imageStream}};
        EXPECT_EQ(run.Marks(), expected);
    }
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
