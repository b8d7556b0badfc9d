#include "codec/crc32.h"

#include "codec/crc32_fold.h"
#include "extract/little_endian.h"

uint32_t crcTable[8 * 256];

void BuildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crcTable[n] = c;
    }
    for (uint32_t i = 256; i < 8 * 256; i++)
        crcTable[i] = CrcStep(crcTable[i - 256], 0);
#ifdef CAPSEL_CRC_FOLD
    CheckCrcFold();
#endif
}

uint32_t CrcUpdateTables(uint32_t crc, const uint8_t* data, uint32_t count) {
    const uint32_t* t = crcTable;
    for (; count >= 8; count -= 8, data += 8) {
        uint32_t lo = crc ^ Le32(data);
        uint32_t hi = Le32(data + 4);
        crc = t[7 * 256 + (lo & 0xFF)] ^ t[6 * 256 + ((lo >> 8) & 0xFF)] ^
              t[5 * 256 + ((lo >> 16) & 0xFF)] ^ t[4 * 256 + (lo >> 24)] ^
              t[3 * 256 + (hi & 0xFF)] ^ t[2 * 256 + ((hi >> 8) & 0xFF)] ^
              t[1 * 256 + ((hi >> 16) & 0xFF)] ^ t[hi >> 24];
    }
    while (count--)
        crc = CrcStep(crc, *data++);
    return crc;
}

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t count) {
#ifdef CAPSEL_CRC_FOLD
    if (count >= kCrcFoldMinimum && crcFoldAvailable) return CrcUpdateFold(crc, data, count);
#endif
    return CrcUpdateTables(crc, data, count);
}
