// The text block: its five strings, their limits, and a block that cannot be
// trusted ending start-up as a corrupt header.
#include <gtest/gtest.h>

#include <string>

#include "base/abort.h"
#include "base/process_state.h"
#include "image/sfx_config.h"
#include "image/text_block.h"
#include "tests/support/engine_harness.h"

namespace {

Bytes Block(const std::vector<std::string>& strings) {
    Bytes b;
    for (const std::string& s : strings) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    return b;
}

// Loads `block` as the text block of an image; the box text, or "" when it loaded.
std::string Load(EngineHarness& h, const Bytes& block, uint32_t flags = CaptionInTextBlock) {
    h.UseArchive(block, 100); // the "archive" here is the text block itself
    sfxConfig.textBlockOffset = 100;
    sfxConfig.zipStart = 100 + (uint32_t)block.size();
    sfxConfig.flags = flags;
    defaultFolder[0] = runCommand[0] = caption[0] = 0;
    CapturedMessages().clear();
    AbortPoint point;
    PushAbortPoint(point);
    if (setjmp(point.resume) == 0) LoadTextBlock();
    DisarmAbortPoint(point);
    return CapturedMessages().empty() ? "" : CapturedMessages()[0];
}

TEST(TextBlock, FillsEachDestination) {
    EngineHarness h;
    ASSERT_EQ(Load(h, Block({"C:\\Setup", "setup.exe /q", "Install now?", "My Caption", "Info"}),
                   CaptionInTextBlock | RunAfterExtract),
              "");
    EXPECT_STREQ(defaultFolder, "C:\\Setup");
    EXPECT_STREQ(runCommand, "setup.exe /q");
    EXPECT_STREQ(TextBlockText(kTextIntro), "Install now?");
    EXPECT_STREQ(caption, "My Caption");
    EXPECT_STREQ(TextBlockText(kTextInfo), "Info");
}

TEST(TextBlock, CaptionAndProgramOnlyWithTheirFlagsAndEmptyIntroMeansNone) {
    EngineHarness h;
    ASSERT_EQ(Load(h, Block({"", "setup.exe", "", "My Caption", ""}), 0), "");
    EXPECT_STREQ(caption, "");
    EXPECT_STREQ(runCommand, "");
    EXPECT_STREQ(TextBlockText(kTextIntro), "");
}

// The program string has no limit of its own: the block's limit holds it, and
// the stub keeps the first 260 characters of a longer one.
TEST(TextBlock, ProgramStringIsBoundOnlyByTheBlock) {
    const size_t longest = kTextBlockMax - 5; // the block's five terminators
    std::vector<std::string> strings(5);
    strings[1] = std::string(longest, 'r');
    EngineHarness h;
    EXPECT_EQ(Load(h, Block(strings), RunAfterExtract), "");
    EXPECT_EQ(std::string(runCommand), std::string(260, 'r'));
    strings[1] += 'r';
    EXPECT_EQ(Load(h, Block(strings), RunAfterExtract), kHeaderCorruptText);
}

TEST(TextBlock, NoBlockLeavesEverythingEmpty) {
    EngineHarness h;
    h.UseArchive({}, 100);
    sfxConfig.textBlockOffset = 0;
    defaultFolder[0] = 0;
    LoadTextBlock();
    EXPECT_STREQ(defaultFolder, "");
    EXPECT_STREQ(TextBlockText(kTextIntro), "");
}

TEST(TextBlock, StringsAtTheirLimitsLoadAndOneMoreIsCorrupt) {
    const size_t limits[] = {260, 0, 513, 64, 511};
    for (int i : {0, 2, 3, 4}) {
        SCOPED_TRACE(i);
        std::vector<std::string> strings(5);
        strings[i] = std::string(limits[i], 'a');
        EngineHarness h;
        EXPECT_EQ(Load(h, Block(strings)), "");
        strings[i] += 'a';
        EXPECT_EQ(Load(h, Block(strings)), kHeaderCorruptText);
    }
}

TEST(TextBlock, UntrustworthyBlocksAreCorrupt) {
    Bytes fourStrings = Block({"a", "b", "c", "d"});
    Bytes unterminated = Block({"a", "b", "c", "d"});
    unterminated.push_back('e');
    Bytes tooLong = Block({"", "", "", "", ""});
    tooLong.resize(1257, 'x');
    for (const Bytes& block : {fourStrings, unterminated, tooLong}) {
        EngineHarness h;
        EXPECT_EQ(Load(h, block), kHeaderCorruptText);
    }
}

TEST(TextBlock, BlockBeyondTheFileIsCorrupt) {
    EngineHarness h;
    h.UseArchive(Block({"", "", "", "", ""}), 100);
    sfxConfig.textBlockOffset = 100;
    sfxConfig.zipStart = 120; // 15 bytes past the end of the file
    CapturedMessages().clear();
    AbortPoint point;
    PushAbortPoint(point);
    if (setjmp(point.resume) == 0) LoadTextBlock();
    DisarmAbortPoint(point);
    EXPECT_EQ(CapturedMessages(), std::vector<std::string>{kHeaderCorruptText});
}

} // namespace
