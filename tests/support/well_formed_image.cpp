#include "tests/support/well_formed_image.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "image/stub_crc.h"
#include "base/little_endian.h"
#include "tests/support/scratch_files.h"
#include "tools/capsel-sfx/image_reader.h"
#include "tools/capsel-sfx/resource_options.h"

namespace {

uint64_t AlignUp(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

} // namespace

void ExpectWellFormedImage(const Bytes& image, const Bytes& linkedStub, ImageView* view) {
    // The stub as the builder lays it out: its resource section rebuilt, with
    // the resources of the default options.
    const Bytes stub =
        RebuildResources(linkedStub, ReadPeHeaders(linkedStub), ChooseResources(ResourceOptions()));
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
