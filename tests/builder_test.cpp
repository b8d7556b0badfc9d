// The image builder: archives made by real Zip tools and crafted ones turned
// into images over a small stub made here (and over the cross-built stub when
// there is one); what the image must look like afterwards; and every refusal.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "image/stub_crc.h"
#include "tests/support/engine_harness.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/commands.h"
#include "tools/capsel-sfx/file_io.h"
#include "tools/capsel-sfx/image_builder.h"
#include "tools/capsel-sfx/image_reader.h"
#include "tools/capsel-sfx/pe_image.h"
#include "tools/capsel-sfx/tool_error.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Files, folders and external tools

// The builder reads and writes files; this runs it over bytes held here.
struct BuiltImage {
    Bytes bytes;
    SfxConfig config{};
    uint32_t recordOffset = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> marked; // names marked as UTF-8
};

BuiltImage BuildImage(const Bytes& stub, const Bytes& zip, const BuildOptions& options) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), stub);
    WriteFile(s.Path("in.zip"), zip);
    InputFile stubFile(s.Path("stub.exe")), zipFile(s.Path("in.zip"));
    ImageBuilder builder(stubFile, zipFile, options);
    {
        OutputFile out(s.Path("image.exe"));
        builder.Write(out);
        out.Close();
    }
    return {ReadFile(s.Path("image.exe")), builder.Config(), builder.RecordOffset(),
            builder.Warnings(), builder.MarkedNames()};
}

// Runs a shell command in `folder`; the command's exit status.
int RunIn(const std::string& folder, const std::string& command) {
    int status = system(("cd '" + folder + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The cross-built stub, when there is one: $CAPSEL_STUB, else the win32 build
// tree under the source folder.
std::string RealStubPath() {
    const char* env = getenv("CAPSEL_STUB");
    std::string path =
        env && *env ? env : std::string(CAPSEL_SOURCE_DIR) + "/build/win32/capsel-stub.exe";
    return fs::exists(path) ? path : "";
}

uint64_t AlignUp(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// ---------------------------------------------------------------------------
// Crafted archives with every knob a refusal needs.

enum class Descriptor { None, Signed16, Unsigned12, Signed24 };

struct Crafted {
    std::string name;
    Bytes data;
    std::string localName; // empty: the same as name
    uint16_t method = 0;
    uint16_t flags = 0;
    Descriptor descriptor = Descriptor::None;
    bool zeroLocalSizes = false;   // local CRC and sizes 0 (with bit 3)
    uint64_t uncompressed = ~0ull; // ~0: data.size()
    uint32_t centralExtraId = 0;   // non-zero: one extra field with this id
    uint16_t diskStart = 0;
    uint32_t descriptorCrcDelta = 0; // a descriptor that disagrees
    uint32_t sizeBeyondData = 0;     // both headers claim this many bytes more
    uint16_t madeBy = 0x031E;        // version made by: Unix, 3.0
    uint32_t external = 0x81A40000;  // a regular file, rw-r--r--
    Bytes localExtra;
};

struct CraftedArchive {
    std::vector<Crafted> entries;
    Bytes prefix; // bytes in front that the offsets do not count
    bool offsetsCountPrefix = false;
    Bytes gap; // junk after every entry's data
    bool reverseCentral = false;
    std::string comment;
    uint16_t disk = 0; // end record: this disk and the central's disk
    bool zip64Locator = false;
    uint32_t localOffsetDelta = 0;
    uint32_t centralOffsetDelta = 0;
};

Bytes Craft(const CraftedArchive& a) {
    Bytes out = a.prefix;
    uint32_t base = a.offsetsCountPrefix ? 0 : (uint32_t)a.prefix.size();
    struct Placed {
        const Crafted* e;
        uint32_t offset;
        uint32_t crc;
        uint32_t usize;
    };
    std::vector<Placed> placed;
    for (const Crafted& e : a.entries) {
        uint32_t crc = Crc32Of(e.data);
        uint32_t usize =
            e.uncompressed == ~0ull ? (uint32_t)e.data.size() : (uint32_t)e.uncompressed;
        placed.push_back({&e, (uint32_t)out.size() - base, crc, usize});
        std::string localName = e.localName.empty() ? e.name : e.localName;
        out.insert(out.end(), {'P', 'K', 3, 4});
        PutLe16(out, 20);
        PutLe16(out, e.flags);
        PutLe16(out, e.method);
        PutLe16(out, 0x6B4F);
        PutLe16(out, 0x2CEF);
        PutLe32(out, e.zeroLocalSizes ? 0 : crc);
        PutLe32(out, e.zeroLocalSizes ? 0 : (uint32_t)e.data.size() + e.sizeBeyondData);
        PutLe32(out, e.zeroLocalSizes ? 0 : usize);
        PutLe16(out, (uint16_t)localName.size());
        PutLe16(out, (uint16_t)e.localExtra.size());
        out.insert(out.end(), localName.begin(), localName.end());
        out.insert(out.end(), e.localExtra.begin(), e.localExtra.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        uint32_t dcrc = crc + e.descriptorCrcDelta;
        switch (e.descriptor) {
        case Descriptor::None:
            break;
        case Descriptor::Signed16:
            out.insert(out.end(), {'P', 'K', 7, 8});
            [[fallthrough]];
        case Descriptor::Unsigned12:
            PutLe32(out, dcrc);
            PutLe32(out, (uint32_t)e.data.size());
            PutLe32(out, usize);
            break;
        case Descriptor::Signed24:
            out.insert(out.end(), {'P', 'K', 7, 8});
            PutLe32(out, dcrc);
            PutLe32(out, (uint32_t)e.data.size());
            PutLe32(out, 0);
            PutLe32(out, usize);
            PutLe32(out, 0);
            break;
        }
        out.insert(out.end(), a.gap.begin(), a.gap.end());
    }
    if (a.reverseCentral) std::reverse(placed.begin(), placed.end());
    uint32_t centralOffset = (uint32_t)out.size() - base;
    size_t centralStart = out.size();
    for (const Placed& p : placed) {
        const Crafted& e = *p.e;
        Bytes extra;
        if (e.centralExtraId) {
            PutLe16(extra, (uint16_t)e.centralExtraId);
            PutLe16(extra, 8);
            PutLe32(extra, 0);
            PutLe32(extra, 0);
        }
        out.insert(out.end(), {'P', 'K', 1, 2});
        PutLe16(out, e.madeBy);
        PutLe16(out, 20);
        PutLe16(out, e.flags);
        PutLe16(out, e.method);
        PutLe16(out, 0x6B4F);
        PutLe16(out, 0x2CEF);
        PutLe32(out, p.crc);
        PutLe32(out, (uint32_t)e.data.size() + e.sizeBeyondData);
        PutLe32(out, p.usize);
        PutLe16(out, (uint16_t)e.name.size());
        PutLe16(out, (uint16_t)extra.size());
        PutLe16(out, 0);
        PutLe16(out, e.diskStart);
        PutLe16(out, 0);
        PutLe32(out, e.external);
        PutLe32(out, p.offset + a.localOffsetDelta);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), extra.begin(), extra.end());
    }
    uint32_t centralSize = (uint32_t)(out.size() - centralStart);
    if (a.zip64Locator) {
        out.insert(out.end(), {'P', 'K', 6, 7});
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 1);
    }
    out.insert(out.end(), {'P', 'K', 5, 6});
    PutLe16(out, a.disk);
    PutLe16(out, a.disk);
    PutLe16(out, (uint16_t)a.entries.size());
    PutLe16(out, (uint16_t)a.entries.size());
    PutLe32(out, centralSize);
    PutLe32(out, centralOffset + a.centralOffsetDelta);
    PutLe16(out, (uint16_t)a.comment.size());
    out.insert(out.end(), a.comment.begin(), a.comment.end());
    return out;
}

CraftedArchive TwoFiles() {
    CraftedArchive a;
    a.entries = {{"one.txt", BytesOf("first file\n")}, {"sub/two.txt", BytesOf("second\n")}};
    return a;
}

// Central entries over shared bytes: a second entry at the first one's local
// header (the same record counted twice), or one whose local record lies
// inside the first entry's stored data.
Bytes OverlappingZip(bool sameHeader) {
    auto local = [](Bytes& out, const std::string& name, const Bytes& data) {
        out.insert(out.end(), {'P', 'K', 3, 4});
        PutLe16(out, 20);
        PutLe16(out, 0);
        PutLe16(out, 0);
        PutLe32(out, 0);
        PutLe32(out, Crc32Of(data));
        PutLe32(out, (uint32_t)data.size());
        PutLe32(out, (uint32_t)data.size());
        PutLe16(out, (uint16_t)name.size());
        PutLe16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
    };
    auto central = [](Bytes& out, const std::string& name, const Bytes& data, uint32_t offset) {
        out.insert(out.end(), {'P', 'K', 1, 2});
        PutLe16(out, 0x031E);
        PutLe16(out, 20);
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, Crc32Of(data));
        PutLe32(out, (uint32_t)data.size());
        PutLe32(out, (uint32_t)data.size());
        PutLe16(out, (uint16_t)name.size());
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 0x81A40000);
        PutLe32(out, offset);
        out.insert(out.end(), name.begin(), name.end());
    };
    Bytes inner;
    local(inner, "b.txt", BytesOf("bee"));
    Bytes outerData = sameHeader ? BytesOf("aaa") : inner;
    Bytes out;
    local(out, "a.txt", outerData);
    uint32_t centralOffset = (uint32_t)out.size();
    central(out, "a.txt", outerData, 0);
    if (sameHeader)
        central(out, "a.txt", outerData, 0);
    else
        central(out, "b.txt", BytesOf("bee"), 30 + 5);
    uint32_t centralSize = (uint32_t)out.size() - centralOffset;
    out.insert(out.end(), {'P', 'K', 5, 6});
    PutLe32(out, 0);
    PutLe16(out, 2);
    PutLe16(out, 2);
    PutLe32(out, centralSize);
    PutLe32(out, centralOffset);
    PutLe16(out, 0);
    return out;
}

