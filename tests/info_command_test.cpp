// capsel-sfx info: what it shows of an image, that it fails when any check it
// prints fails or the stub would extract what the listing does not show, the
// control bytes it escapes, and what it says of a program that is no image.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image/stub_crc.h"
#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/sfx/embedded_stub.h"
#include "tools/capsel-sfx/sfx/image_fields.h"

namespace {

TEST(InfoCommand, ShowsTheRecordTextsAndEntriesAndJudgesTheImage) {
    Scratch s;
    BuildOptions o;
    o.folder = "C:\\f";
    o.intro = "two\nlines";
    o.overwrite = true;
    CraftedArchive a = TwoFiles();
    a.entries[0].flags = 8;
    a.entries[0].descriptor = CraftedDescriptor::Signed16;
    BuiltImage built = BuildImage(MakeStub(), Craft(a), o);
    WriteFile(s.Path("good.exe"), built.bytes);
    Bytes damaged = built.bytes;
    damaged[built.config.textBlockOffset] ^= 1;
    WriteFile(s.Path("damaged.exe"), damaged);
    WriteFile(s.Path("stub.exe"), MakeStub());

    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("good.exe")}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* expected :
         {"OverwriteWithoutPrompt CrcSkipsPeHeaders", "completeMark       0xFFFF", "stubCrc",
          "check passes", "\"C:\\\\f\"", "\"two\\nlines\"", "one.txt", "sub/two.txt", "stored",
          "2002-07-15 13:26:30", "reaches the end record", "status: complete"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    // The text block and the archive after the stub's sections, which stay its own.
    char overlay[80];
    snprintf(overlay, sizeof overlay, "overlay   file 0x%08X size 0x%08zX  after the sections",
             built.config.textBlockOffset, built.bytes.size() - built.config.textBlockOffset);
    EXPECT_NE(out.find(overlay), std::string::npos) << overlay << "\n" << out;
    PeHeaders stubHeaders = ReadPeHeaders(MakeStub()); // a resource section last, rebuilt
    char sizes[64];
    snprintf(sizes, sizeof sizes, "SizeOfImage 0x%X, %zu sections", stubHeaders.sizeOfImage,
             stubHeaders.sections.size());
    EXPECT_NE(out.find(sizes), std::string::npos) << sizes << "\n" << out;

    for (const char* bad : {"damaged.exe", "stub.exe"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_NE(RunCommand(RunInfoCommand, {s.Path(bad)}), 0) << bad;
        out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("NOT complete"), std::string::npos) << out;
    }
}

// A copy of an image bent one way, and a text info must show for it.
struct InfoDamage {
    const char* label;
    std::function<void(Bytes&)> damage;
    const char* shown;
};

// info exits 1 for each bent copy of `image`, shows the case's text and says
// that the image is not complete, and never shows `hidden` (when given).
void ExpectInfoFails(const Bytes& image, const std::vector<InfoDamage>& cases,
                     const char* hidden = nullptr) {
    for (const InfoDamage& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes bent = image;
        c.damage(bent);
        Scratch s;
        WriteFile(s.Path("i.exe"), bent);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_NE(out.find("status: NOT complete"), std::string::npos) << out;
        if (hidden) {
            EXPECT_EQ(out.find(hidden), std::string::npos) << out;
        }
    }
}

// info exits 0 only when every check it prints passes: damage that the stub
// CRC does not cover must fail the archive or walk check, and the status.
TEST(InfoCommand, FailsWhenAnyCheckItPrintsFails) {
    BuiltImage built = BuildImage(MakeStub(), Craft(TwoFiles()), BuildOptions());
    const uint32_t zipStart = built.config.zipStart;
    ExpectInfoFails(
        built.bytes,
        {
            {"local size past the end", [&](Bytes& b) { Put32At(b, zipStart + 18, 0x7FFFFFF0); },
             "stops at"},
            {"central size past the end",
             [&](Bytes& b) { Put32At(b, built.config.endRecordOffset - 46 - 11 + 20, 0x7FFFFFF0); },
             "archive: unreadable"},
            {"local signature damaged", [&](Bytes& b) { b[zipStart + 2] = 9; }, "stops at"},
            {"NUL byte in a local name", [&](Bytes& b) { b[zipStart + 30 + 1] = 0; },
             "a name holding a NUL byte"},
            {"image cut inside its archive",
             [&](Bytes& b) {
                 // The end record and what follows it stay; entry data is cut out.
                 b.erase(b.begin() + zipStart + 30 + 7, b.begin() + zipStart + 30 + 9);
                 b.insert(b.end(), 2, 0);
             },
             "stops at"},
        });
}

size_t FindBytes(const Bytes& b, const std::string& what, size_t from = 0) {
    return std::search(b.begin() + from, b.end(), what.begin(), what.end()) - b.begin();
}

// info shows what the stub extracts: its walk fails at a local record that
// the central directory does not list (data that the walk reads as records,
// or a gap between entries), and it reads the archive where the record says
// it ends, so that an image with another appended is not described by the
// other's entries.
TEST(InfoCommand, FailsWhenTheStubWouldExtractWhatTheListingDoesNotShow) {
    CraftedArchive hiding = TwoFiles();
    hiding.entries[0].data = HiddenRecord();
    hiding.entries[0].localExtra = UnicodePathField("one.txt", "one_");
    // A Unicode path field over the name limit, under another id until a case
    // gives it the field's own.
    const std::string longName = "sub/" + std::string(206, 'L');
    hiding.entries[1].localExtra = UnicodePathField("sub/two.txt", longName);
    hiding.entries[1].localExtra[0] ^= 0x40;
    const BuiltImage built = BuildImage(MakeStub(), Craft(hiding), BuildOptions());
    const uint32_t zipStart = built.config.zipStart;
    const size_t central = FindBytes(built.bytes, "PK\x01\x02", zipStart);
    const BuiltImage other =
        BuildImage(MakeStub(), MakeZip({{"other.txt", BytesOf("B's")}}), BuildOptions());
    ExpectInfoFails(
        built.bytes,
        {
            {"a Unicode name that makes a folder of a file",
             [&](Bytes& b) { b[FindBytes(b, "one_", zipStart) + 3] = '/'; },
             "stops at an entry whose name the self-extractor refuses (its Unicode path field "
             "names 'one/', a folder"},
            {"a Unicode name longer than a name may be",
             [&](Bytes& b) { b[FindBytes(b, longName, zipStart) - 9] ^= 0x40; },
             "stops at an entry whose name the self-extractor refuses (its Unicode path field "
             "gives a name of 210 bytes, over the 200 a name may have)"},
            {"a gap between entries that holds a record",
             [&](Bytes& b) {
                 // Entry one.txt's sizes, local and central, become 0.
                 for (size_t at : {(size_t)zipStart + 18, central + 20}) {
                     Put32At(b, at, 0);
                     Put32At(b, at + 4, 0);
                 }
             },
             "stops at a local record that the central directory does not list at 0x"},
            {"another image appended",
             [&](Bytes& b) { b.insert(b.end(), other.bytes.begin(), other.bytes.end()); },
             "bytes that are not padding follow the archive's end"},
        },
        "other.txt");
}

TEST(InfoCommand, EscapesControlBytesInNames) {
    CraftedArchive a;
    a.entries = {{"title\x1B]0;owned\x07\x1B[2J.txt", BytesOf("x")},
                 {"csi\x9B"
                  "2J.txt",
                  BytesOf("x")},
                 {"utf8-csi\xC2\x9B"
                  "2J.txt",
                  BytesOf("x")}};
    a.entries[2].flags = 0x800;
    BuildOptions o;
    o.caption = "cap\xC2\x9B"
                "2J";
    o.captionGiven = true;
    o.info = "line one\nline two\x9B";
    Scratch s;
    WriteFile(s.Path("i.exe"), BuildImage(MakeStub(), Craft(a), o).bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* shown :
         {"title\\x1B]0;owned\\x07\\x1B[2J.txt", "csi\\x9B2J.txt", "utf8-csi\\u009B2J.txt",
          "\"cap\\u009B2J\"", "\"line one\\nline two\\x9B\""})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    for (char control : {'\x1B', '\x07', '\x9B'})
        EXPECT_EQ(out.find(control), std::string::npos) << (int)(uint8_t)control;

    // A section name in a refusal: "\x1B[2J" for ".text", its data beyond the end.
    Bytes image = ReadFile(s.Path("i.exe"));
    uint32_t section = ReadPeHeaders(image).sectionTableOffset;
    memcpy(image.data() + section, "\x1B[2J\n", 5);
    Put32At(image, section + 20, 0x7FFFFFF0);
    WriteFile(s.Path("i.exe"), image);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("section '\\x1B[2J\\n' lies beyond"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
}

// The stub's version comes from the record (older stubs carry none), and the
// image is compared with the stub inside capsel-sfx, its resources aside.
TEST(InfoCommand, NamesTheStubVersionAndWhetherItIsTheToolsOwn) {
    Scratch s;
    Bytes own = EmbeddedStub();
    std::string ownVersion;
    if (!own.empty()) {
        SfxConfig record;
        memcpy(&record, own.data() + FindMarker(own.data(), (uint32_t)own.size()), sizeof record);
        ownVersion = StubVersionText(record);
        ASSERT_FALSE(ownVersion.empty());
    }
    BuildOptions other;
    other.resources.product = "Another";
    struct Case {
        const char* name;
        Bytes stub;
        BuildOptions options;
        std::string line;
    };
    std::vector<Case> cases = {
        {"synthetic", MakeStub(), BuildOptions(),
         own.empty() ? "stub: version unknown, this capsel-sfx carries no stub to compare it with"
                     : "stub: version unknown, not the stub inside this capsel-sfx (version " +
                           ownVersion + ")"},
    };
    if (!own.empty()) {
        cases.push_back(
            {"own", own, BuildOptions(),
             "stub: version " + ownVersion + ", the same as the stub inside this capsel-sfx"});
        cases.push_back(
            {"own, other resources", own, other,
             "stub: version " + ownVersion + ", the same as the stub inside this capsel-sfx"});
        Bytes changed = own;
        changed[ReadPeHeaders(own).sections[0].rawPointer + 16] ^= 1; // the code
        cases.push_back({"changed code", changed, BuildOptions(),
                         "stub: version " + ownVersion +
                             ", not the stub inside this capsel-sfx (version " + ownVersion + ")"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(s.Path("i.exe"), BuildImage(c.stub, Craft(TwoFiles()), c.options).bytes);
        testing::internal::CaptureStdout();
        RunCommand(RunInfoCommand, {s.Path("i.exe")});
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("\n" + c.line + "\n"), std::string::npos) << out;
    }
}

// Eight bytes equal to the marker in some program's data are no record, nor
// is a marker held twice, as by a program that carries a stub:
// info says what the file is rather than showing what follows them.
TEST(InfoCommand, SaysSoForAProgramThatIsNoImage) {
    Scratch s;
    Bytes program = MakeStub();
    Put16At(program, kStubRecord + 42, 0x4C43); // not a mark the builder writes
    StubShape twice;
    twice.markers = 2;
    const struct {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"program.exe", program,
         "a Windows program, but not a self-extractor image (it holds no "
         "configuration record)"},
        // As capsel-sfx.exe: its own data holds the marker too.
        {"carrier.exe", MakeStub(twice),
         "not a self-extractor image (it holds the configuration record's marker more than "
         "once: a program that carries a stub, such as capsel-sfx?)"},
    };
    for (const auto& c : cases) {
        WriteFile(s.Path(c.name), c.bytes);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path(c.name)}), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "capsel-sfx info: " + s.Path(c.name) + ": " + c.reason + "\n");
    }
}

