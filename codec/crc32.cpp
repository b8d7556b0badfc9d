#include "codec/crc32.h"

uint32_t crcTable[256];

void BuildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crcTable[n] = c;
    }
}

uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        crc = CrcStep(crc, data[i]);
    return crc;
}