// ---------------------------------------------------------------------------
// What every image must look like, checked by reading its bytes here rather
// than through the builder's own readers.

struct CentralView {
    std::string name;
    uint16_t flags;
    uint32_t crc, compressed, uncompressed, localOffset;
};

struct ImageView {
    std::vector<CentralView> central;
    std::string comment;
    std::vector<Bytes> data; // each entry's stored bytes, in central order
};

// Checks the PE headers, the record, the layout of the last section and the
// archive as the stub walks it; fills `view` with what the archive holds.
void ExpectWellFormedImage(const Bytes& image, const Bytes& stub, ImageView* view = nullptr) {
    Scratch scratch;
    WriteFile(scratch.Path("image.exe"), image);
    ImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadImageInfo(scratch.Path("image.exe"), &info, &error)) << error;
    EXPECT_TRUE(info.Complete());
    EXPECT_TRUE(info.stubCrcOk);
    EXPECT_TRUE(info.endRecordOk);
    EXPECT_TRUE(info.entryPointOk);
    EXPECT_TRUE(info.textBlockOk);
    // The record's fields, unpacked so that the checks can bind to them.
    const struct {
        uint32_t stubCrc, zipStart, textBlockOffset, endRecordOffset, totalUncompressed, flags,
            entryPoint;
        uint16_t completeMark;
    } c = {info.config.stubCrc,         info.config.zipStart,          info.config.textBlockOffset,
           info.config.endRecordOffset, info.config.totalUncompressed, info.config.flags,
           info.config.entryPoint,      info.config.completeMark};
    EXPECT_NE(c.stubCrc, 0u);
    EXPECT_EQ(c.completeMark, 0xFFFF);
    EXPECT_EQ(FindMarker(stub.data(), (uint32_t)stub.size()), info.markerOffset);

    // PE: one section more, the last one holding text block and archive.
    uint32_t nt = Le32(image.data() + 60), oh = nt + 24;
    uint16_t sections = Le16(image.data() + nt + 6);
    uint16_t stubSections = Le16(stub.data() + Le32(stub.data() + 60) + 6);
    ASSERT_EQ(sections, stubSections + 1);
    uint32_t fileAlignment = Le32(image.data() + oh + 36);
    uint32_t sectionAlignment = Le32(image.data() + oh + 32);
    EXPECT_EQ(Le32(image.data() + oh + 16), c.entryPoint);
    EXPECT_EQ(c.entryPoint, Le32(stub.data() + Le32(stub.data() + 60) + 24 + 16));
    const uint8_t* last = image.data() + oh + 224 + 40 * (sections - 1);
    const uint8_t* before = last - 40;
    EXPECT_EQ(std::string((const char*)last, 4), ".sfx");
    uint32_t vsize = Le32(last + 8), va = Le32(last + 12), rawSize = Le32(last + 16),
             rawPointer = Le32(last + 20);
    EXPECT_EQ(Le32(last + 36), 0x40000040u); // initialised data, readable
    EXPECT_EQ(rawPointer, c.textBlockOffset);
    EXPECT_EQ(rawPointer, AlignUp(Le32(before + 20) + Le32(before + 16), fileAlignment));
    EXPECT_EQ(rawPointer % fileAlignment, 0u);
    EXPECT_EQ(rawSize % fileAlignment, 0u);
    EXPECT_EQ(image.size(), (size_t)rawPointer + rawSize);
    EXPECT_EQ(va % sectionAlignment, 0u);
    EXPECT_GE(va, Le32(before + 12) + std::max(Le32(before + 8), Le32(before + 16)));
    EXPECT_EQ(Le32(image.data() + oh + 56), AlignUp((uint64_t)va + vsize, sectionAlignment));
    EXPECT_EQ(Le32(image.data() + oh + 8),
              Le32(stub.data() + Le32(stub.data() + 60) + 24 + 8) + rawSize);

    // Text block then archive; end record then zeros to the end of the file.
    ASSERT_LT(c.textBlockOffset, c.zipStart);
    ASSERT_LE((uint64_t)c.endRecordOffset + 22, image.size());
    const uint8_t* end = image.data() + c.endRecordOffset;
    ASSERT_EQ(memcmp(end, "PK\x05\x06", 4), 0);
    uint32_t archiveEnd = c.endRecordOffset + 22 + Le16(end + 20);
    EXPECT_EQ(vsize, archiveEnd - c.textBlockOffset);
    for (size_t i = archiveEnd; i < image.size(); i++)
        ASSERT_EQ(image[i], 0) << "at " << i;
    EXPECT_EQ(Le16(end + 4), 0);
    EXPECT_EQ(Le16(end + 6), 0);
    uint16_t count = Le16(end + 10);
    uint32_t centralSize = Le32(end + 12), centralOffset = Le32(end + 16);
    EXPECT_EQ(centralOffset + centralSize, c.endRecordOffset);

    ImageView local;
    local.comment.assign((const char*)end + 22, Le16(end + 20));
    uint64_t total = 0;
    for (uint32_t at = centralOffset, i = 0; i < count; i++) {
        const uint8_t* h = image.data() + at;
        ASSERT_EQ(memcmp(h, "PK\x01\x02", 4), 0);
        CentralView e{std::string((const char*)h + 46, Le16(h + 28)),
                      Le16(h + 8),
                      Le32(h + 16),
                      Le32(h + 20),
                      Le32(h + 24),
                      Le32(h + 42)};
        total += e.uncompressed;
        local.central.push_back(e);
        at += 46 + Le16(h + 28) + Le16(h + 30) + Le16(h + 32);
    }
    EXPECT_EQ(c.totalUncompressed, total);

    // The walk the stub makes: local headers back to back from zipStart, in
    // central order, each with its central CRC and sizes, and a signed
    // 16-byte descriptor after the data of every entry with flag bit 3.
    uint32_t at = c.zipStart;
    bool anyEncrypted = false;
    for (const CentralView& e : local.central) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(at, e.localOffset);
        const uint8_t* h = image.data() + at;
        ASSERT_EQ(memcmp(h, "PK\x03\x04", 4), 0);
        uint16_t flags = Le16(h + 6);
        anyEncrypted |= (flags & 1) != 0;
        EXPECT_EQ(Le32(h + 14), e.crc);
        EXPECT_EQ(Le32(h + 18), e.compressed);
        EXPECT_EQ(Le32(h + 22), e.uncompressed);
        EXPECT_EQ(std::string((const char*)h + 30, Le16(h + 26)), e.name);
        uint32_t dataAt = at + 30 + Le16(h + 26) + Le16(h + 28);
        local.data.emplace_back(image.begin() + dataAt, image.begin() + dataAt + e.compressed);
        at = dataAt + e.compressed;
        if (flags & 8) {
            const uint8_t* d = image.data() + at;
            EXPECT_EQ(memcmp(d, "PK\x07\x08", 4), 0);
            EXPECT_EQ(Le32(d + 4), e.crc);
            EXPECT_EQ(Le32(d + 8), e.compressed);
            EXPECT_EQ(Le32(d + 12), e.uncompressed);
            at += 16;
        }
    }
    EXPECT_EQ(at, centralOffset);
    EXPECT_EQ((c.flags & PasswordProtected) != 0, anyEncrypted);
    if (view) *view = local;
}

// ---------------------------------------------------------------------------
// Archives from real tools

struct ToolCase {
    const char* label;
    const char* tool;
    const char* command;   // run in a folder holding the sample files; writes in.zip
    const char* password;  // "" when not encrypted
    bool inputDescriptors; // the tool writes data descriptors here
};

