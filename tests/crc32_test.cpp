// CRC-32: the eight-byte table step and the folding path against zlib's crc32,
// over every length that crosses their block sizes and from every alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "codec/crc32.h"
#include "codec/crc32_fold.h"

namespace {

std::vector<uint8_t> Noise(size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t x = 0x9E3779B9u;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 23);
    }
    return data;
}

uint32_t Reference(uint32_t crc, const uint8_t* data, uint32_t count) {
    return ~(uint32_t)crc32(~crc, data, count);
}

TEST(Crc32, CheckValue) {
    BuildCrcTable();
    const uint8_t text[] = "123456789";
    EXPECT_EQ(~CrcUpdate(0xFFFFFFFFu, text, 9), 0xCBF43926u);
    EXPECT_EQ(~CrcUpdateTables(0xFFFFFFFFu, text, 9), 0xCBF43926u);
}

// Lengths 0 to 300 cover the byte tail, the eight-byte step, and the folding
// path's 64-byte entry, its 16-byte steps and its tail; odd starts cover loads
// at every alignment. The running value is carried in from a previous piece.
TEST(Crc32, EveryPathAgreesWithZlib) {
    BuildCrcTable();
    std::vector<uint8_t> data = Noise(300 + 16);
    for (uint32_t start = 0; start < 16; start++)
        for (uint32_t length = 0; length <= 300; length++) {
            const uint8_t* p = data.data() + start;
            uint32_t seed = 0xFFFFFFFFu ^ start * 0x01010101u;
            uint32_t want = Reference(seed, p, length);
            EXPECT_EQ(CrcUpdateTables(seed, p, length), want) << start << " " << length;
            EXPECT_EQ(CrcUpdate(seed, p, length), want) << start << " " << length;
        }
}

// Runs of zeros and of ones keep the products all-zero or all-set, where a
// lost carry-less bit would show.
TEST(Crc32, UniformRunsAgreeWithZlib) {
    BuildCrcTable();
    for (uint8_t fill : {0x00, 0xFF, 0x80, 0x01}) {
        std::vector<uint8_t> data(4096 + 7, fill);
        for (uint32_t length : {64u, 65u, 127u, 128u, 2048u, 4096u + 7})
            EXPECT_EQ(CrcUpdate(0xFFFFFFFFu, data.data(), length),
                      Reference(0xFFFFFFFFu, data.data(), length))
                << (int)fill << " " << length;
    }
}

#ifdef CAPSEL_CRC_FOLD
// The folding path itself, where the processor has it (CrcUpdate takes it
// only from 64 bytes and only when it is there).
TEST(Crc32, FoldingPathAgreesWithTables) {
    BuildCrcTable();
    if (!crcFoldAvailable) GTEST_SKIP() << "no carry-less multiplication here";
    std::vector<uint8_t> data = Noise(5000);
    for (uint32_t start = 0; start < 16; start += 3)
        for (uint32_t length = kCrcFoldMinimum; length < 5000 - 16; length += 37)
            EXPECT_EQ(CrcUpdateFold(0x12345678u, data.data() + start, length),
                      CrcUpdateTables(0x12345678u, data.data() + start, length))
                << start << " " << length;
}
#endif

} // namespace
