// The engine's face for programs (extract/engine.h): what a program may rely
// on without resetting or parsing anything itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/engine.h"
#include "extract/run_state.h"
#include "tests/support/engine_harness.h"

namespace {

Bytes Filler(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

std::vector<unsigned> percents;
void RecordPercent(unsigned percent, bool) {
    percents.push_back(percent);
}

std::vector<std::string> overwritePaths;
int ReplaceAndRecord(const char* path, const char*, TextCoding) {
    overwritePaths.push_back(path);
    return kAnswerYes;
}

} // namespace

// A run starts its counts and its progress from zero: a second run of the same
// archive in the same process counts and moves the meter as the first did,
// whether or not the program reset anything in between.
TEST(EngineFace, ARunCountsFromZeroEachTime) {
    EngineHarness h;
    const size_t sizes[] = {3000, 200000, 70000};
    std::vector<TestEntry> entries;
    uint32_t total = 0;
    for (size_t i = 0; i < 3; i++) {
        entries.push_back({"f" + std::to_string(i), Filler(sizes[i])});
        total += (uint32_t)sizes[i];
    }
    h.UseArchive(MakeZip(entries));
    sfxConfig.totalUncompressed = total;
    overwriteWithoutPrompt = true; // the second run replaces the first one's files
    ui.Progress = RecordPercent;

    struct Counts {
        int result;
        uint32_t files, bytes;
        std::vector<unsigned> percents;
    } runs[2];
    for (Counts& run : runs) {
        percents.clear();
        run.result = h.Run().result;
        run.files = FilesUnzipped();
        run.bytes = BytesWritten();
        run.percents = percents;
    }
    EXPECT_EQ(runs[0].result, 0);
    EXPECT_EQ(runs[0].files, 3u);
    // Each entry's last partial chunk is written but not counted.
    EXPECT_GT(runs[0].bytes, total / 2);
    EXPECT_LE(runs[0].bytes, total);
    ASSERT_FALSE(runs[0].percents.empty());
    EXPECT_LE(runs[0].percents.back(), 100u);
    EXPECT_EQ(runs[1].result, runs[0].result);
    EXPECT_EQ(runs[1].files, runs[0].files);
    EXPECT_EQ(runs[1].bytes, runs[0].bytes);
    EXPECT_EQ(runs[1].percents, runs[0].percents);
}

// The overwrite question names the file that exists, as a path a program can
// use ("skipped NAME" on the console), not only inside the question's text.
TEST(EngineFace, TheOverwriteQuestionCarriesTheExistingPath) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"keep.txt", BytesOf("new")}, {"sub/other.txt", BytesOf("x")}}));
    h.Write("out/keep.txt", BytesOf("old"));
    overwritePaths.clear();
    ui.AskOverwrite = ReplaceAndRecord;
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(overwritePaths.size(), 1u);
    std::string path = overwritePaths[0];
    for (char& c : path)
        if (c == '\\') c = '/';
    EXPECT_EQ(path, h.Destination() + "/keep.txt");
    EXPECT_EQ(h.Read("out/keep.txt"), BytesOf("new"));
}