const ToolCase kToolCases[] = {
    {"zip", "zip", "zip -q -r in.zip a.txt d bin.dat", "", false},
    {"zip to a pipe", "zip", "zip -q -r - a.txt d bin.dat | cat > in.zip", "", true},
    {"zip reading stdin to a pipe", "zip", "zip -q -fz- - - < a.txt | cat > in.zip", "", true},
    {"zip stored", "zip", "zip -q -0 -r in.zip a.txt d", "", false},
    // Encrypting, zip always writes descriptors (the check byte comes from the time).
    {"zip encrypted", "zip", "zip -q -P secret -r in.zip a.txt d bin.dat", "secret", true},
    {"zip encrypted to a pipe", "zip", "zip -q -P secret -r - a.txt d | cat > in.zip", "secret",
     true},
    {"7z", "7z", "7z a -tzip -bd -bso0 in.zip a.txt d bin.dat", "", false},
    {"7z stored", "7z", "7z a -tzip -mx0 -bd -bso0 in.zip a.txt d", "", false},
    {"7z encrypted", "7z", "7z a -tzip -psecret -bd -bso0 in.zip a.txt d", "secret", false},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf in.zip a.txt d bin.dat", "", true},
    {"bsdtar to a pipe", "bsdtar", "bsdtar --format zip -cf - a.txt d | cat > in.zip", "", true},
    {"python zipfile to a pipe", "python3",
     "python3 -c \"import sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    z.write('a.txt'); z.write('d/b.txt'); z.writestr('d/e/', b'')\n"
     "    z.write('bin.dat', compress_type=zipfile.ZIP_STORED)\n"
     "    with z.open('streamed.txt', 'w') as f: f.write(open('a.txt', 'rb').read())\n"
     "\" | cat > in.zip",
     "", true},
    {"python zipfile seekable", "python3",
     "python3 -c \"import zipfile\n"
     "with zipfile.ZipFile('in.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
     "    z.write('a.txt'); z.write('d/b.txt'); z.comment = b'made by a test'\n"
     "\"",
     "", false},
};

void MakeSampleFiles(const Scratch& s) {
    std::string text;
    for (int i = 0; i < 60; i++)
        text += "line " + std::to_string(i) + " of a.txt\n";
    WriteFile(s.Path("a.txt"), BytesOf(text));
    WriteFile(s.Path("d/b.txt"), BytesOf("bee\n"));
    fs::create_directories(s.Path("d/e"));
    Bytes noise(3000);
    uint32_t x = 12345;
    for (uint8_t& b : noise)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(s.Path("bin.dat"), noise);
}

bool AnyDescriptor(const Bytes& zip) {
    for (size_t i = 0; i + 30 <= zip.size(); i++)
        if (!memcmp(zip.data() + i, "PK\x03\x04", 4) && (Le16(zip.data() + i + 6) & 8)) return true;
    return false;
}

// Python's zipfile extracts every file of the image and compares it with the
// sample file of the same name (the stdin entry "-" holds a.txt).
const char kCompareScript[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "pw = sys.argv[2].encode() or None\n"
    "for i in z.infolist():\n"
    "    if i.is_dir(): continue\n"
    "    want = open('a.txt' if i.filename in ('-', 'streamed.txt') else i.filename, 'rb').read()\n"
    "    got = z.read(i, pwd=pw)\n"
    "    if got != want: sys.exit('content differs: ' + i.filename)\n";

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.label;
}

class ToolArchives : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArchives, BecomeImagesThatToolsAndTheStubWalkCanRead) {
    const ToolCase& tc = GetParam();
    if (!HaveTool(tc.tool)) GTEST_SKIP() << tc.tool << " is not installed (scripts/install-deps)";
    Scratch s;
    MakeSampleFiles(s);
    ASSERT_EQ(RunIn(s.Root(), std::string(tc.command) + " 2>/dev/null"), 0) << tc.command;
    Bytes zip = ReadFile(s.Path("in.zip"));
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(AnyDescriptor(zip), tc.inputDescriptors) << "the tool no longer writes as assumed";

