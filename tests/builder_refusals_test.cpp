// Every refusal of the builder, named in its message: stubs it cannot extend,
// archives the stub could not walk, options out of range, and archives from
// real tools that it must refuse.
#include <ctype.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/little_endian.h"
#include "tests/support/built_image.h"
#include "tests/support/case_names.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

// Central entries over shared bytes: a second entry at the first one's local
// header (the same record counted twice), or one whose local record lies
// inside the first entry's stored data.
Bytes OverlappingZip(bool sameHeader) {
    const Crafted inner{"b.txt", BytesOf("bee")};
    CraftedArchive a;
    a.entries = {{"a.txt", sameHeader ? BytesOf("aaa") : CraftLocalRecord(inner)},
                 sameHeader ? Crafted{"a.txt", BytesOf("aaa")} : inner};
    a.entries[1].sharedLocal = 0;
    a.entries[1].sharedLocalDelta =
        sameHeader ? 0 : (uint32_t)CraftLocalHeader(a.entries[0]).size();
    return Craft(a);
}

struct RefusalCase {
    const char* label;
    std::function<Bytes()> stub;
    std::function<Bytes()> zip;
    std::function<void(BuildOptions&)> options;
    const char* message; // a part of the message the user sees
};

std::function<Bytes()> StubWith(std::function<void(StubShape&)> bend) {
    return [bend] {
        StubShape shape;
        bend(shape);
        return MakeStub(shape);
    };
}

std::function<Bytes()> ZipWith(std::function<void(CraftedArchive&)> bend) {
    return [bend] {
        CraftedArchive a = TwoFiles();
        bend(a);
        return Craft(a);
    };
}

const auto kGoodStub = [] { return MakeStub(); };
const auto kGoodZip = [] { return Craft(TwoFiles()); };
const auto kNoOptions = [](BuildOptions&) {};

