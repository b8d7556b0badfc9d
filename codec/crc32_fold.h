// CRC-32 by carry-less multiplication, for x86-64 processors that have it
// (the native tool; the stub's 32-bit build leaves it out). Sixteen-byte blocks
// are folded into four running 128-bit remainders, those into one, and the
// tables finish the last sixteen bytes and the tail.
#pragma once
#include <stdint.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CAPSEL_CRC_FOLD 1

// Set by CheckCrcFold when the processor can multiply without carries.
extern bool crcFoldAvailable;
// Below this many bytes the tables are as fast.
const uint32_t kCrcFoldMinimum = 64;

void CheckCrcFold();
// The update step over count >= kCrcFoldMinimum bytes; only when crcFoldAvailable.
uint32_t CrcUpdateFold(uint32_t crc, const uint8_t* data, uint32_t count);
#endif