    std::vector<Bytes> stubs = {MakeStub()};
    std::string real = RealStubPath();
    if (!real.empty()) stubs.push_back(ReadFile(real));
    for (const Bytes& stub : stubs) {
        SCOPED_TRACE(stubs.size() > 1 && &stub == &stubs[1] ? "real stub" : "synthetic stub");
        BuildOptions o;
        o.folder = "C:\\Program Files\\Sample";
        o.caption = "Sample";
        o.captionGiven = true;
        BuiltImage built = BuildImage(stub, zip, o);
        ImageView view;
        ExpectWellFormedImage(built.bytes, stub, &view);
        EXPECT_EQ((built.config.flags & PasswordProtected) != 0, *tc.password != 0);
        EXPECT_TRUE(built.warnings.empty());

        WriteFile(s.Path("image.exe"), built.bytes);
        if (HaveTool("unzip")) {
            // unzip warns (status 1) about offsets that do not count the stub.
            std::string pw = *tc.password ? std::string(" -P ") + tc.password : "";
            EXPECT_EQ(RunIn(s.Root(), "unzip -tqq" + pw + " image.exe"), 0);
        }
        if (HaveTool("python3")) {
            WriteFile(s.Path("compare.py"), BytesOf(kCompareScript));
            EXPECT_EQ(
                RunIn(s.Root(), std::string("python3 compare.py image.exe '") + tc.password + "'"),
                0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, ToolArchives, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Crafted archives that build

struct CraftCase {
    const char* label;
    std::function<CraftedArchive()> make;
};

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

const CraftCase kCraftCases[] = {
    {"plain stored entries", [] { return TwoFiles(); }},
    {"signed 16-byte descriptors",
     [] {
         CraftedArchive a = TwoFiles();
         for (Crafted& e : a.entries)
             e.flags = 8, e.descriptor = Descriptor::Signed16;
         return a;
     }},
    {"unsigned 12-byte descriptors and zero local sizes",
     [] {
         CraftedArchive a = TwoFiles();
         for (Crafted& e : a.entries)
             e.flags = 8, e.descriptor = Descriptor::Unsigned12, e.zeroLocalSizes = true;
         return a;
     }},
    {"folder with a two-byte empty deflate stream and a descriptor",
     [] {
         CraftedArchive a;
         a.entries = {{"dir/", Bytes{3, 0}}, {"dir/x", BytesOf("x")}};
         a.entries[0].method = 8;
         a.entries[0].uncompressed = 0;
         a.entries[0].flags = 8;
         a.entries[0].descriptor = Descriptor::Signed16;
         return a;
     }},
    {"data prepended after the archive was made",
     [] {
         CraftedArchive a = TwoFiles();
         a.prefix = BytesOf("#!/bin/sh\nexit 0\n");
         return a;
     }},
    {"offsets that already count a prefix",
     [] {
         CraftedArchive a = TwoFiles();
         a.prefix = Zeros(100);
         a.offsetsCountPrefix = true;
         return a;
     }},
    {"junk between entries",
     [] {
         CraftedArchive a = TwoFiles();
         a.gap = BytesOf("JUNK");
         return a;
     }},
    {"central order unlike file order",
     [] {
         CraftedArchive a = TwoFiles();
         a.entries.push_back({"three", BytesOf("3")});
         a.reverseCentral = true;
         return a;
     }},
    {"archive comment",
     [] {
         CraftedArchive a = TwoFiles();
         a.comment = "kept as it is";
         return a;
     }},
    {"no entries", [] { return CraftedArchive(); }},
    {"name of 200 bytes",
     [] {
         CraftedArchive a;
         a.entries = {{std::string(200, 'n'), BytesOf("long")}};
         return a;
     }},
};

void PrintTo(const CraftCase& c, std::ostream* os) {
    *os << c.label;
}

class CraftedArchives : public ::testing::TestWithParam<CraftCase> {};

TEST_P(CraftedArchives, BuildInNormalForm) {
    CraftedArchive a = GetParam().make();
    Bytes zip = Craft(a);
    Bytes stub = MakeStub();
    BuiltImage built = BuildImage(stub, zip, BuildOptions());
    ImageView view;
    ExpectWellFormedImage(built.bytes, stub, &view);
    EXPECT_EQ(view.comment, a.comment);

    // Entries in central order, each with its data unchanged.
    std::vector<const Crafted*> order;
    for (const Crafted& e : a.entries)
        order.push_back(&e);
    if (a.reverseCentral) std::reverse(order.begin(), order.end());
    ASSERT_EQ(view.central.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(view.central[i].name, order[i]->name);
        EXPECT_EQ(view.central[i].flags, order[i]->flags);
        EXPECT_EQ(view.data[i], order[i]->data);
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, CraftedArchives, ::testing::ValuesIn(kCraftCases),
                         [](const ::testing::TestParamInfo<CraftCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// The descriptor kept by MakeZip (the shared test archive maker) as well.
TEST(Builder, SharedMakerArchiveWithDescriptorsBuilds) {
    TestEntry e{"a.txt", BytesOf("alpha")};
    e.flags = 8;
    e.writeDescriptor = true;
    Bytes stub = MakeStub();
    BuiltImage built = BuildImage(stub, MakeZip({e, {"b.txt", BytesOf("beta")}}), BuildOptions());
    ExpectWellFormedImage(built.bytes, stub);
}

// ---------------------------------------------------------------------------
// Options: text block and flags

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

// ---------------------------------------------------------------------------
// Integrity: what the stub CRC covers and what it leaves out

TEST(Builder, StubCrcCoversTextBlockAndRecordButNotThePeHeadersWhenAsked) {
    Bytes stub = MakeStub();
    struct Change {
        const char* label;
        bool skipHeaders;
        std::function<size_t(const SfxConfig&, uint32_t nt)> offset;
        bool crcSurvives;
    } changes[] = {
        {"text block byte", true, [](const SfxConfig& c, uint32_t) { return c.textBlockOffset; },
         false},
        {"record's flags", true,
         [](const SfxConfig&, uint32_t) { return (size_t)kStubRecord + 28; }, false},
        {"PE checksum, headers skipped", true,
         [](const SfxConfig&, uint32_t nt) { return (size_t)nt + 24 + 64; }, true},
        {"DOS stub byte, headers skipped", true, [](const SfxConfig&, uint32_t) { return 0x50; },
         true},
        {"DOS stub byte, headers covered", false, [](const SfxConfig&, uint32_t) { return 0x50; },
         false},
        {"archive byte", false, [](const SfxConfig& c, uint32_t) { return c.zipStart + 30; }, true},
    };
    for (const Change& ch : changes) {
        SCOPED_TRACE(ch.label);
        BuildOptions o;
        o.folder = "C:\\x";
        o.crcSkipsPeHeaders = ch.skipHeaders;
        BuiltImage built = BuildImage(stub, Craft(TwoFiles()), o);
        Bytes image = built.bytes;
        image[ch.offset(built.config, Le32(image.data() + 60))] ^= 0x20;
        Scratch s;
        WriteFile(s.Path("i.exe"), image);
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(ReadImageInfo(s.Path("i.exe"), &info, &error)) << error;
        EXPECT_EQ(info.stubCrcOk, ch.crcSurvives);
    }
}

// The PE header checksum: summed here independently of the builder.
uint32_t IndependentPeChecksum(const Bytes& f) {
    uint32_t field = Le32(f.data() + 60) + 24 + 64;
    uint32_t sum = 0;
    for (size_t i = 0; i < f.size(); i += 2) {
        if (i == field || i == field + 2) continue;
        sum += f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return (sum & 0xFFFF) + (uint32_t)f.size();
}

TEST(Builder, PeChecksumIsUpdatedWhenOutsideTheCrcAndClearedOtherwise) {
    Bytes stub = MakeStub();
    for (bool skip : {true, false}) {
        BuildOptions o;
        o.crcSkipsPeHeaders = skip;
        BuiltImage built = BuildImage(stub, Craft(TwoFiles()), o);
        uint32_t stored = Le32(built.bytes.data() + kStubNt + 24 + 64);
        EXPECT_EQ(stored, skip ? IndependentPeChecksum(built.bytes) : 0u) << skip;
    }
}

// ---------------------------------------------------------------------------
// Refusals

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
    {"no room for a section header", StubWith([](StubShape& s) { s.sections = 3; }), kGoodZip,
     kNoOptions, "no room for one more section header"},
    {"section header slot in use", StubWith([](StubShape& s) { s.slotInUse = true; }), kGoodZip,
     kNoOptions, "no room for one more section header"},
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
    {"Zip64 extra field", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[1].centralExtraId = 1; }), kNoOptions, "Zip64"},
    {"Zip64 data descriptor", kGoodStub, ZipWith([](CraftedArchive& a) {
         a.entries[0].flags = 8;
         a.entries[0].descriptor = Descriptor::Signed24;
         a.entries[0].zeroLocalSizes = true;
     }),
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
         a.entries[0].descriptor = Descriptor::Signed16;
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
    {"empty Unicode name", kGoodStub,
     ZipWith([](CraftedArchive& a) { a.entries[0].localExtra = UnicodePathField("one.txt", ""); }),
     kNoOptions, "its Unicode path field holds an empty name"},
    {"sizes add up beyond 32 bits", kGoodStub, ZipWith([](CraftedArchive& a) {
         for (Crafted& e : a.entries)
             e.flags = 8, e.descriptor = Descriptor::Signed16, e.uncompressed = 0x90000000u;
     }),
     kNoOptions, "uncompressed"},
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

INSTANTIATE_TEST_SUITE_P(Builder, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// Archives from real tools that must be refused.
TEST(Builder, RefusesZip64AndSplitArchivesFromRealTools) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
    Scratch s;
    MakeSampleFiles(s);
    struct {
        const char* command;
        const char* archive;
        const char* message;
    } cases[] = {
        // Reading stdin into a pipe, zip cannot know the size: Zip64 descriptor.
        {"zip -q - - < bin.dat | cat > z64.zip", "z64.zip", "Zip64"},
        {"zip -q z64b.zip - < bin.dat", "z64b.zip", "Zip64"},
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

// ---------------------------------------------------------------------------
// The real stub, when it has been cross-built

TEST(Builder, RealStubImageIsAValidExecutable) {
    std::string path = RealStubPath();
    if (path.empty()) GTEST_SKIP() << "no stub: build build/win32 or set CAPSEL_STUB";
    Bytes stub = ReadFile(path);
    // The linker's checksum agrees with ours, so ours is the loader's sum.
    uint32_t nt = Le32(stub.data() + 60);
    if (Le32(stub.data() + nt + 24 + 64) != 0) {
        EXPECT_EQ(ComputePeChecksum(stub, nt), Le32(stub.data() + nt + 24 + 64));
    }
    BuiltImage built = BuildImage(stub, Craft(TwoFiles()), BuildOptions());
    ExpectWellFormedImage(built.bytes, stub);
    EXPECT_EQ(ComputePeChecksum(built.bytes, nt), Le32(built.bytes.data() + nt + 24 + 64));

    const char* objdump = HaveTool("i686-w64-mingw32-objdump") ? "i686-w64-mingw32-objdump"
                          : HaveTool("objdump")                ? "objdump"
                                                               : nullptr;
    if (!objdump) return;
    Scratch s;
    WriteFile(s.Path("image.exe"), built.bytes);
    ASSERT_EQ(RunIn(s.Root(), std::string(objdump) + " -p image.exe > dump.txt 2>&1"), 0);
    std::string dump;
    for (uint8_t b : ReadFile(s.Path("dump.txt")))
        dump += (char)b;
    char sizeOfImage[64];
    snprintf(sizeOfImage, sizeof sizeOfImage, "SizeOfImage\t\t%08x",
             Le32(built.bytes.data() + nt + 24 + 56));
    EXPECT_NE(dump.find(sizeOfImage), std::string::npos) << dump;
    EXPECT_NE(dump.find("pei-i386"), std::string::npos);
    ASSERT_EQ(RunIn(s.Root(), std::string(objdump) + " -h image.exe > sections.txt 2>&1"), 0);
    std::string sections;
    for (uint8_t b : ReadFile(s.Path("sections.txt")))
        sections += (char)b;
    EXPECT_NE(sections.find(".sfx"), std::string::npos) << sections;
}

// ---------------------------------------------------------------------------
// The commands

TEST(BuildCommand, WritesTheImageOnlyWhenTheBuildSucceeds) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    WriteFile(s.Path("bad.zip"), BytesOf("no archive here"));
    std::string out = s.Path("out.exe");

    testing::internal::CaptureStderr();
    EXPECT_EQ(
        RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
                                     out, "--folder", "C:\\f", "--caption", "T", "--auto"}),
        0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    BuildOptions o;
    o.folder = "C:\\f";
    o.caption = "T";
    o.captionGiven = true;
    o.autoUnzip = true;
    EXPECT_EQ(ReadFile(out), BuildImage(MakeStub(), Craft(TwoFiles()), o).bytes);
    EXPECT_FALSE(fs::exists(out + ".partial"));

    // A refused build leaves an existing OUT alone and says why.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand,
                         {"--stub", s.Path("stub.exe"), "--zip", s.Path("bad.zip"), "-o", out}),
              1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a Zip archive"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(out), BuildImage(MakeStub(), Craft(TwoFiles()), o).bytes);
    EXPECT_FALSE(fs::exists(out + ".partial"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(
        RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o",
                                     s.Path("new.exe"), "--caption", std::string(65, 'c')}),
        1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(s.Path("new.exe")));
}

TEST(BuildCommand, UsageErrors) {
    const std::vector<std::string> cases[] = {
        {"--zip", "in.zip", "-o", "out.exe"},
        {"--stub", "stub.exe", "-o", "out.exe"},
        {"--stub", "stub.exe", "--zip", "in.zip"},
        {"--stub", "stub.exe", "--zip", "in.zip", "-o", "out.exe", "--bogus"},
        {"--stub", "stub.exe", "--zip", "in.zip", "-o"},
    };
    for (const auto& args : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, args), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("usage:"), std::string::npos);
    }
}

TEST(InfoCommand, ShowsTheRecordTextsAndEntriesAndJudgesTheImage) {
    Scratch s;
    BuildOptions o;
    o.folder = "C:\\f";
    o.intro = "two\nlines";
    o.overwrite = true;
    CraftedArchive a = TwoFiles();
    a.entries[0].flags = 8;
    a.entries[0].descriptor = Descriptor::Signed16;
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
          "2002-07-15 13:26:30", "reaches the end record", ".sfx", "status: complete"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;

    for (const char* bad : {"damaged.exe", "stub.exe"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_NE(RunCommand(RunInfoCommand, {s.Path(bad)}), 0) << bad;
        out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("NOT complete"), std::string::npos) << out;
    }
}

// ---------------------------------------------------------------------------
// Archives that build but would not extract as the user expects: one warning
// per entry by name, and none for the names that extract as they are.

struct NameWarningCase {
    const char* label;
    std::vector<Crafted> entries;
    std::vector<std::string> warnings; // a part of each expected warning, in order
    bool folderNames = false;          // the names come from a folder's files
};

Crafted Entry(const std::string& name, uint16_t flags = 0, uint32_t external = 0x81A40000) {
    Crafted e{name, name.back() == '/' ? Bytes() : BytesOf("x")};
    e.flags = flags;
    e.external = external;
    return e;
}

Crafted Made(Crafted e, uint16_t madeBy) {
    e.madeBy = madeBy;
    return e;
}

Crafted WithUnicodePath(Crafted e, const std::string& utf8Name) {
    e.localExtra = UnicodePathField(e.name, utf8Name);
    return e;
}

const NameWarningCase kNameWarnings[] = {
    {"parent component", {Entry("ok.txt"), Entry("../up.txt")}, {"'../up.txt'", "'..' component"}},
    {"drive", {Entry("C:/x.txt")}, {"'C:/x.txt'", "drive"}},
    {"alternate data stream", {Entry("x.txt:hidden")}, {"'x.txt:hidden'", "':'"}},
    {"reserved device name", {Entry("d/aux.txt")}, {"'d/aux.txt'", "reserved device"}},
    {"symbolic link", {Entry("link", 0, 0xA1FF0000)}, {"'link'", "symbolic link"}},
    {"UTF-8 name with its flag", {Entry("caf\xC3\xA9.txt", 0x800)}, {}},
    {"UTF-8 name without its flag from Unix", {Entry("caf\xC3\xA9.txt")}, {}},
    {"UTF-8 name without its flag from Windows",
     {Made(Entry("caf\xC3\xA9.txt"), 0x0A1E)},
     {"'caf\xC3\xA9.txt' has a name that looks like UTF-8 but is not marked so"}},
    {"name marked as UTF-8 that is not", {Entry("caf\xE9.txt", 0x800)}, {"not valid UTF-8"}},
    {"Unicode path field that climbs out",
     {WithUnicodePath(Entry("up.txt"), "../up.txt")},
     {"'../up.txt'", "'..' component"}},
    {"code page name", {Entry("caf\x82.txt")}, {}},
    {"same name twice", {Entry("a.txt"), Entry("a.txt")}, {"lands on the same file"}},
    {"names that differ in case", {Entry("Read.ME"), Entry("read.me")}, {"'read.me' lands on"}},
    {"names that differ in separators",
     {Entry("d/x"), Entry("d\\x")},
     {"same file as entry 'd/x'"}},
    {"a file and a folder of one name", {Entry("d"), Entry("d/")}, {"lands on the same file"}},
    {"a folder twice", {Entry("d/"), Entry("D/")}, {}},
    {"a control byte, escaped", {Entry("bell\x07.txt", 0, 0xA1FF0000)}, {"'bell\\x07.txt'"}},
    // Names Windows cannot create: the self-extractor stops half-way.
    {"characters Windows does not allow",
     {Entry("a?.txt"), Entry("b*.txt"), Entry("c<.txt"), Entry("d>.txt"), Entry("e|.txt"),
      Entry("f\".txt")},
     {"holds '?'", "holds '*'", "holds '<'", "holds '>'", "holds '|'", "holds '\"'"}},
    {"a line break that would fake the tool's last line",
     {Entry("x\n3 file(s) unzipped successfully")},
     {"'x\\n3 file(s) unzipped successfully'", "\\x0A (a line break)"}},
    {"a trailing dot or blank in a component",
     {Entry("d./a.txt"), Entry("e /b.txt"), Entry("c.txt.")},
     {"'d./a.txt'", "ends in a dot or a blank", "'e /b.txt'", "ends in a dot or a blank",
      "'c.txt.'", "ends in a dot or a blank"}},
    {"a name that only loses its trailing dot",
     {Entry("a.txt"), Entry("A.TXT.")},
     {"ends in a dot", "'A.TXT.' lands on the same file as entry 'a.txt'"}},
    {"dot components are folders", {Entry("./a.txt"), Entry("b/./c.txt")}, {}},
    // Windows ignores case beyond ASCII too, in UTF-8 and in the code page.
    {"UTF-8 names that differ in case",
     {Entry("\xC3\x84.txt", 0x800), Entry("\xC3\xA4.txt", 0x800)},
     {"'\xC3\xA4.txt' lands on the same file as entry '\xC3\x84.txt'"}},
    {"code page names that differ in case", {Entry("\xC4.txt"), Entry("\xE4.txt")}, {"lands on"}},
    {"a UTF-8 name and a code page name of one letter",
     {Entry("\xC3\x84.txt", 0x800), Entry("\xE4.txt")},
     {"lands on"}},
    {"Cyrillic, Greek and a final sigma",
     {Entry("\xD0\x96", 0x800), Entry("\xD0\xB6", 0x800), Entry("\xCE\xA3", 0x800),
      Entry("\xCF\x82", 0x800)},
     {"'\xD0\xB6' lands on", "'\xCF\x82' lands on"}},
    {"code page letters of the 0x80 row",
     {Entry("\x8A"), Entry("\x9A"), Entry("\x9F"), Entry("\xFF")},
     {"'\\x9A' lands on", "'\xFF' lands on"}},
    {"letters that only look alike",
     {Entry("\xC3\x9F", 0x800), Entry("ss"), Entry("\xC3\xA4", 0x800), Entry("a"),
      Entry("\xD0\xB0", 0x800)},
     {}},
    // A backslash in a file's own name is a separator to the self-extractor.
    {"a backslash in a folder's file name", {Entry("a\\b.txt")}, {"holds a backslash"}, true},
    {"plain names", {Entry("a.txt"), Entry("d/"), Entry("d/b.txt")}, {}},
};

void PrintTo(const NameWarningCase& c, std::ostream* os) {
    *os << c.label;
}

class NameWarnings : public ::testing::TestWithParam<NameWarningCase> {};

TEST_P(NameWarnings, NameEachEntry) {
    const NameWarningCase& wc = GetParam();
    CraftedArchive a;
    a.entries = wc.entries;
    BuildOptions options;
    options.folderNames = wc.folderNames;
    BuiltImage built = BuildImage(MakeStub(), Craft(a), options);
    std::string all;
    for (const std::string& w : built.warnings)
        all += w + "\n";
    if (wc.warnings.empty()) {
        EXPECT_EQ(all, "");
    }
    size_t at = 0;
    for (const std::string& part : wc.warnings) {
        size_t found = all.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in\n" << all;
        if (found != std::string::npos) at = found;
    }
    for (char c : all)
        EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << all;
}

INSTANTIATE_TEST_SUITE_P(Builder, NameWarnings, ::testing::ValuesIn(kNameWarnings),
                         [](const ::testing::TestParamInfo<NameWarningCase>& param) {
                             std::string name;
                             for (const char* p = param.param.label; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

// Which unmarked names the builder marks as UTF-8, by --names, and that the
// mark reaches both headers of the image.
TEST(Builder, NamesOptionChoosesTheNamesMarkedAsUtf8) {
    CraftedArchive a;
    a.entries = {Entry("unix-caf\xC3\xA9.txt"),
                 Made(Entry("windows-na\xC3\xAFve.txt"), 0x0A1E),
                 Entry("unix-code-page-caf\x82.txt"),
                 Entry("plain.txt"),
                 Entry("marked-\xC3\xA9.txt", 0x800),
                 WithUnicodePath(Entry("field-caf\x82.txt"), "field-caf\xC3\xA9.txt")};
    struct Case {
        NameMarking names;
        std::vector<std::string> marked;
    } cases[] = {
        {NameMarking::Auto, {"unix-caf\xC3\xA9.txt"}},
        {NameMarking::Utf8, {"unix-caf\xC3\xA9.txt", "windows-na\xC3\xAFve.txt"}},
        {NameMarking::Ansi, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.names);
        BuildOptions options;
        options.names = c.names;
        BuiltImage built = BuildImage(MakeStub(), Craft(a), options);
        EXPECT_EQ(built.marked, c.marked);
        Scratch s;
        WriteFile(s.Path("image.exe"), built.bytes);
        InputFile image(s.Path("image.exe"));
        ZipArchive read = ReadZipArchive(image);
        for (const ZipEntry& e : read.entries) {
            bool marked = e.name.rfind("marked-", 0) == 0 ||
                          std::count(c.marked.begin(), c.marked.end(), e.name) != 0;
            EXPECT_EQ((e.flags & 0x800) != 0, marked) << e.name;
            EXPECT_EQ((e.localFlags & 0x800) != 0, marked) << e.name;
        }
    }
}

TEST(BuildCommand, StrictTurnsWarningsIntoARefusal) {
    Scratch s;
    CraftedArchive a = TwoFiles();
    a.entries.push_back({"../up.txt", BytesOf("up")});
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(a));
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "default");
        std::vector<std::string> args = {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                         "-o",     s.Path("out.exe")};
        if (strict) args.push_back("--strict");
        fs::remove(s.Path("out.exe"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, args), strict ? 1 : 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(
            err.find(s.Path("in.zip") + ": " + (strict ? "" : "warning: ") + "entry '../up.txt'"),
            std::string::npos)
            << err;
        EXPECT_EQ(fs::exists(s.Path("out.exe")), !strict);
    }
}

// The output may not be an input under any name: it would be destroyed
// before it was read.
TEST(BuildCommand, RefusesAnOutputThatIsAnInput) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    fs::create_hard_link(s.Path("in.zip"), s.Path("hard.zip"));
    fs::create_symlink(s.Path("stub.exe"), s.Path("link.exe"));
    fs::create_directories(s.Path("sub"));
    const struct {
        const char* label;
        std::string out;
        std::string input; // the input named in the message
    } cases[] = {
        {"the stub", s.Path("stub.exe"), s.Path("stub.exe")},
        {"the archive", s.Path("in.zip"), s.Path("in.zip")},
        {"the archive by another path", s.Path("sub/../in.zip"), s.Path("in.zip")},
        {"a hard link to the archive", s.Path("hard.zip"), s.Path("in.zip")},
        {"a symbolic link to the stub", s.Path("link.exe"), s.Path("stub.exe")},
    };
    Bytes stub = ReadFile(s.Path("stub.exe")), zip = ReadFile(s.Path("in.zip"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip",
                                               s.Path("in.zip"), "-o", c.out}),
                  1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("same file as the input " + c.input), std::string::npos) << err;
        EXPECT_EQ(ReadFile(s.Path("stub.exe")), stub);
        EXPECT_EQ(ReadFile(s.Path("in.zip")), zip);
    }
}

// Every failure is one line: the command, the file, the system's reason.
TEST(Commands, FailuresNameTheFileAndTheReasonOnOneLine) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), Craft(TwoFiles()));
    fs::create_directories(s.Path("folder"));
    const std::string folder = s.Path("folder"), missing = s.Path("missing");
    const std::string fifo = s.Path("fifo"),
                      notRegular = "a FIFO (named pipe), not a regular file\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(s.Path("st\nub.exe"), MakeStub());
    const struct {
        int (*command)(int, char**);
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {RunInfoCommand, {folder}, "capsel-sfx info: " + folder + ": Is a directory\n"},
        {RunInfoCommand,
         {missing},
         "capsel-sfx info: " + missing + ": No such file or directory\n"},
        {RunExtractCommand,
         {folder, "-d", s.Path("out")},
         "capsel-sfx extract: " + folder + ": Is a directory\n"},
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", folder, "-o", s.Path("o.exe")},
         "capsel-sfx build: " + folder + ": Is a directory\n"},
        {RunBuildCommand,
         {"--stub", folder, "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + folder + ": Is a directory\n"},
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"), "-o", folder + "/no/o.exe"},
         "capsel-sfx build: " + folder + "/no/o.exe.partial: No such file or directory\n"},
        // A FIFO would wait for a writer forever: refused before it is read.
        {RunInfoCommand, {fifo}, "capsel-sfx info: " + fifo + ": " + notRegular},
        {RunExtractCommand,
         {fifo, "-d", s.Path("out")},
         "capsel-sfx extract: " + fifo + ": " + notRegular},
        {RunBuildCommand,
         {"--stub", s.Path("stub.exe"), "--zip", fifo, "-o", s.Path("o.exe")},
         "capsel-sfx build: " + fifo + ": " + notRegular},
        {RunBuildCommand,
         {"--stub", fifo, "--zip", s.Path("in.zip"), "-o", s.Path("o.exe")},
         "capsel-sfx build: " + fifo + ": " + notRegular},
        {RunInfoCommand,
         {"/dev/null"},
         "capsel-sfx info: /dev/null: a device, not a regular file\n"},
        // Paths the user gives are shown escaped.
        {RunInfoCommand,
         {missing + "\x1B[2J\n\xC2\x9B"},
         "capsel-sfx info: " + missing + "\\x1B[2J\\n\\u009B: No such file or directory\n"},
        {RunBuildCommand,
         {"--stub", s.Path("st\nub.exe"), "--zip", s.Path("in.zip"), "-o", s.Path("st\nub.exe")},
         "capsel-sfx build: " + s.Path("st\\nub.exe") + ": is the same file as the input " +
             s.Path("st\\nub.exe") + "; choose another output\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_NE(RunCommand(c.command, c.args), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(Commands, HelpPrintsTheUsageAndUnknownOptionsAreNamed) {
    for (auto command : {RunBuildCommand, RunInfoCommand, RunExtractCommand}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(command, {"--help"}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("usage: capsel-sfx ", 0), 0u);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunCommand(command, {"--bogus"}), 2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("unknown option '--bogus'"), std::string::npos) << err;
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

// Runs info on the image at path; its exit status and its output.
int Info(const std::vector<std::string>& args, std::string* out) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunInfoCommand, args);
    *out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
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

// Signing as a signing tool does it: the security directory names a
// certificate table appended at the file's end. The table ends in bytes that
// look like an end record, so a reader that searched the whole file for the
// archive's end would take them.
Bytes SignLike(Bytes image, uint32_t offset, uint32_t size) {
    uint32_t oh = kStubNt + 24;
    Put32At(image, oh + 96 + 4 * 8, offset);
    Put32At(image, oh + 96 + 4 * 8 + 4, size);
    Bytes table(0x48, 0xA5);
    Put32At(table, 0, (uint32_t)table.size()); // dwLength
    Put16At(table, 4, 0x200);                  // revision 2
    Put16At(table, 6, 2);                      // PKCS#7 signed data
    const Bytes fakeEnd = BytesOf("PK\x05\x06");
    std::copy(fakeEnd.begin(), fakeEnd.end(), table.end() - 22);
    std::fill(table.end() - 18, table.end(), 0);
    image.insert(image.end(), table.begin(), table.end());
    return image;
}

// info finds the certificate table, reads the archive in front of it and
// says "signed"; a table outside the file or over the archive is refused in
// one line, and an image whose stub CRC covers the PE headers is broken by
// signing, with advice.
TEST(InfoCommand, ReadsTheArchiveInFrontOfACertificateTable) {
    BuildOptions covered;
    covered.crcSkipsPeHeaders = false;
    const BuiltImage built = BuildImage(MakeStub(), Craft(TwoFiles()), BuildOptions());
    const uint32_t end = (uint32_t)built.bytes.size(), record = built.config.endRecordOffset;
    auto hex = [](uint64_t v) {
        char text[24];
        snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
        return std::string(text);
    };
    const struct {
        const char* label;
        Bytes image;
        int status;
        std::string shown;
        bool archiveRead = false; // in front of the table: a refused one is not relied on
    } cases[] = {
        {"signed", SignLike(built.bytes, end, 0x48), 0,
         "signature: certificate table at " + hex(end) + ", 72 bytes, after the archive: signed\n",
         true},
        {"table past the file's end", SignLike(built.bytes, end, 0x1000), 1,
         "signature: refused: the certificate table at " + hex(end) +
             " (4096 bytes) lies outside the file (" + std::to_string(end + 0x48) + " bytes)\n"},
        {"table beyond 4 GiB", SignLike(built.bytes, 0xFFFFFFF0u, 0x48), 1,
         "lies outside the file"},
        {"table over the end record", SignLike(built.bytes, record, end + 0x48 - record), 1,
         "signature: refused: the certificate table at " + hex(record) + " (" +
             std::to_string(end + 0x48 - record) + " bytes) overlaps the archive, which ends at " +
             hex(record + 22) + "\n"},
        {"table over the stub", SignLike(built.bytes, 0x200, end + 0x48 - 0x200), 1,
         "overlaps the archive"},
        {"size without a place", SignLike(built.bytes, 0, 0x48), 1,
         "the security directory is half empty"},
        {"stub CRC over the PE headers",
         SignLike(BuildImage(MakeStub(), Craft(TwoFiles()), covered).bytes, end, 0x48), 1,
         "  the stub CRC covers the PE headers, which signing changes: build images that will be "
         "signed without --no-crc-skips-pe-headers\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s;
        WriteFile(s.Path("i.exe"), c.image);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), c.status);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        if (c.archiveRead) {
            EXPECT_NE(out.find("archive: 2 entries"), std::string::npos) << out;
        }
        EXPECT_NE(out.find(c.status == 0 ? "status: complete\n" : "status: NOT complete"),
                  std::string::npos)
            << out;
    }
    Scratch s;
    WriteFile(s.Path("i.exe"), built.bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("i.exe")}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("signature: none\n"), std::string::npos);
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