const RefusalCase kRefusals[] = {
    // The stub
    {"stub is text",
     [] {
         return BytesOf("just some text, not a program at all......"
                        "...........................................");
     },
     kGoodZip, kNoOptions, "not a Windows executable"},
    {"stub is MZ without PE",
     [] {
         Bytes b = MakeStub();
         b[kStubNt] = 'X';
         return b;
     },
     kGoodZip, kNoOptions, "not a PE executable"},
    {"stub is PE32+", StubWith([](StubShape& s) { s.magic = 0x20B; }), kGoodZip, kNoOptions,
     "64-bit"},
    {"stub is for amd64", StubWith([](StubShape& s) { s.machine = 0x8664; }), kGoodZip, kNoOptions,
     "machine 0x8664"},
    {"stub is a DLL", StubWith([](StubShape& s) { s.characteristics |= 0x2000; }), kGoodZip,
     kNoOptions, "not an executable program"},
    {"marker missing", StubWith([](StubShape& s) { s.markers = 0; }), kGoodZip, kNoOptions,
     "marker is missing"},
    {"marker twice", StubWith([](StubShape& s) { s.markers = 2; }), kGoodZip, kNoOptions,
     "more than once"},
    {"signed stub", StubWith([](StubShape& s) { s.certificateSize = 0x100; }), kGoodZip, kNoOptions,
     "code signature; build from the unsigned stub and sign the finished image instead "
     "(osslsigncode sign"},
    {"stub already built", StubWith([](StubShape& s) { s.completeMark = 0xFFFF; }), kGoodZip,
     kNoOptions, "already a finished"},
    {"data after the last section", StubWith([](StubShape& s) { s.overlay = BytesOf("PK"); }),
     kGoodZip, kNoOptions, "data after its last section"},
    // The archive
    {"archive is text", kGoodStub, [] { return BytesOf("not an archive, only words here"); },
     kNoOptions, "not a Zip archive"},
    {"archive is empty", kGoodStub, [] { return Bytes(); }, kNoOptions, "not a Zip archive"},
    {"archive cut short", kGoodStub,
     [] {
         Bytes z = Craft(TwoFiles());
         z.resize(z.size() - 10);
         return z;
     },
     kNoOptions, "truncated"},
    {"archive cut in its entries", kGoodStub,
     [] {
         // Only the central directory and the end record are left.
         Bytes z = Craft(TwoFiles());
         uint32_t centralSize = Le32(z.data() + z.size() - 22 + 12);
         return Bytes(z.end() - 22 - centralSize, z.end());
     },
     kNoOptions, "beyond the file"},
    {"Zip64 end locator", kGoodStub, ZipWith([](CraftedArchive& a) { a.zip64Locator = true; }),
     kNoOptions, "Zip64"},
    {"split archive", kGoodStub, ZipWith([](CraftedArchive& a) { a.disk = 1; }), kNoOptions,
     "split"},
    {"entry on another disk", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[1].diskStart = 1; }), kNoOptions, "split"},
    {"local name differs from central", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[1].localName = "sub/TWO.txt"; }), kNoOptions,
     "local header names 'sub/TWO.txt'"},
    {"no local header at the central offset", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.localOffsetDelta = 3; }), kNoOptions, "no local header"},
    {"descriptor disagrees", kGoodStub, ZipWith([](CraftedArchive& a) {
         a.entries[0].flags = 8;
         a.entries[0].descriptor = CraftedDescriptor::Signed16;
         a.entries[0].descriptorCrcDelta = 1;
     }),
     kNoOptions, "data descriptor is missing or disagrees"},
    {"local sizes disagree without a descriptor", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].zeroLocalSizes = true; }), kNoOptions,
     "disagree on CRC or sizes"},
    {"name of 201 bytes", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].name = std::string(201, 'n'); }), kNoOptions,
     "at most 200"},
    {"folder entry with content", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].name = a.entries[0].localName = "one\\"; }),
     kNoOptions, "folder with content"},
    // A Unicode path field decides the name the self-extractor uses: it may
    // not drop the name nor change a file into a folder or back.
    {"Unicode name makes a folder of a file", kGoodStub, ZipWith([](CraftedArchive& a) {
         a.entries[0].localExtra = UnicodePathField("one.txt", "one/");
     }),
     kNoOptions, "names 'one/', a folder, where the stored name is a file"},
    {"Unicode name makes a file of a folder", kGoodStub, ZipWith([](CraftedArchive& a) {
         a.entries[0] = {"one/", {}};
         a.entries[0].localExtra = UnicodePathField("one/", "one");
     }),
     kNoOptions, "names 'one', a file, where the stored name is a folder"},
    {"Unicode name over the name limit", kGoodStub, ZipWith([](CraftedArchive& a) {
         a.entries[0].localExtra = UnicodePathField("one.txt", std::string(201, 'u'));
     }),
     kNoOptions, "its Unicode path field gives a name of 201 bytes, over the 200"},
    {"empty Unicode name", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].localExtra = UnicodePathField("one.txt", ""); }),
     kNoOptions, "its Unicode path field holds an empty name"},
    {"name with a NUL byte", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].name = std::string("one\0.txt", 8); }),
     kNoOptions, "NUL byte"},
    {"data running into the next entry", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].sizeBeyondData = 4; }), kNoOptions, "overlaps"},
    {"data running into the central directory", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[1].sizeBeyondData = 4; }), kNoOptions,
     "runs into the central directory"},
    {"two entries over one local record", kGoodStub, [] { return OverlappingZip(true); },
     kNoOptions, "overlaps"},
    {"an entry inside another's data", kGoodStub, [] { return OverlappingZip(false); }, kNoOptions,
     "overlaps"},
    {"an end record in the comment that the image's padding completes", kGoodStub,
     ZipWith([](CraftedArchive& a) {
         a.comment = std::string("PK\5\6", 4) + std::string(16, '\0') + "\x64";
         a.comment += '\0';
     }),
     kNoOptions, "comment holds an end record signature"},
    // The options
    {"folder over 260", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.folder = std::string(261, 'f'); }, "--folder text has 261"},
    {"intro over 513", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.intro = std::string(514, 'i'); }, "--intro text has 514"},
    {"caption over 64", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.caption = std::string(65, 'c'); }, "--caption text has 65"},
    {"info over 511", kGoodStub, kGoodZip, [](BuildOptions& o) { o.info = std::string(512, 'n'); },
     "--info text has 512"},
    {"text block over 1256", kGoodStub, kGoodZip,
     [](BuildOptions& o) {
         o.folder = std::string(260, 'f');
         o.intro = std::string(513, 'i');
         o.info = std::string(511, 'n');
     },
     "holds at most 1256"},
    {"both intro button choices", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.introYesNo = o.introOkCancel = true; }, "exclude each other"},
    {"image beyond the offset limit", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.sizeLimit = 0x680; }, "too large"},
    // A folder's variables: every "%" opens or closes a name
    {"folder with a lone percent", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.folder = "C:\\100%"; }, "lone \"%\""},
    {"folder with an odd percent after a variable", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.folder = "%TEMP%\\50%off"; }, "lone \"%\""},
    {"folder with an empty variable name", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.folder = "C:\\a%%b"; }, "without a name"},
    {"folder with a variable name the stub cannot expand", kGoodStub, kGoodZip,
     [](BuildOptions& o) { o.folder = "%" + std::string(73, 'V') + "%\\x"; },
     "names a variable of 73 characters"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, NameTheProblem) {
    const RefusalCase& rc = GetParam();
    BuildOptions o;
    rc.options(o);
    try {
        BuildImage(rc.stub(), rc.zip(), o);
        ADD_FAILURE() << "built an image";
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.what()).find(rc.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, Refusals, ::testing::ValuesIn(kRefusals), LabelAsTestName());

// Archives from real tools that must be refused (their Zip64 archives are
// taken: zip64_test.cpp).
TEST(Builder, RefusesSplitArchivesFromRealTools) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
    Scratch s;
    MakeSampleFiles(s);
    struct {
        const char* command;
        const char* archive;
        const char* message;
    } cases[] = {
        {"head -c 200000 /dev/urandom > big.dat && zip -q -s 64k split.zip big.dat", "split.zip",
         "split"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(RunIn(s.Root(), c.command), 0);
        try {
            BuildImage(MakeStub(), ReadFile(s.Path(c.archive)), BuildOptions());
            ADD_FAILURE() << "built an image";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