// Every flag bit and every string the builder writes is named by info: images
// built with every option that sets one show each by its name, with no bit
// left over and the run command as such.
TEST(InfoCommand, NamesEveryFlagAndStringTheBuilderWrites) {
    BuildOptions o;
    o.folder = "C:\\%P%\\A";
    o.intro = "sure?";
    o.caption = "Setup";
    o.captionGiven = true;
    o.info = "about";
    o.run = "setup.exe /q";
    o.runWait = o.overwrite = o.autoUnzip = o.captionTitle = true;
    o.introOkCancel = o.noArchiverButton = o.silent = o.dedupe = true;
    // --temp takes no folder; a set's bits come from --span (and a split
    // that did not fit one image).
    BuildOptions temp;
    temp.run = "setup.exe";
    temp.tempFolder = true;
    BuildOptions set = o;
    set.span = 1457664;
    set.volumesBeside = true;
    set.tempFolder = true;
    ZipArchive encrypted;
    encrypted.entries.resize(1);
    encrypted.entries[0].flags = 1;
    encrypted.entries[0].method = kMethodLzma;
    uint32_t all = 0;
    for (size_t i = 0; i < kFlagFieldCount; i++)
        all |= kFlagFields[i].bit;
    // The archive as planned sets Zip64Records (zip64_test.cpp), never the options.
    all &= ~(uint32_t)Zip64Records;
    EXPECT_EQ(FlagsFor(set, encrypted), all);
    EXPECT_EQ(FlagNames(all).find("other bits"), std::string::npos) << FlagNames(all);

    CraftedArchive a = TwoFiles();
    a.entries[1].flags = 1;
    a.entries[1].method = kMethodLzma;
    Scratch s;
    std::string shown;
    uint32_t built = 0;
    for (const BuildOptions* options : {&o, &temp}) {
        BuiltImage image = BuildImage(MakeStub(), Craft(a), *options);
        built |= image.config.flags;
        WriteFile(s.Path("i.exe"), image.bytes);
        testing::internal::CaptureStdout();
        RunCommand(RunInfoCommand, {s.Path("i.exe")});
        shown += testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(built, all & ~(uint32_t)(MultiDiskSet | DiskFilesNamedExe | VolumesBesideImage));
    EXPECT_EQ(shown.find("other bits"), std::string::npos) << shown;
    for (size_t i = 0; i < kFlagFieldCount; i++) {
        if (!(kFlagFields[i].bit & built)) continue;
        EXPECT_NE(shown.find(std::string(" ") + kFlagFields[i].label), std::string::npos)
            << kFlagFields[i].label << "\n"
            << shown;
    }
    for (const char* line :
         {"  folder   \"C:\\\\%P%\\\\A\"\n", "  run      \"setup.exe /q\"\n",
          "  intro    \"sure?\"\n", "  caption  \"Setup\"\n", "  info     \"about\"\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

} // namespace