// A name's line breaks stay inside its escaped form: no name prints a line
// of its own in the engine's messages, such as the tool's last line.
TEST(ExtractCommand, NamesInMessagesStartNoLine) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    CraftedArchive a;
    a.entries = {{"x\n3 file(s) unzipped successfully\n/../y", BytesOf("x")}};
    Scratch s;
    WriteFile(s.Path("i.exe"), BuildImage(MakeStub(), Craft(a), BuildOptions()).bytes);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(RunCommand(RunExtractCommand, {s.Path("i.exe"), "-d", s.Path("out")}), 0);
    std::string shown =
        testing::internal::GetCapturedStdout() + "\n" + testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown.find("\n3 file(s)"), std::string::npos) << shown;
    // The name is escaped; the message's own line break stays.
    EXPECT_NE(shown.find("x\\n3 file(s) unzipped successfully\\n/../y\nNames with"),
              std::string::npos)
        << shown;
}

// Eight bytes equal to the marker in some program's data are no record:
// info says what the file is rather than showing what follows them.
TEST(InfoCommand, SaysSoForAProgramThatIsNoImage) {
    Scratch s;
    Bytes program = MakeStub();
    Put16At(program, kStubRecord + 42, 0x4C43); // not a mark the builder writes
    WriteFile(s.Path("program.exe"), program);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path("program.exe")}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "capsel-sfx info: " + s.Path("program.exe") +
                  ": a Windows program, but not a self-extractor image (it holds no "
                  "configuration record)\n");
}

