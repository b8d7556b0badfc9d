// CRC-32 of the Zip format: reflected polynomial 0xEDB88320.
// Callers preset the running value to all ones and complement it at the end;
// the decryption keys use the bare update step.
#pragma once
#include <stdint.h>

#include "codec/crc32_fold.h"

// Eight tables of 256 entries, built at run time (they cost the stub no file
// bytes): crcTable[0..255] is the byte-at-a-time table; table k, at 256 * k,
// advances a byte by k more zero bytes, so that eight bytes take one step.
extern uint32_t crcTable[8 * 256];

// Fills crcTable (and on x86-64 checks for carry-less multiplication); called
// once before any other CRC function.
void BuildCrcTable();

inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ crcTable[(crc ^ byte) & 0xFF];
}

// Runs the update step over count bytes with the tables alone.
uint32_t CrcUpdateTables(uint32_t crc, const uint8_t* data, uint32_t count);

// Runs the update step over count bytes, the fastest way the processor offers.
#ifdef CAPSEL_CRC_FOLD
uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t count);
#else
inline uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t count) {
    return CrcUpdateTables(crc, data, count);
}
#endif
