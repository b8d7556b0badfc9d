// What the stub CRC covers and what it leaves out, the PE checksum, the
// headers' sizes against the archive's, and the cross-built stub's image
// checked as an executable.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "tests/support/built_image.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/scratch_files.h"
#include "tests/support/synthetic_stub.h"
#include "tests/support/well_formed_image.h"
#include "tests/support/zip_maker.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/pe/resource_options.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

namespace {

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

// The image ends where its archive does: its length is odd or even.
TEST(Builder, PeChecksumIsUpdatedWhenOutsideTheCrcAndClearedOtherwise) {
    Bytes stub = MakeStub();
    for (bool skip : {true, false})
        for (const char* comment : {"", "x"}) {
            BuildOptions o;
            o.crcSkipsPeHeaders = skip;
            CraftedArchive a = TwoFiles();
            a.comment = comment;
            BuiltImage built = BuildImage(stub, Craft(a), o);
            SCOPED_TRACE(built.bytes.size());
            uint32_t stored = Le32(built.bytes.data() + kStubNt + 24 + 64);
            EXPECT_EQ(stored, skip ? IndependentPeChecksum(built.bytes) : 0u) << skip;
        }
}

// The archive lies after the last section, outside what the loader maps: a
// 32-bit process must be able to map an image of any archive size.
TEST(Builder, HeaderSizesDoNotGrowWithTheArchive) {
    Bytes stub = MakeStub();
    const uint32_t oh = kStubNt + 24;
    // NumberOfSections, SizeOfInitializedData, SizeOfImage.
    auto sizes = [oh](const Bytes& b) {
        return std::vector<uint32_t>{Le16(b.data() + kStubNt + 6), Le32(b.data() + oh + 8),
                                     Le32(b.data() + oh + 56)};
    };
    std::vector<uint32_t> smallest;
    for (size_t size : {(size_t)0, (size_t)100000, (size_t)8 << 20}) {
        SCOPED_TRACE(size);
        CraftedArchive a = TwoFiles();
        a.entries[1].data = Bytes(size, 'x');
        BuiltImage built = BuildImage(stub, Craft(a), BuildOptions());
        ExpectWellFormedImage(built.bytes, stub);
        if (smallest.empty()) smallest = sizes(built.bytes);
        EXPECT_EQ(sizes(built.bytes), smallest);
        EXPECT_LT(smallest[2], 0x10000u);
    }
}

// The image adds no section: a stub whose headers leave no room for another
// section header builds as any other.
TEST(Builder, StubsWithoutRoomForAnotherSectionHeaderBuild) {
    for (auto shape :
         {+[](StubShape& s) { s.sections = 3; }, +[](StubShape& s) { s.slotInUse = true; }}) {
        StubShape full;
        shape(full);
        Bytes stub = MakeStub(full);
        ExpectWellFormedImage(BuildImage(stub, Craft(TwoFiles()), BuildOptions()).bytes, stub);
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
    // The image's sections are the stub's as the builder lays them out (its
    // resource section rebuilt last), the archive lies after them.
    WriteFile(s.Path("stub.exe"),
              RebuildResources(stub, ReadPeHeaders(stub), ChooseResources(ResourceOptions())));
    auto sectionTable = [&](const std::string& file) {
        EXPECT_EQ(RunIn(s.Root(), std::string(objdump) + " -h " + file + " > sections.txt 2>&1"),
                  0);
        std::string sections;
        for (uint8_t b : ReadFile(s.Path("sections.txt")))
            sections += (char)b;
        return sections.substr(sections.find("Sections:"));
    };
    EXPECT_EQ(sectionTable("image.exe"), sectionTable("stub.exe"));
}

} // namespace