// ---------------------------------------------------------------------------
// Multi-disk sets: built with --span, extracted again with --disks.

Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

// Stored and Deflate data, a descriptor, a folder and an empty file: every
// kind of record a disk's end can cut.
struct SetInput {
    std::vector<std::pair<std::string, Bytes>> files;
    Bytes zip;
};

SetInput MakeSetInput() {
    SetInput in;
    Bytes text;
    for (int i = 0; i < 900; i++) {
        std::string line = "line " + std::to_string(i * 37 % 1000) + " of the set\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    in.files = {{"noise.bin", Noise(5000, 7)},
                {"docs/text.txt", text},
                {"docs/described.bin", Noise(700, 9)},
                {"empty.txt", {}}};
    TestEntry noise{"noise.bin", in.files[0].second};
    TestEntry deflated{"docs/text.txt", RawDeflate(text), 8};
    deflated.plain = text;
    TestEntry described{"docs/described.bin", in.files[2].second};
    described.flags = 8;
    described.writeDescriptor = true;
    in.zip = MakeZip({noise, {"docs/", {}}, deflated, described, {"empty.txt", {}}});
    return in;
}

// The set's input, written into the scratch folder with a stub: stub.exe and
// in.zip.
SetInput WriteSetInput(const Scratch& s) {
    SetInput in = MakeSetInput();
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), in.zip);
    return in;
}

