#include "codec/crc32.h"

#include "base/little_endian.h"
#include "codec/crc32_fold.h"

uint32_t crcTable[8 * 256];

void BuildCrcTable() {
    // Table 0 takes one byte through eight steps of the polynomial; each later
    // entry takes the one 256 places back through one more zero byte, which is
    // the same eight steps.
    for (uint32_t i = 0; i < 8 * 256; i++) {
        uint32_t c = i < 256 ? i : crcTable[i - 256];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crcTable[i] = c;
    }
#ifdef CAPSEL_CRC_FOLD
    CheckCrcFold();
#endif
}

uint32_t CrcUpdateTables(uint32_t crc, const uint8_t* data, uint32_t count) {
    while (count) {
        // Eight bytes at a time, the last few one by one. Byte k of a step of
        // n bytes still has n - 1 - k bytes to pass: table n - 1 - k. The
        // eight-byte step is unrolled except in the stub's size build.
        if (count >= 8) {
            uint32_t word = crc ^ Le32(data);
            const uint32_t* table = crcTable + 8 * 256;
            crc = 0;
#ifndef __OPTIMIZE_SIZE__
#pragma GCC unroll 8
#endif
            for (unsigned k = 0; k < 8; k++) {
                table -= 256;
                crc ^= table[word & 0xFF];
                word = k == 3 ? Le32(data + 4) : word >> 8;
            }
            data += 8;
            count -= 8;
        } else {
            crc = CrcStep(crc, *data++);
            count--;
        }
    }
    return crc;
}

#ifdef CAPSEL_CRC_FOLD
uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t count) {
    if (count >= kCrcFoldMinimum && crcFoldAvailable) return CrcUpdateFold(crc, data, count);
    return CrcUpdateTables(crc, data, count);
}
#endif
