// The build options: the text block's strings and their limits, the record's
// flags, and the warnings about what the stub cannot unpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/well_formed_image.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

namespace {

// What `capsel-sfx info` shows of an image, as a user reads it.
std::string InfoOf(const Bytes& image) {
    // The image is written to a scratch file and run through the info command with stdout
    // captured, so the test sees exactly the text a user would. A non-zero status fails the test
    // but the output is still returned.
    Scratch s;
    WriteFile(s.Path("i.exe"), image);
    // Capture has to start before RunCommand and end with GetCapturedStdout; output written
    // between the two calls is what gets returned.
    testing::internal::CaptureStdout();
    int status = RunCommand(RunInfoCommand, {s.Path("i.exe")});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The flags line of info's output: the record's value and the names shown
// for its bits, sorted.
struct ShownFlags {
    uint32_t value = 0;
    std::vector<std::string> names;
};

// The flags line starts right after a newline with the label "  flags ". For example, "  flags 1a
// Y X" parses to value 0x1A and names {"X", "Y"}.
ShownFlags FlagsShown(const std::string& info) {
    ShownFlags shown;
    const std::string label = "\n  flags ";
    size_t at = info.find(label);
    // With no flags line, the function records a failure and returns a zero value with no names,
    // so the caller's comparisons fail as well instead of reading past the end.
    if (at == std::string::npos) {
        ADD_FAILURE() << "no flags line in\n" << info;
        return shown;
    }
    // When the flags line is the last line, end is npos; substr then clamps the count and takes
    // the rest of the text.
    size_t from = at + label.size(), end = info.find('\n', from);
    std::istringstream line(info.substr(from, end - from));
    // The value is read as hex, and every word after it is taken as a name. For a zero value info
    // prints the single word "(none)", which the cases expect as a name.
    line >> std::hex >> shown.value;
    for (std::string name; line >> name;)
        shown.names.push_back(name);
    // Sorting makes the comparison ignore the order in which info lists the names.
    std::sort(shown.names.begin(), shown.names.end());
    return shown;
}

// Splits on whitespace and sorts, so a case's names string compares equal to FlagsShown's names
// whatever their order.
std::vector<std::string> SortedWords(const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> sorted;
    for (std::string word; words >> word;)
        sorted.push_back(word);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

TEST(Builder, TextBlockHoldsTheFiveStringsInOrder) {
    BuildOptions o;
    o.folder = "C:\\Dest";
    o.run = "setup.exe /q";
    o.intro = "Install?\nReally.";
    o.caption = "Cap";
    o.captionGiven = true;
    o.info = "made by a test";
    Bytes stub = MakeStub();
    BuiltImage built = BuildImage(stub, Craft(TwoFiles()), o);
    const SfxConfig& c = built.config;
    // The block runs from textBlockOffset right up to zipStart, so the equality below also proves
    // that nothing lies between the strings and the archive.
    std::string block(built.bytes.begin() + c.textBlockOffset, built.bytes.begin() + c.zipStart);
    // The embedded \0s separate folder, run, intro, caption and info. sizeof counts the literal's
    // own trailing NUL, which becomes the terminator of the last string: 4 separators plus 1
    // terminator.
    const char kExpected[] = "C:\\Dest\0setup.exe /q\0Install?\nReally.\0Cap\0made by a test";
    EXPECT_EQ(block, std::string(kExpected, sizeof kExpected)); // with the last terminator
    Scratch s;
    WriteFile(s.Path("i.exe"), built.bytes);
    ImageInfo info;
    std::string error;
    // ReadImageInfo parses the written file on its own, so the five strings are checked again as
    // read back from disk, in slot order.
    ASSERT_TRUE(ReadImageInfo(s.Path("i.exe"), &info, &error)) << error;
    EXPECT_EQ(info.strings[0], o.folder);
    EXPECT_EQ(info.strings[1], o.run);
    EXPECT_EQ(info.strings[2], o.intro);
    EXPECT_EQ(info.strings[3], o.caption);
    EXPECT_EQ(info.strings[4], o.info);
    // info names each string after what it is, in the block's order.
    std::string shown = InfoOf(built.bytes);
    // Inside quotes, info escapes the strings: the backslash in C:\Dest shows as two backslashes,
    // and the newline in the intro shows as \n.
    const char kLines[] = "  folder   \"C:\\\\Dest\"\n"
                          "  run      \"setup.exe /q\"\n"
                          "  intro    \"Install?\\nReally.\"\n"
                          "  caption  \"Cap\"\n"
                          "  info     \"made by a test\"\n";
    EXPECT_NE(shown.find(kLines), std::string::npos) << shown;
}

TEST(Builder, StringsAtTheirLimitsAreAccepted) {
    // Each field is set to exactly its limit in 'x's, one field at a time with the others left at
    // their defaults, and the image must still be well formed.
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
    const char* names; // as info shows them, in any order
    uint32_t flags;    // the bits the stub reads
};

// Built with each option, the image's record carries the bits the stub reads,
// and info, reading the image back, names each of them.
TEST(Builder, FlagsFollowTheOptionsAndInfoNamesThem) {
    // The defaults set CrcSkipsPeHeaders, so every case except "no CRC skip" carries that bit, and
    // a zero value is shown as "(none)". A caption sets CaptionInTextBlock only together with
    // captionGiven. FolderHasVariables needs at least one %...% in the folder. Several lambdas set
    // two fields with the comma operator.
    const FlagCase cases[] = {
        {"defaults", [](BuildOptions&) {}, "CrcSkipsPeHeaders", CrcSkipsPeHeaders},
        {"no CRC skip", [](BuildOptions& o) { o.crcSkipsPeHeaders = false; }, "(none)", 0},
        {"overwrite", [](BuildOptions& o) { o.overwrite = true; },
         "CrcSkipsPeHeaders OverwriteWithoutPrompt", CrcSkipsPeHeaders | OverwriteWithoutPrompt},
        {"auto", [](BuildOptions& o) { o.autoUnzip = true; }, "CrcSkipsPeHeaders AutoUnzip",
         CrcSkipsPeHeaders | AutoUnzip},
        {"caption", [](BuildOptions& o) { o.caption = "c", o.captionGiven = true; },
         "CrcSkipsPeHeaders CaptionInTextBlock", CrcSkipsPeHeaders | CaptionInTextBlock},
        {"caption as title", [](BuildOptions& o) { o.captionTitle = true; },
         "CrcSkipsPeHeaders CaptionAsWindowTitle", CrcSkipsPeHeaders | CaptionAsWindowTitle},
        {"intro yes/no", [](BuildOptions& o) { o.intro = "?", o.introYesNo = true; },
         "CrcSkipsPeHeaders IntroAsksToContinue", CrcSkipsPeHeaders | IntroAsksToContinue},
        {"intro ok/cancel", [](BuildOptions& o) { o.intro = "?", o.introOkCancel = true; },
         "CrcSkipsPeHeaders IntroAsksToContinue IntroOkCancel",
         CrcSkipsPeHeaders | IntroAsksToContinue | IntroOkCancel},
        {"folder with a variable", [](BuildOptions& o) { o.folder = "%ProgramFiles%\\MyApp"; },
         "CrcSkipsPeHeaders FolderHasVariables", CrcSkipsPeHeaders | FolderHasVariables},
        {"folder with two variables", [](BuildOptions& o) { o.folder = "%A%\\%B%"; },
         "CrcSkipsPeHeaders FolderHasVariables", CrcSkipsPeHeaders | FolderHasVariables},
        {"folder without a variable", [](BuildOptions& o) { o.folder = "C:\\MyApp"; },
         "CrcSkipsPeHeaders", CrcSkipsPeHeaders},
        {"no archiver button", [](BuildOptions& o) { o.noArchiverButton = true; },
         "CrcSkipsPeHeaders NoArchiverButton", CrcSkipsPeHeaders | NoArchiverButton},
        {"silent", [](BuildOptions& o) { o.silent = true; }, "CrcSkipsPeHeaders Silent",
         CrcSkipsPeHeaders | Silent},
        {"run", [](BuildOptions& o) { o.run = "setup.exe"; }, "CrcSkipsPeHeaders RunAfterExtract",
         CrcSkipsPeHeaders | RunAfterExtract},
        {"run and wait", [](BuildOptions& o) { o.run = "setup.exe", o.runWait = true; },
         "CrcSkipsPeHeaders RunAfterExtract RunWaits",
         CrcSkipsPeHeaders | RunAfterExtract | RunWaits},
        {"temporary folder", [](BuildOptions& o) { o.run = "setup.exe", o.tempFolder = true; },
         "CrcSkipsPeHeaders RunAfterExtract TempFolder",
         CrcSkipsPeHeaders | RunAfterExtract | TempFolder},
    };
    // The stub and the archive are built once and shared, so the only thing that differs between
    // cases is the options.
    Bytes stub = MakeStub(), zip = Craft(TwoFiles());
    for (const FlagCase& fc : cases) {
        SCOPED_TRACE(fc.label);
        BuildOptions o;
        fc.set(o);
        BuiltImage built = BuildImage(stub, zip, o);
        // The first check is on the record as the builder filled it in; the info checks below
        // repeat it on the image as it is read back.
        EXPECT_EQ((uint32_t)built.config.flags, fc.flags);
        ExpectWellFormedImage(built.bytes, stub);
        ShownFlags shown = FlagsShown(InfoOf(built.bytes));
        EXPECT_EQ(shown.value, fc.flags);
        EXPECT_EQ(shown.names, SortedWords(fc.names));
    }
}

TEST(Builder, EncryptedEntryMarksTheImagePasswordProtected) {
    CraftedArchive a = TwoFiles();
    // Bit 0 of an entry's general-purpose flags is the ZIP encryption bit. Setting it on one entry
    // is enough to add PasswordProtected next to the default bit.
    a.entries[1].flags = 1;
    BuiltImage built = BuildImage(MakeStub(), Craft(a), BuildOptions());
    EXPECT_EQ((uint32_t)built.config.flags, (uint32_t)(CrcSkipsPeHeaders | PasswordProtected));
    ShownFlags shown = FlagsShown(InfoOf(built.bytes));
    EXPECT_EQ(shown.value, (uint32_t)(CrcSkipsPeHeaders | PasswordProtected));
    EXPECT_EQ(shown.names, SortedWords("CrcSkipsPeHeaders PasswordProtected"));
}

TEST(Builder, WarnsAboutWhatTheStubCannotUnpack) {
    CraftedArchive a = TwoFiles();
    // Method 14 is LZMA in the ZIP format. Together with introYesNo, set while intro keeps its
    // default, it must produce exactly two warnings: the one about lzma first, then the one about
    // the intro.
    a.entries[0].method = 14;
    BuildOptions o;
    o.introYesNo = true;
    BuiltImage built = BuildImage(MakeStub(), Craft(a), o);
    ASSERT_EQ(built.warnings.size(), 2u);
    EXPECT_NE(built.warnings[0].find("lzma"), std::string::npos);
    EXPECT_NE(built.warnings[1].find("intro"), std::string::npos);
}

} // namespace