// Builds a set into `folder` (disk1, disk2, ... under it); the exit status,
// with stdout and stderr in `out`.
int BuildSet(const Scratch& s, const std::string& folder, uint64_t span, const char* diskFiles,
             std::string* out) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                            "-o", s.Path(folder + "/setup.exe"), "--span",
                                            std::to_string(span), "--disk-files", diskFiles});
    *out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return code;
}

unsigned CountDisks(const Scratch& s, const std::string& folder) {
    unsigned n = 0;
    while (fs::exists(s.Path(folder + "/disk" + std::to_string(n + 1))))
        n++;
    return n;
}

TEST(SpannedSets, SplitAnywhereExtractAsTheInput) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    SetInput in = WriteSetInput(s);
    for (const char* naming : {"exe", "zip"}) {
        // The smallest span the builder takes, from its own refusal.
        std::string said;
        ASSERT_EQ(BuildSet(s, std::string("probe-") + naming, 100, naming, &said), 1);
        size_t at = said.find("needs at least ");
        ASSERT_NE(at, std::string::npos) << said;
        uint64_t least = std::stoull(said.substr(at + 15));
        EXPECT_EQ(CountDisks(s, std::string("probe-") + naming), 0u);
        for (uint64_t span : {least, least + 1, least + 3, least + 100, least + 517, least + 1024,
                              least + 2049, least + 4000, least + 30000}) {
            SCOPED_TRACE(std::string(naming) + " span " + std::to_string(span));
            std::string folder = std::string(naming) + std::to_string(span);
            ASSERT_EQ(BuildSet(s, folder, span, naming, &said), 0) << said;
            unsigned disks = CountDisks(s, folder);
            EXPECT_NE(said.find("disk " + std::to_string(disks) + ": "), std::string::npos);
            char label[32];
            snprintf(label, sizeof label, "(volume label \"PKBACK# %03u\")", disks);
            EXPECT_NE(said.find(label), std::string::npos) << said;
            for (unsigned d = 1; d <= disks; d++) {
                std::string dir = s.Path(folder + "/disk" + std::to_string(d));
                std::string name = dir + "/setup." + (strcmp(naming, "exe") ? "ZIP" : "EXE");
                ASSERT_TRUE(fs::exists(name)) << name;
                EXPECT_LE(fs::file_size(name) + (d == 1 && !strcmp(naming, "zip")
                                                     ? fs::file_size(dir + "/setup.EXE")
                                                     : 0),
                          span);
            }
            // Disk 1's folder and the ones numbered after it, found by their names.
            std::string dest = s.Path(folder + "-out");
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            int code = RunCommand(RunExtractCommand,
                                  {s.Path(folder + "/disk1/setup.EXE"), "-d", dest, "--quiet"});
            std::string log =
                testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            ASSERT_EQ(code, 0) << log;
            for (const auto& [name, data] : in.files)
                EXPECT_EQ(ReadFile(dest + "/" + name), data) << name;
        }
    }
}

TEST(SpannedSets, RealToolsJoinTheSet) {
    if (!HaveTool("zip") || !HaveTool("unzip"))
        GTEST_SKIP() << "zip and unzip are not installed (scripts/install-deps)";
    Scratch s;
    SetInput in = WriteSetInput(s);
    for (const char* naming : {"exe", "zip"}) {
        SCOPED_TRACE(naming);
        std::string said, folder = std::string("set-") + naming;
        ASSERT_EQ(BuildSet(s, folder, 4000, naming, &said), 0) << said;
        unsigned disks = CountDisks(s, folder);
        ASSERT_GE(disks, 3u);
        // Split archives as zip names them: NAME.z01, NAME.z02, ..., the last NAME.zip.
        std::string joined = s.Path(folder + "-split");
        fs::create_directories(joined);
        for (unsigned d = 1; d <= disks; d++) {
            char name[16];
            snprintf(name, sizeof name, d == disks ? "set.zip" : "set.z%02u", d);
            fs::copy_file(s.Path(folder + "/disk" + std::to_string(d) + "/setup." +
                                 (strcmp(naming, "exe") ? "ZIP" : "EXE")),
                          joined + "/" + name);
        }
        ASSERT_EQ(RunIn(joined, "zip -q -s 0 set.zip --out joined.zip >log 2>&1"), 0)
            << ReadFile(joined + "/log").size();
        ASSERT_EQ(RunIn(joined, "unzip -q joined.zip -d out >log 2>&1"), 0);
        for (const auto& [name, data] : in.files)
            EXPECT_EQ(ReadFile(joined + "/out/" + name), data) << name;
    }
}

