// The build options: the text block's strings and their limits, the record's
// flags, and the warnings about what the stub cannot unpack.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/well_formed_image.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

namespace {

TEST(Builder, TextBlockHoldsTheFiveStringsInOrder) {
    BuildOptions o;
    o.folder = "C:\\Dest";
    o.intro = "Install?\nReally.";
    o.caption = "Cap";
    o.captionGiven = true;
    o.info = "made by a test";
    Bytes stub = MakeStub();
    BuiltImage built = BuildImage(stub, Craft(TwoFiles()), o);
    const SfxConfig& c = built.config;
    std::string block(built.bytes.begin() + c.textBlockOffset, built.bytes.begin() + c.zipStart);
    const char kExpected[] = "C:\\Dest\0\0Install?\nReally.\0Cap\0made by a test";
    EXPECT_EQ(block, std::string(kExpected, sizeof kExpected)); // with the last terminator
    Scratch s;
    WriteFile(s.Path("i.exe"), built.bytes);
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadImageInfo(s.Path("i.exe"), &info, &error)) << error;
    EXPECT_EQ(info.strings[0], o.folder);
    EXPECT_EQ(info.strings[1], "");
    EXPECT_EQ(info.strings[2], o.intro);
    EXPECT_EQ(info.strings[3], o.caption);
    EXPECT_EQ(info.strings[4], o.info);
}

TEST(Builder, StringsAtTheirLimitsAreAccepted) {
    const std::pair<std::string BuildOptions::*, size_t> limits[] = {{&BuildOptions::folder, 260},
                                                                     {&BuildOptions::intro, 513},
                                                                     {&BuildOptions::caption, 64},
                                                                     {&BuildOptions::info, 511}};
    Bytes stub = MakeStub(), zip = Craft(TwoFiles());
    for (const auto& [field, limit] : limits) {
        BuildOptions o;
        o.*field = std::string(limit, 'x');
        BuiltImage built = BuildImage(stub, zip, o);
        ExpectWellFormedImage(built.bytes, stub);
    }
}

struct FlagCase {
    const char* label;
    std::function<void(BuildOptions&)> set;
    uint32_t flags;
};

TEST(Builder, FlagsFollowTheOptions) {
    const FlagCase cases[] = {
        {"defaults", [](BuildOptions&) {}, CrcSkipsPeHeaders},
        {"no CRC skip", [](BuildOptions& o) { o.crcSkipsPeHeaders = false; }, 0},
        {"overwrite", [](BuildOptions& o) { o.overwrite = true; },
         CrcSkipsPeHeaders | OverwriteWithoutPrompt},
        {"auto", [](BuildOptions& o) { o.autoUnzip = true; }, CrcSkipsPeHeaders | AutoUnzip},
        {"caption", [](BuildOptions& o) { o.caption = "c", o.captionGiven = true; },
         CrcSkipsPeHeaders | CaptionInTextBlock},
        {"caption as title", [](BuildOptions& o) { o.captionTitle = true; },
         CrcSkipsPeHeaders | CaptionAsWindowTitle},
        {"intro yes/no", [](BuildOptions& o) { o.intro = "?", o.introYesNo = true; },
         CrcSkipsPeHeaders | IntroAsksToContinue},
        {"intro ok/cancel", [](BuildOptions& o) { o.intro = "?", o.introOkCancel = true; },
         CrcSkipsPeHeaders | IntroAsksToContinue | IntroOkCancel},
        {"folder with a variable", [](BuildOptions& o) { o.folder = "%ProgramFiles%\\MyApp"; },
         CrcSkipsPeHeaders | FolderHasVariables},
        {"folder with two variables", [](BuildOptions& o) { o.folder = "%A%\\%B%"; },
         CrcSkipsPeHeaders | FolderHasVariables},
        {"folder without a variable", [](BuildOptions& o) { o.folder = "C:\\MyApp"; },
         CrcSkipsPeHeaders},
        {"no archiver button", [](BuildOptions& o) { o.noArchiverButton = true; },
         CrcSkipsPeHeaders | NoArchiverButton},
    };
    Bytes stub = MakeStub(), zip = Craft(TwoFiles());
    for (const FlagCase& fc : cases) {
        SCOPED_TRACE(fc.label);
        BuildOptions o;
        fc.set(o);
        BuiltImage built = BuildImage(stub, zip, o);
        EXPECT_EQ((uint32_t)built.config.flags, fc.flags);
        ExpectWellFormedImage(built.bytes, stub);
    }
}

TEST(Builder, EncryptedEntryMarksTheImagePasswordProtected) {
    CraftedArchive a = TwoFiles();
    a.entries[1].flags = 1;
    BuiltImage built = BuildImage(MakeStub(), Craft(a), BuildOptions());
    EXPECT_EQ((uint32_t)built.config.flags, (uint32_t)(CrcSkipsPeHeaders | PasswordProtected));
}

TEST(Builder, WarnsAboutWhatTheStubCannotUnpack) {
    CraftedArchive a = TwoFiles();
    a.entries[0].method = 14;
    BuildOptions o;
    o.introYesNo = true;
    BuiltImage built = BuildImage(MakeStub(), Craft(a), o);
    ASSERT_EQ(built.warnings.size(), 2u);
    EXPECT_NE(built.warnings[0].find("lzma"), std::string::npos);
    EXPECT_NE(built.warnings[1].find("intro"), std::string::npos);
}

} // namespace
