// Start-up as far as it reads the image: the stub CRC, the text block, the end
// record and the entry point, over an image and copies of it damaged one place
// at a time; and the command tail with its switches.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stddef.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/abort.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "base/process_state.h"
#include "image/integrity.h"
#include "image/sfx_config.h"
#include "image/text_block.h"
#include "platform/ui_port.h"
#include "stub/initialise.h"
#include "stub/switches.h"
#include "tests/support/engine_harness.h"
#include "tests/support/zip_maker.h"

namespace {

const uint32_t kNt = 0x40;
const uint32_t kEntryPointAt = kNt + 40;
const uint32_t kChecksumAt = kNt + 24 + 64;
const uint32_t kRecordAt = 0x200;
const uint32_t kTextBlockAt = 0x300;
const uint32_t kEntryPoint = 0x1234;
const char kTextBlock[] = "C:\\Out\0\0Intro\0Caption\0Info\0";
// The signature, the file header (20 bytes) and the 32-bit optional header
// (224 bytes): where the CRC begins with CrcSkipsPeHeaders.
const uint32_t kNtHeadersBytes = 4 + 20 + 224;

// The stub CRC as the record defines it, computed with zlib rather than the
// code under test: the CRC-32 of the bytes before the archive with the stubCrc
// field as zero, from the end of the NT headers with CrcSkipsPeHeaders.
uint32_t StubCrcByZlib(Bytes region, uint32_t recordAt, uint32_t flags) {
    memset(region.data() + recordAt + offsetof(SfxConfig, stubCrc), 0, 4);
    uint32_t start = (flags & CrcSkipsPeHeaders) ? kNt + kNtHeadersBytes : 0;
    return (uint32_t)crc32(0, region.data() + start, (uInt)(region.size() - start));
}

struct Image {
    Bytes bytes;
    SfxConfig config{};
};

// A small image: DOS header, NT headers, the record, the text block and an
// archive of one file, with its stub CRC.
Image MakeImage(uint32_t flags) {
    Image image;
    Bytes& b = image.bytes;
    b.assign(kTextBlockAt, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[0x30] = 0x77; // a byte of the DOS stub
    b[60] = kNt;
    memcpy(b.data() + kNt, "PE\0\0", 4);
    b[kEntryPointAt] = kEntryPoint & 0xFF;
    b[kEntryPointAt + 1] = kEntryPoint >> 8;
    b.insert(b.end(), kTextBlock, kTextBlock + sizeof kTextBlock - 1);
    SfxConfig& c = image.config;
    memcpy(c.marker, kSfxMarker, 8);
    c.textBlockOffset = kTextBlockAt;
    c.zipStart = (uint32_t)b.size();
    Bytes zip = MakeZip({{"a.txt", BytesOf("hello")}});
    b.insert(b.end(), zip.begin(), zip.end());
    c.endRecordOffset = (uint32_t)b.size() - 22;
    c.totalUncompressed = 5;
    c.flags = flags;
    c.completeMark = 0xFFFF;
    c.entryPoint = kEntryPoint;
    memcpy(b.data() + kRecordAt, &c, sizeof c);
    c.stubCrc = StubCrcByZlib(Bytes(b.begin(), b.begin() + c.zipStart), kRecordAt, flags);
    memcpy(b.data() + kRecordAt + offsetof(SfxConfig, stubCrc), &c.stubCrc, 4);
    return image;
}

struct Outcome {
    int code;
    std::vector<std::string> messages;
    bool entryPointOk;
};

// The volume label of the drive the image is in.
const char* driveLabel;

// Start-up as the stub runs it: Initialise under the start-up abort point,
// then the entry-point check.
// The image's name ends in ".EXE" and the drive holds disk 1 (unless `label`
// says otherwise), so that a set's start-up finds its disk 1 without a prompt.
Outcome StartUp(EngineHarness& h, const Image& image, const char* label = "PKBACK# 001") {
    h.Write("image.EXE", image.bytes);
    sfxConfig = image.config;
    CopyText(imagePath, sizeof imagePath, (h.Root() + "/image.EXE").c_str());
    driveLabel = label;
    platform.GetVolumeLabel = [](const char*, char* buffer, uint32_t size) {
        CopyText(buffer, size, driveLabel);
        return true;
    };
    defaultFolder[0] = caption[0] = 0;
    CapturedMessages().clear();
    AbortPoint point;
    PushAbortPoint(point);
    int code = setjmp(point.resume);
    if (code == 0) Initialise();
    DisarmAbortPoint(point);
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
    return {code, CapturedMessages(), code == 0 && CheckEntryPoint()};
}

const char kCorrupt[] =
    "Capsel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char kDamaged[] = "Zip file is damaged, truncated, or has been changed since it was created. "
                        "  If you downloaded this file, try downloading again.";

struct DamageCase {
    const char* what;
    uint32_t flags;
    void (*damage)(Image&);
    const char* message; // nullptr: initialisation passes
    bool entryPointOk;
};

void Flip(Image& i, uint32_t at) {
    i.bytes[at] ^= 0x5A;
}

const DamageCase kDamageCases[] = {
    {"intact", 0, [](Image&) {}, nullptr, true},
    {"intact, CRC after the NT headers", CrcSkipsPeHeaders, [](Image&) {}, nullptr, true},
    {"DOS stub byte", 0, [](Image& i) { Flip(i, 0x30); }, kCorrupt, false},
    {"DOS stub byte, CRC after the NT headers", CrcSkipsPeHeaders, [](Image& i) { Flip(i, 0x30); },
     nullptr, true},
    {"header checksum", 0, [](Image& i) { Flip(i, kChecksumAt); }, kCorrupt, false},
    {"header checksum, CRC after the NT headers", CrcSkipsPeHeaders,
     [](Image& i) { Flip(i, kChecksumAt); }, nullptr, true},
    {"entry point, CRC after the NT headers", CrcSkipsPeHeaders,
     [](Image& i) { Flip(i, kEntryPointAt); }, nullptr, false},
    {"text block byte", CrcSkipsPeHeaders, [](Image& i) { Flip(i, kTextBlockAt + 2); }, kCorrupt,
     false},
    {"record byte", CrcSkipsPeHeaders, [](Image& i) { Flip(i, kRecordAt + 24); }, kCorrupt, false},
    {"stubCrc 0: the CRC is not checked", 0,
     [](Image& i) {
         i.config.stubCrc = 0;
         Flip(i, 0x30);
     },
     nullptr, true},
    {"archive cut before its end record", 0, [](Image& i) { i.bytes.resize(i.bytes.size() - 20); },
     kDamaged, false},
    {"end record offset past the end", 0, [](Image& i) { i.config.endRecordOffset += 1000; },
     kDamaged, false},
    {"end record check off", 0,
     [](Image& i) {
         i.config.endRecordOffset = 0;
         i.bytes.resize(i.bytes.size() - 10);
     },
     nullptr, true},
    {"multi-disk set: no end record check", MultiDiskSet,
     [](Image& i) { i.config.endRecordOffset += 1000; }, nullptr, true},
    // A Zip64 image: its end record's offset in 64 bits, and the classic
    // field at the "Z" of "MZ", where a stub that ignores the bit fails.
    {"Zip64 image", Zip64Records,
     [](Image& i) {
         i.config.endRecordOffset64 = i.config.endRecordOffset;
         i.config.endRecordOffset = kZip64EndRecordDecoy;
     },
     nullptr, true},
    {"Zip64 image read by a stub that ignores the bit", 0,
     [](Image& i) {
         i.config.endRecordOffset64 = i.config.endRecordOffset;
         i.config.endRecordOffset = kZip64EndRecordDecoy;
     },
     kDamaged, false},
    {"Zip64 image whose end record lies 4 GiB further", Zip64Records,
     [](Image& i) {
         i.config.endRecordOffset64 = i.config.endRecordOffset + (1ull << 32);
         i.config.endRecordOffset = kZip64EndRecordDecoy;
     },
     kDamaged, false},
    {"region shorter than the marker", 0, [](Image& i) { i.config.zipStart = 7; }, kCorrupt, false},
    {"NT headers end past the region", CrcSkipsPeHeaders,
     [](Image& i) { i.config.zipStart = kNt + 200; }, kCorrupt, false},
    {"NT header offset far outside", 0,
     [](Image& i) {
         i.bytes[62] = 0x7F; // the CRC region changes too
     },
     kCorrupt, false},
    {"image cut inside the stub", 0, [](Image& i) { i.bytes.resize(0x100); }, kCorrupt, false},
};

TEST(StartUpChecks, EachDamageIsCaughtByItsCheck) {
    for (const DamageCase& c : kDamageCases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        Image image = MakeImage(c.flags);
        c.damage(image);
        Outcome o = StartUp(h, image);
        if (c.message) {
            EXPECT_EQ(o.code, 2);
            EXPECT_EQ(o.messages, std::vector<std::string>{c.message});
        } else {
            EXPECT_EQ(o.code, 0);
            EXPECT_TRUE(o.messages.empty());
        }
        EXPECT_EQ(o.entryPointOk, c.entryPointOk);
    }
}

TEST(StartUpChecks, IntactImageFillsTheTextsAndCanBeWalked) {
    EngineHarness h;
    Outcome o = StartUp(h, MakeImage(CaptionInTextBlock));
    ASSERT_EQ(o.code, 0);
    EXPECT_STREQ(defaultFolder, "C:\\Out");
    EXPECT_STREQ(caption, "Caption");
    EXPECT_STREQ(TextBlockText(kTextInfo), "Info");
}

TEST(StartUpChecks, ASetAsksOnceForDiskOneAndIgnoreTakesTheDiskInTheDrive) {
    EngineHarness h;
    h.answers = {kAnswerIgnore};
    Outcome o = StartUp(h, MakeImage(MultiDiskSet | CaptionInTextBlock), "");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.messages,
              std::vector<std::string>{"The disk in the drive appears to be\nmissing or "
                                       "has an incorrect label.\nInsert disk number 1."});
    EXPECT_STREQ(caption, "Caption");
}

TEST(CommandTail, ProgramNameIsCutAsTheSystemWritesIt) {
    struct Case {
        const char* line;
        const char* tail;
    } cases[] = {
        {"\"C:\\My Files\\setup.exe\" /auto", " /auto"},
        {"\"C:\\My Files\\setup.exe\"", ""},
        {"setup.exe -noauto x", "-noauto x"},
        {"setup.exe", ""},
        {"\"unterminated", ""},
        {"", ""},
        {"a  b", " b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        EXPECT_STREQ(CommandTail(&line[0]), c.tail);
    }
}

TEST(Switches, InfoIsFoundAnywhereAndOnlyInSmallLetters) {
    struct Case {
        const char* tail;
        bool info;
    } cases[] = {
        {" -info", true},  {"x y-information", true}, {" -INFO", false},
        {" /info", false}, {" -inf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        std::string tail = c.tail;
        ParseSilentSwitches(&tail[0]); // as the stub reads a tail: its silent words first
        EXPECT_EQ(HasInfoSwitch(tail.c_str()), c.info);
    }
}

TEST(Switches, AutoAndNoAutoWithTheirQuirks) {
    EngineHarness h; // the switch words come from the string table
    struct Case {
        const char* tail;
        bool autoBefore;
        bool autoAfter;
        const char* folder; // the folder from the text block is "Block"
        const char* tailAfter;
    } cases[] = {
        {" /auto", false, true, "Block", " /AUTO"},
        {" -AuTo C:\\x y z", false, true, "C:\\x y z", " -AUTO C:\\x y z"},
        {" -auto \"C:\\a b\" more", false, true, "C:\\a b", " -AUTO \"C:\\a b\" more"},
        {" -auto \"C:\\unclosed", false, true, "C:\\unclosed", " -AUTO \"C:\\unclosed"},
        {" -autoextract", false, true, "EXTRACT", " -AUTOEXTRACT"},
        {" -noauto", true, false, "Block", " -NOAUTO"},
        {" /NoAuto now", true, false, "Block", " /NOAUTO now"},
        {" -aut", false, false, "Block", " -aut"},
        {" -a1cd", false, false, "Block",
         " -A\x11"
         "CD"}, // "1" loses bit 0x20 too
        {"C:\\my-auto folder", false, true, "folder", "C:\\my-AUTO folder"},
        {"C:\\my-files -auto", false, false, "Block", "C:\\my-FILES -auto"},
        {"   ", true, true, "Block", "   "},
        {" -info", true, true, "Block", " -INFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        CopyText(defaultFolder, sizeof defaultFolder, "Block");
        autoMode = c.autoBefore;
        std::string tail = c.tail;
        ParseSwitches(&tail[0]);
        EXPECT_EQ(autoMode, c.autoAfter);
        EXPECT_STREQ(defaultFolder, c.folder);
        EXPECT_EQ(tail, c.tailAfter);
    }
}

TEST(Switches, FolderArgumentIsCutAt260Characters) {
    EngineHarness h;
    std::string tail = " -auto " + std::string(300, 'f');
    ParseSwitches(&tail[0]);
    EXPECT_EQ(std::string(defaultFolder), std::string(260, 'f'));
}

} // namespace
