// CRC-32 of the Zip format: reflected polynomial 0xEDB88320.
// Callers preset the running value to all ones and complement it at the end;
// the decryption keys use the bare update step.
#pragma once
#include <stdint.h>

extern uint32_t crcTable[256];

// Fills crcTable; called once before any other CRC function.
void BuildCrcTable();

inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ crcTable[(crc ^ byte) & 0xFF];
}

// Runs the update step over count bytes.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, uint32_t count);
