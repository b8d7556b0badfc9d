// Archives made by real Zip tools and crafted ones become images over a small
// stub made here (and over the cross-built stub when there is one) that the
// tools and the stub's walk can read, in normal form.
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "tests/support/built_image.h"
#include "tests/support/case_names.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/well_formed_image.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

namespace {

// ---------------------------------------------------------------------------
// Archives from real tools

struct ToolCase {
    const char* label;
    const char* tool;
    const char* command;   // run in a folder holding the sample files; writes in.zip
    const char* password;  // "" when not encrypted
    bool inputDescriptors; // the tool writes data descriptors here
};

// Each case runs a real tool over the sample files; inputDescriptors records whether that tool's
// output is expected to hold data descriptors.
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

// Scans the raw bytes for every local header signature with 30 bytes behind it and tests bit 3 of
// the flags at offset 6: flags 0x0008 counts. A signature that occurs inside file data counts too.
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

// Names each parameterised case by its label in the test output.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.label;
}

class ToolArchives : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArchives, BecomeImagesThatToolsAndTheStubWalkCanRead) {
    const ToolCase& tc = GetParam();
    // Unlike OtherToolsDecryptTheImage, a missing tool skips the case.
    if (!HaveTool(tc.tool)) GTEST_SKIP() << tc.tool << " is not installed (scripts/install-deps)";
    Scratch s;
    MakeSampleFiles(s);
    // The tool's stderr is dropped; only its exit status is checked.
    ASSERT_EQ(RunIn(s.Root(), std::string(tc.command) + " 2>/dev/null"), 0) << tc.command;
    Bytes zip = ReadFile(s.Path("in.zip"));
    ASSERT_FALSE(zip.empty());
    // Fails when the tool's output no longer matches the case's assumption about descriptors, so
    // each case keeps testing what it claims to test.
    EXPECT_EQ(AnyDescriptor(zip), tc.inputDescriptors) << "the tool no longer writes as assumed";

    std::vector<Bytes> stubs = {MakeStub()};
    std::string real = RealStubPath();
    // The cross-built stub is added only when RealStubPath names one.
    if (!real.empty()) stubs.push_back(ReadFile(real));
    for (const Bytes& stub : stubs) {
        // The second stub is told apart by its address within the vector.
        SCOPED_TRACE(stubs.size() > 1 && &stub == &stubs[1] ? "real stub" : "synthetic stub");
        BuildOptions o;
        o.folder = "C:\\Program Files\\Sample";
        o.caption = "Sample";
        o.captionGiven = true;
        BuiltImage built = BuildImage(stub, zip, o);
        ImageView view;
        ExpectWellFormedImage(built.bytes, stub, &view);
        // The image is marked PasswordProtected exactly when the case's password is not empty.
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
            // The password goes to the script as its second argument; an empty one becomes None
            // there, so plain archives are read without a password.
            EXPECT_EQ(
                RunIn(s.Root(), std::string("python3 compare.py image.exe '") + tc.password + "'"),
                0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, ToolArchives, ::testing::ValuesIn(kToolCases), LabelAsTestName());

// ---------------------------------------------------------------------------
// Crafted archives that build

struct CraftCase {
    const char* label;
    std::function<CraftedArchive()> make;
};

// A run of n zero bytes, used as a prefix whose content does not matter.
Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// Each case's make builds the crafted archive that BuildInNormalForm turns into an image.
const CraftCase kCraftCases[] = {
    {"plain stored entries", [] { return TwoFiles(); }},
    {"signed 16-byte descriptors",
     [] {
         CraftedArchive a = TwoFiles();
         for (Crafted& e : a.entries)
             e.flags = 8, e.descriptor = CraftedDescriptor::Signed16;
         return a;
     }},
    {"unsigned 12-byte descriptors and zero local sizes",
     [] {
         CraftedArchive a = TwoFiles();
         for (Crafted& e : a.entries)
             e.flags = 8, e.descriptor = CraftedDescriptor::Unsigned12, e.zeroLocalSizes = true;
         return a;
     }},
    {"folder with a two-byte empty deflate stream and a descriptor",
     [] {
         CraftedArchive a;
         // A folder entry whose data is two bytes, stored with method 8 and uncompressed size 0.
         a.entries = {{"dir/", Bytes{3, 0}}, {"dir/x", BytesOf("x")}};
         a.entries[0].method = 8;
         a.entries[0].uncompressed = 0;
         a.entries[0].flags = 8;
         a.entries[0].descriptor = CraftedDescriptor::Signed16;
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
         // The 100-byte prefix is already counted in the offsets, unlike the case above, where the
         // prefix was added after the offsets were written.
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
         // A third entry is added so that the reversed central order differs from file order by
         // more than a swap.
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
    // The archive comment must reach the image as it was given.
    EXPECT_EQ(view.comment, a.comment);

    // Entries in central order, each with its data unchanged.
    std::vector<const Crafted*> order;
    for (const Crafted& e : a.entries)
        order.push_back(&e);
    // The central directory was written in reverse, so the expected order is reversed too.
    if (a.reverseCentral) std::reverse(order.begin(), order.end());
    ASSERT_EQ(view.central.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(view.central[i].name, order[i]->name);
        EXPECT_EQ(view.central[i].flags, order[i]->flags);
        // Each entry's name, flags and data must come through in central order, unchanged.
        EXPECT_EQ(view.data[i], order[i]->data);
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, CraftedArchives, ::testing::ValuesIn(kCraftCases),
                         LabelAsTestName());

// The descriptor kept by MakeZip (the shared test archive maker) as well.
TEST(Builder, SharedMakerArchiveWithDescriptorsBuilds) {
    TestEntry e{"a.txt", BytesOf("alpha")};
    e.flags = 8;
    // Flag bit 3 and a written descriptor: the MakeZip form, as opposed to the Craft forms above.
    e.writeDescriptor = true;
    Bytes stub = MakeStub();
    BuiltImage built = BuildImage(stub, MakeZip({e, {"b.txt", BytesOf("beta")}}), BuildOptions());
    ExpectWellFormedImage(built.bytes, stub);
}

} // namespace