TEST(SpannedSets, RefusesWhatCannotBeSpanned) {
    Scratch s;
    WriteSetInput(s);
    std::string said;
    // Too small for the self-extractor and the first local header on disk 1.
    EXPECT_EQ(BuildSet(s, "small", 1600, "exe", &said), 1);
    EXPECT_NE(said.find("--span 1600 is too small: disk 1 must hold the self-extractor"),
              std::string::npos)
        << said;
    EXPECT_EQ(CountDisks(s, "small"), 0u);
    // Disk folders of an earlier set are not written into.
    fs::create_directories(s.Path("old/disk1"));
    EXPECT_EQ(BuildSet(s, "old", 100000, "exe", &said), 1);
    EXPECT_NE(said.find("already exists"), std::string::npos) << said;
    // Options that make no set.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                           "-o", s.Path("x.exe"), "--disk-files", "zip"}),
              2);
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                           "-o", s.Path("x.exe"), "--span", "12k"}),
              2);
    std::string usage = testing::internal::GetCapturedStderr();
    EXPECT_NE(usage.find("--disk-files needs --span"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--span takes a number of bytes"), std::string::npos) << usage;
}

TEST(SpannedSets, ExtractTakesTheDisksGivenAndStopsWithoutTheNext) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    SetInput in = WriteSetInput(s);
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 4000, "zip", &said), 0) << said;
    unsigned disks = CountDisks(s, "set");
    ASSERT_GE(disks, 3u);
    // The disks moved to folders with other names, given in order.
    std::vector<std::string> args = {s.Path("set/disk1/setup.EXE"), "-d", s.Path("out")};
    args.push_back("--disks");
    for (unsigned d = 1; d <= disks; d++) {
        std::string moved = s.Path("floppy-" + std::string(1, (char)('a' + d)));
        fs::rename(s.Path("set/disk" + std::to_string(d)), moved);
        args.push_back(moved);
    }
    args[0] = s.Path("floppy-b/setup.EXE");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunExtractCommand, args);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << err;
    EXPECT_NE(err.find("Please insert disk 2 in drive A:.\ncapsel-sfx extract: disk 2 is " +
                       s.Path("floppy-c")),
              std::string::npos)
        << err;
    for (const auto& [name, data] : in.files)
        EXPECT_EQ(ReadFile(s.Path("out/" + name)), data) << name;

    // Without the last disks (and no terminal to ask on) the run stops there.
    args.resize(args.size() - 2);
    args[2] = s.Path("out2");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunExtractCommand, args), 1);
    err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("no folder for disk " + std::to_string(disks - 1)), std::string::npos)
        << err;
    EXPECT_NE(err.find("Unzip Aborted"), std::string::npos) << err;
}

TEST(SpannedSets, QuietBuildListsNoDisks) {
    Scratch s;
    WriteSetInput(s);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(RunBuildCommand, {"--stub", s.Path("stub.exe"), "--zip", s.Path("in.zip"),
                                           "-o", s.Path("set/setup.exe"), "--span", "4000", "-q"}),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(CountDisks(s, "set"), 3u);
}

// A disk's file that is a FIFO would wait for a writer forever: info and
// extract name it and stop.
TEST(SpannedSets, ADiskThatIsAFifoIsRefused) {
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    WriteSetInput(s);
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 4000, "zip", &said), 0) << said;
    unsigned disks = CountDisks(s, "set");
    ASSERT_GE(disks, 3u);
    std::string fifo = s.Path("set/disk2/setup.ZIP");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {s.Path("set/disk1/setup.EXE"), "--disks"};
    for (unsigned d = 1; d <= disks; d++)
        args.push_back(s.Path("set/disk" + std::to_string(d)));
    const std::string reason = fifo + ": a FIFO (named pipe), not a regular file";

    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand(RunInfoCommand, args), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("multi-disk set: unreadable: " + reason + "\n"), std::string::npos) << out;

    args.insert(args.begin() + 1, {"-d", s.Path("out"), "-q"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(RunCommand(RunExtractCommand, args), 0);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.rfind("capsel-sfx extract: " + reason + "\n", 0), 0u) << err;
}

TEST(SpannedSets, InfoReadsTheSetFromItsDisks) {
    Scratch s;
    WriteSetInput(s);
    for (const char* naming : {"exe", "zip"}) {
        SCOPED_TRACE(naming);
        std::string said, folder = std::string("set-") + naming;
        ASSERT_EQ(BuildSet(s, folder, 4000, naming, &said), 0) << said;
        unsigned disks = CountDisks(s, folder);
        std::string image = s.Path(folder + "/disk1/setup.EXE");
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {image}), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("multi-disk set: " + std::to_string(disks) + " disks"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("flags              0x"), std::string::npos);
        EXPECT_NE(out.find("MultiDiskSet"), std::string::npos);
        EXPECT_EQ(out.find("DiskFilesNamedExe") != std::string::npos, !strcmp(naming, "exe"));
        EXPECT_NE(out.find("deflate"), std::string::npos);
        EXPECT_NE(out.find("record walk from disk 1: reaches the central directory"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("status: complete"), std::string::npos);
        // Without its last disk the set is not complete.
        testing::internal::CaptureStdout();
        std::vector<std::string> args = {image, "--disks"};
        for (unsigned d = 1; d < disks; d++)
            args.push_back(s.Path(folder + "/disk" + std::to_string(d)));
        EXPECT_EQ(RunCommand(RunInfoCommand, args), 1);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("multi-disk set: unreadable"), std::string::npos) << out;
    }
}

// A set's walk that meets a local record the central directory does not
// list fails info: here one placed right after the spanning signature of
// disk 1, in a two-disk set crafted by hand (disk 1: the signature, the
// record and a.txt; disk 2: the central directory and the end record).
TEST(SpannedSets, InfoFailsAtARecordTheCentralDirectoryDoesNotList) {
    Scratch s;
    WriteSetInput(s);
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 4000, "zip", &said), 0) << said;
    for (unsigned d = 3; d <= CountDisks(s, "set"); d++)
        fs::remove_all(s.Path("set/disk" + std::to_string(d)));
    const Bytes zip = MakeZip({{"a.txt", BytesOf("listed")}});
    const size_t local = 30 + 5 + 6, centralSize = 46 + 5;
    for (const Bytes& between : {Bytes(), HiddenRecord()}) {
        SCOPED_TRACE(between.empty() ? "nothing between" : "a record between");
        Bytes disk1 = {'P', 'K', 7, 8};
        disk1.insert(disk1.end(), between.begin(), between.end());
        disk1.insert(disk1.end(), zip.begin(), zip.begin() + local);
        Bytes disk2(zip.begin() + local, zip.begin() + local + centralSize);
        Put32At(disk2, 42, 4 + (uint32_t)between.size());
        disk2.insert(disk2.end(), {'P', 'K', 5, 6, 1, 0, 1, 0, 1, 0, 1, 0});
        PutLe32(disk2, (uint32_t)centralSize);
        PutLe32(disk2, 0);
        PutLe16(disk2, 0);
        WriteFile(s.Path("set/disk1/setup.ZIP"), disk1);
        WriteFile(s.Path("set/disk2/setup.ZIP"), disk2);
        std::string out;
        int code = Info({s.Path("set/disk1/setup.EXE")}, &out);
        EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
        if (between.empty()) {
            EXPECT_EQ(code, 0) << out;
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_NE(out.find("stops at a local record that the central directory does not "
                               "list on disk 1 at 0x4"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("status: NOT complete"), std::string::npos) << out;
        }
    }
}

// The stub's walk ends at the end record when a set has no entries; so does
// the walk of info.
TEST(SpannedSets, InfoPassesASetWithoutEntries) {
    Scratch s;
    WriteFile(s.Path("stub.exe"), MakeStub());
    WriteFile(s.Path("in.zip"), MakeZip({}));
    for (const char* naming : {"exe", "zip"}) {
        SCOPED_TRACE(naming);
        std::string said, folder = std::string("set-") + naming;
        ASSERT_EQ(BuildSet(s, folder, 4000, naming, &said), 0) << said;
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunCommand(RunInfoCommand, {s.Path(folder + "/disk1/setup.EXE")}), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("record walk from disk 1: reaches the central directory"),
                  std::string::npos)
            << out;
    }
}

// A set split by another tool, anywhere it likes, with the self-extractor of
// a ".ZIP" set on disk 1: the disks' files are that tool's pieces.
TEST(SpannedSets, SetSplitByZipExtracts) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
    EngineHarness texts; // the engine's texts, as capsel-sfx loads them
    Scratch s;
    SetInput in = MakeSetInput();
    in.files.push_back({"big.bin", Noise(150000, 3)});
    for (const auto& [name, data] : in.files)
        WriteFile(s.Path("src/" + name), data);
    ASSERT_EQ(RunIn(s.Path("src"), "zip -q -r ../in.zip . && zip -q -s 64k -r ../split.zip ."), 0);
    WriteFile(s.Path("stub.exe"), MakeStub());
    std::string said;
    ASSERT_EQ(BuildSet(s, "set", 1000000, "zip", &said), 0) << said;
    std::vector<std::string> pieces;
    for (const fs::directory_entry& e : fs::directory_iterator(s.Root()))
        if (e.path().filename().string().rfind("split.z", 0) == 0) pieces.push_back(e.path());
    std::sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
        // split.z01, split.z02, ..., and split.zip last
        return (a.back() == 'p') < (b.back() == 'p') ||
               ((a.back() == 'p') == (b.back() == 'p') && a < b);
    });
    ASSERT_GE(pieces.size(), 3u);
    for (size_t d = 0; d < pieces.size(); d++) {
        std::string dir = s.Path("set/disk" + std::to_string(d + 1));
        fs::create_directories(dir);
        fs::copy_file(pieces[d], dir + "/setup.ZIP", fs::copy_options::overwrite_existing);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunCommand(RunExtractCommand,
                          {s.Path("set/disk1/setup.EXE"), "-d", s.Path("out"), "--quiet"});
    std::string log =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(code, 0) << log;
    for (const auto& [name, data] : in.files)
        EXPECT_EQ(ReadFile(s.Path("out/" + name)), data) << name;
}

} // namespace
