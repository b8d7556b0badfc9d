#include "tests/support/well_formed_image.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "base/little_endian.h"
#include "image/stub_crc.h"
#include "tests/support/scratch_files.h"
#include "tools/capsel-sfx/pe/resource_options.h"
#include "tools/capsel-sfx/sfx/image_reader.h"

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

    // PE: the stub's headers, sections and sizes, only the header checksum
    // may differ; the stub's bytes up to the end of its last section's raw
    // data, only the record patched; text block, then archive after them.
    uint32_t nt = Le32(image.data() + 60), oh = nt + 24;
    ASSERT_EQ(nt, Le32(stub.data() + 60));
    uint16_t sections = Le16(stub.data() + nt + 6);
    uint32_t rawEnd = Le32(stub.data() + oh + 60); // SizeOfHeaders
    for (uint16_t i = 0; i < sections; i++) {
        const uint8_t* s = stub.data() + oh + 224 + 40 * i;
        if (Le32(s + 16) != 0) rawEnd = std::max(rawEnd, Le32(s + 20) + Le32(s + 16));
    }
    ASSERT_LE((uint64_t)rawEnd, image.size());
    const uint32_t checksumAt = oh + 64, recordAt = (uint32_t)info.markerOffset;
    for (uint32_t i = 0; i < rawEnd; i++) {
        if (i >= checksumAt && i < checksumAt + 4) continue;
        if (i >= recordAt && i < recordAt + sizeof(SfxConfig)) continue;
        ASSERT_EQ(image[i], stub[i]) << "at " << i;
    }
    EXPECT_EQ(c.entryPoint, Le32(stub.data() + oh + 16));
    EXPECT_EQ(c.textBlockOffset, rawEnd);

    // Text block then archive; the image ends with the end record's comment.
    ASSERT_LT(c.textBlockOffset, c.zipStart);
    ASSERT_LE((uint64_t)c.endRecordOffset + 22, image.size());
    const uint8_t* end = image.data() + c.endRecordOffset;
    ASSERT_EQ(memcmp(end, "PK\x05\x06", 4), 0);
    EXPECT_EQ(image.size(), (size_t)c.endRecordOffset + 22 + Le16(end + 20));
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
