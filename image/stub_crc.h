// The CRC of the stub region (the stub and its text block, bytes 0 to
// zipStart - 1), as the stub checks it at start-up and the builder stores it.
#pragma once
#include <stdint.h>

#include "image/sfx_config.h"

// The first position of the record's marker in region, or -1. The stub passes
// the marker of its own record, so that its code holds no second copy of it.
int32_t FindMarker(const uint8_t* region, uint32_t length, const char* marker = kSfxMarker);

// Zeroes the stubCrc field of the record in region (a copy the caller owns) and
// computes the CRC from offset 0, or from the end of the NT headers when
// `CrcSkipsPeHeaders` is in flags. False when the region has no marker or its
// NT headers do not lie inside it.
bool ComputeStubCrc(uint8_t* region, uint32_t length, uint32_t flags, uint32_t* crc,
                    const char* marker = kSfxMarker);
