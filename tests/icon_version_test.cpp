// The pieces of the resources the builder writes: icons read from .ico files,
// the version information and the manifest's execution level.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/little_endian.h"
#include "tests/support/case_names.h"
#include "tests/support/synthetic_stub.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/icon_file.h"
#include "tools/capsel-sfx/pe/manifest_level.h"
#include "tools/capsel-sfx/pe/version_info.h"

namespace {

// A bitmap image of `width` pixels (the header only, with a few bytes of bits).
Bytes Bitmap(int32_t width, int32_t height) {
    // A 40 at offset 0 is the size of the info header the reader accepts; the older 12-byte header
    // is refused below. Width and height sit at 4 and 8, one plane and 32 bits per pixel at 12 and
    // 14. The 8 zero bytes after the header are all the pixel data, so the image is 48 bytes in
    // all.
    Bytes b(40 + 8, 0);
    Put32At(b, 0, 40);
    Put32At(b, 4, (uint32_t)width);
    Put32At(b, 8, (uint32_t)height);
    Put16At(b, 12, 1);
    Put16At(b, 14, 32);
    return b;
}

// The eight-byte PNG signature and then a chunk length of 13. These 12 bytes carry no width or
// height of their own, so the image can be told apart from a bitmap only by its first bytes.
Bytes Png() {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    return b;
}

// A .ico file of the images, directory entries as icotool writes them.
Bytes Icon(const std::vector<Bytes>& images, uint16_t type = 1) {
    // A 6-byte header (reserved 0, type, image count) and one 16-byte entry per image, with the
    // images appended in order. Type 2 lets a test write a cursor file instead.
    Bytes f(6 + 16 * images.size(), 0);
    Put16At(f, 2, type);
    Put16At(f, 4, (uint16_t)images.size());
    for (size_t i = 0; i < images.size(); i++) {
        size_t e = 6 + 16 * i;
        // The first three images get widths and heights of 16, 32 and 64. A fifth image would get
        // 256, which the cast stores as 0.
        f[e] = (uint8_t)(16 << i);
        f[e + 1] = (uint8_t)(16 << i);
        Put16At(f, e + 4, 1);
        Put16At(f, e + 6, 32);
        Put32At(f, e + 8, (uint32_t)images[i].size());
        // The offset is the file's size just before the image is appended, so the images follow
        // the directory back to back. With one 48-byte bitmap, the directory ends and the image
        // starts at 22, and the file is 70 bytes.
        Put32At(f, e + 12, (uint32_t)f.size());
        f.insert(f.end(), images[i].begin(), images[i].end());
    }
    return f;
}

TEST(IconFile, EverySizeReachesTheGroupWithItsId) {
    std::vector<Bytes> images = {Bitmap(16, 32), Bitmap(32, 64), Png()};
    std::vector<IconImage> read = ReadIconFile(Icon(images));
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(read[i].data, images[i]);
    // A group made with a first id of 1 numbers the images 1, 2 and 3. The PNG holds no width, so
    // the 64 expected for it can come only from its directory entry.
    std::vector<IconGroupEntry> group = ReadIconGroup(MakeIconGroup(read, 1));
    ASSERT_EQ(group.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(group[i].id, i + 1);
        EXPECT_EQ(group[i].width, 16u << i);
        EXPECT_EQ(group[i].bitCount, 32);
        EXPECT_EQ(group[i].size, images[i].size());
    }
}

// One refused file per row. label names the test instance, file builds the bytes when the test
// runs, and message is a piece of text the error must contain.
struct BadIcon {
    const char* label;
    std::function<Bytes()> file;
    const char* message;
};

class BadIconFile : public ::testing::TestWithParam<BadIcon> {};

TEST_P(BadIconFile, IsRefused) {
    // A file that reads without a ToolError fails the test. Any other exception is not caught here
    // and ends the test as a failure too.
    try {
        ReadIconFile(GetParam().file());
        FAIL() << "accepted";
    } catch (const ToolError& e) {
        // Only a substring is compared, so each row names just the word that tells its check
        // apart, such as "header" or "outside".
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

const BadIcon kBadIcons[] = {
    {"empty file", [] { return Bytes(); }, "header"},
    {"text", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n', '!'}; }, "header"},
    {"reserved not zero",
     [] {
         Bytes f = Icon({Bitmap(16, 32)});
         // Byte 0 is the low byte of the reserved field, which must be zero.
         f[0] = 1;
         return f;
     },
     "header"},
    {"a cursor", [] { return Icon({Bitmap(16, 32)}, 2); }, "header"},
    {"no image", [] { return Icon({}); }, "no image"},
    {"directory past the end",
     [] {
         Bytes f = Icon({Bitmap(16, 32)});
         // A count of 9 needs 6 + 16 * 9 = 150 bytes of directory, more than the 70-byte file
         // holds.
         Put16At(f, 4, 9);
         return f;
     },
     "directory"},
    {"image beyond the file",
     [] {
         Bytes f = Icon({Bitmap(16, 32)});
         // The first entry starts at 6 and its offset field lies at +12; it now points at 65536,
         // far past the file's end.
         Put32At(f, 6 + 12, 0x10000);
         return f;
     },
     "outside"},
    {"image running past the end",
     [] {
         Bytes f = Icon({Bitmap(16, 32)});
         // The 48 image bytes start at 22 and end at 70, the file's end. A size of 49 runs one
         // byte beyond it.
         Put32At(f, 6 + 8, 49);
         return f;
     },
     "outside"},
    {"empty image",
     [] {
         Bytes f = Icon({Bitmap(16, 32)});
         // A zero size is refused with the same word as an image that lies past the end.
         Put32At(f, 6 + 8, 0);
         return f;
     },
     "outside"},
    {"bitmap as high as wide", [] { return Icon({Bitmap(16, 16)}); }, "twice as high"},
    {"bitmap of no width", [] { return Icon({Bitmap(0, 0)}); }, "twice as high"},
    {"bitmap wider than 256", [] { return Icon({Bitmap(512, 1024)}); }, "twice as high"},
    {"old bitmap header",
     [] {
         // A header size of 12 is neither the 40-byte header nor a PNG.
         Bytes b = Bitmap(16, 32);
         Put32At(b, 0, 12);
         return Icon({b});
     },
     "neither"},
    {"neither bitmap nor PNG", [] { return Icon({Bytes(64, 'x')}); }, "neither"},
    {"second image bad",
     [] {
         // The second image is 8 zero bytes, and the message must name it as image 2, counting
         // from 1.
         return Icon({Bitmap(16, 32), Bytes(8, 0)});
     },
     "image 2"},
};

INSTANTIATE_TEST_SUITE_P(IconFile, BadIconFile, ::testing::ValuesIn(kBadIcons), LabelAsTestName());

TEST(VersionInfo, StringsAndNumbersReadBackAsWritten) {
    VersionInfo v;
    // 65535 is the largest part that fits the 16-bit fields.
    ParseVersionNumber("1.65535.0.7", v.fileVersion);
    ParseVersionNumber("2.0.0.0", v.productVersion);
    // The é takes two UTF-8 bytes and one UTF-16 unit, and the emoji takes four bytes and two
    // units, so the conversion must count both ways.
    v.strings = {{"CompanyName", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, // U+1F600: a surrogate pair
                 {"FileDescription", "Self-extracting archive"},
                 {"ProductName", "odd"}}; // odd lengths need padding
    Bytes r = MakeVersionResource(v);
    // The writer pads so that the whole resource is a multiple of 4 bytes long.
    EXPECT_EQ(r.size() % 4, 0u);
    // The first 16-bit field holds the resource's own length, which must equal the bytes written.
    EXPECT_EQ(Le16(r.data()), r.size());
    VersionInfo back = ReadVersionResource(r);
    EXPECT_EQ(std::vector<uint16_t>(back.fileVersion, back.fileVersion + 4),
              (std::vector<uint16_t>{1, 65535, 0, 7}));
    EXPECT_EQ(std::vector<uint16_t>(back.productVersion, back.productVersion + 4),
              (std::vector<uint16_t>{2, 0, 0, 0}));
    // Keys and values come back in the order they were written.
    EXPECT_EQ(back.strings, v.strings);
}

TEST(VersionInfo, VersionNumbersOutOfFormAreRefused) {
    // Only four decimal parts separated by dots are accepted. Missing, extra or empty parts, a
    // part above 65535, letters, signs and surrounding spaces are refused. So is 000001, whose
    // value fits but which is written with extra digits.
    for (const char* text : {"", "1", "1.2.3", "1.2.3.4.5", "1..2.3", "65536.0.0.0", "a.b.c.d",
                             "-1.0.0.0", "1.2.3.4 ", " 1.2.3.4", "1.2.3.000001", "+1.2.3.4"}) {
        uint16_t v[4];
        EXPECT_THROW(ParseVersionNumber(text, v), ToolError) << text;
    }
}

TEST(VersionInfo, TextsThatCannotBeStoredAreRefused) {
    // Each text and a word its error must contain: an inner NUL, a cut two-byte sequence, an
    // overlong NUL, an encoded surrogate, a byte that UTF-8 never uses, and one byte more than
    // kVersionStringLimit.
    const std::pair<std::string, const char*> cases[] = {
        {std::string("a\0b", 3), "NUL"},
        {"\xC3", "UTF-8"},
        {"\xC0\x80", "UTF-8"},     // overlong NUL
        {"\xED\xA0\x80", "UTF-8"}, // a surrogate
        {"\xFF", "UTF-8"},
        {std::string(kVersionStringLimit + 1, 'x'), "at most"},
    };
    for (const auto& [text, message] : cases) {
        try {
            CheckVersionText("--product", text);
            ADD_FAILURE() << "accepted: " << text.substr(0, 20);
        } catch (const ToolError& e) {
            std::string what = e.what();
            // The error names the option the text came from, here --product.
            EXPECT_NE(what.find("--product"), std::string::npos) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
        }
    }
    // Exactly kVersionStringLimit bytes is still accepted, so the limit includes its own value.
    CheckVersionText("--product", std::string(kVersionStringLimit, 'x'));
}

TEST(VersionInfo, DamagedResourcesAreRefused) {
    VersionInfo v;
    v.strings = {{"ProductName", "p"}};
    // One well-formed resource that every damage below starts from.
    const Bytes good = MakeVersionResource(v);
    // The offsets follow the resource's layout: its length at 0, the value length at 2, the fixed
    // info's signature at 40, and 52 bytes of fixed info ending at 92, where the first child's
    // length lies.
    const std::function<void(Bytes&)> damage[] = {
        [](Bytes& r) { r.resize(4); },
        [](Bytes& r) { Put16At(r, 0, (uint16_t)(r.size() + 4)); }, // longer than the resource
        [](Bytes& r) { Put16At(r, 0, 3); },                        // shorter than its header
        [](Bytes& r) { Put16At(r, 2, 40); },                       // no room for the fixed info
        [](Bytes& r) { r[40] ^= 1; },                              // signature
        [](Bytes& r) { Put16At(r, 92, 0xFFF0); },                  // a child past its parent
    };
    for (const auto& d : damage) {
        // Each damage gets a fresh copy, so each check sees only its own change.
        Bytes r = good;
        d(r);
        EXPECT_THROW(ReadVersionResource(r), ToolError);
    }
}

TEST(ManifestLevel, ElevateChangesTheOneAttribute) {
    // The element has spaces around its = and single quotes. A second element carries a level
    // attribute of its own.
    const std::string m = "<assembly><requestedExecutionLevel uiAccess='false'\n"
                          "   level = 'asInvoker'/><x level=\"asInvoker\"/></assembly>";
    EXPECT_EQ(RequestedLevel(m), "asInvoker");
    // Only the value of the requestedExecutionLevel element's level changes. Its spacing, its
    // quote style and the other element's level stay as they were.
    std::string elevated = ElevatedManifest(m);
    EXPECT_EQ(elevated, "<assembly><requestedExecutionLevel uiAccess='false'\n"
                        "   level = 'requireAdministrator'/><x level=\"asInvoker\"/></assembly>");
    EXPECT_EQ(RequestedLevel(elevated), "requireAdministrator");
}

// The level is read by an XML parser: what a comment, CDATA or an attribute
// value holds is no element, a namespace prefix is, and a manifest that does
// not parse (Windows would not start the program) is refused.
TEST(ManifestLevel, IsReadByAnXmlParser) {
    // The two namespaces the element lives in; end closes both of the elements opened here.
    const std::string trust = "<assembly xmlns='urn:schemas-microsoft-com:asm.v1'>"
                              "<trustInfo xmlns='urn:schemas-microsoft-com:asm.v3'>";
    const std::string end = "</trustInfo></assembly>";
    // An empty level means the manifest parses but names no level. A null level means the manifest
    // is refused.
    const struct {
        const char* label;
        std::string manifest;
        const char* level; // nullptr: refused
    } cases[] = {
        {"plain", trust + "<requestedExecutionLevel level='asInvoker'/>" + end, "asInvoker"},
        {"an earlier one in a comment",
         trust +
             "<!-- <requestedExecutionLevel level=\"asInvoker\"/> -->"
             "<requestedExecutionLevel level=\"requireAdministrator\"/>" +
             end,
         "requireAdministrator"},
        {"an earlier one in CDATA",
         trust +
             "<x><![CDATA[<requestedExecutionLevel level='asInvoker'/>]]></x>"
             "<requestedExecutionLevel level='highestAvailable'/>" +
             end,
         "highestAvailable"},
        {"level= inside another attribute's value",
         trust +
             "<requestedExecutionLevel uiAccess=\" level='asInvoker'\" "
             "level='requireAdministrator'/>" +
             end,
         "requireAdministrator"},
        {"a namespace prefix",
         "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' "
         "xmlns:v3='urn:schemas-microsoft-com:asm.v3'><v3:trustInfo>"
         "<v3:requestedExecutionLevel level='requireAdministrator'/></v3:trustInfo></assembly>",
         "requireAdministrator"},
        {"an entity in the value", trust + "<requestedExecutionLevel level='as&#73;nvoker'/>" + end,
         "asInvoker"},
        {"no element", "<assembly/>", ""},
        {"an element without a level", trust + "<requestedExecutionLevel/>" + end, ""},
        {"only in a comment", "<assembly><!-- <requestedExecutionLevel level='x'/> --></assembly>",
         ""},
        {"unclosed element", trust + "<requestedExecutionLevel level='asInvoker'>" + end, nullptr},
        {"unquoted value", trust + "<requestedExecutionLevel level=asInvoker/>" + end, nullptr},
        {"cut short", trust + "<requestedExecutionLevel level='asInvoker'/>", nullptr},
        {"empty", "", nullptr},
        {"two elements",
         trust +
             "<requestedExecutionLevel level='asInvoker'/>"
             "<requestedExecutionLevel level='requireAdministrator'/>" +
             end,
         nullptr},
        {"a document type",
         "<!DOCTYPE assembly [<!ENTITY l 'asInvoker'>]>" + trust +
             "<requestedExecutionLevel level='&l;'/>" + end,
         nullptr},
    };
    // A null level expects a ToolError. The character reference &#73; is resolved before the value
    // is compared, while a document type declaration is refused even though its entity would give
    // asInvoker.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.level) {
            EXPECT_EQ(RequestedLevel(c.manifest), c.level);
        } else {
            EXPECT_THROW(RequestedLevel(c.manifest), ToolError);
        }
    }
    // --elevate changes the element, not the comment in front of it.
    const std::string commented = trust +
                                  "<!-- <requestedExecutionLevel level='asInvoker'/> -->"
                                  "<requestedExecutionLevel level='asInvoker'/>" +
                                  end;
    EXPECT_EQ(ElevatedManifest(commented),
              trust +
                  "<!-- <requestedExecutionLevel level='asInvoker'/> -->"
                  "<requestedExecutionLevel level='requireAdministrator'/>" +
                  end);
}

TEST(ManifestLevel, ElevateRefusesManifestsWithoutAsInvoker) {
    // Elevation needs an element whose level is exactly asInvoker. Each of these is refused: empty
    // text, no element, no level attribute, another level, a look-alike attribute name, a level on
    // another element, and a value left unterminated.
    for (const char* m : {"", "<assembly/>", "<requestedExecutionLevel uiAccess=\"false\"/>",
                          "<requestedExecutionLevel level=\"highestAvailable\"/>",
                          "<requestedExecutionLevel xlevel=\"asInvoker\"/>",
                          "<requestedExecutionLevel/><x level=\"asInvoker\"/>",
                          "<requestedExecutionLevel level=\"asInvoker"}) {
        EXPECT_THROW(ElevatedManifest(m), ToolError) << m;
    }
}

} // namespace
