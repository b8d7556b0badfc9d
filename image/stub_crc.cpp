/*
 * Computes the stub region's CRC-32: FindMarker locates the configuration record, and
 * ComputeStubCrc zeroes its stubCrc field in the caller's copy so the stored value never feeds its
 * own check, then hashes from offset 0 or from past the NT headers.
 */
#include "image/stub_crc.h"

#include <string.h>

#include "base/little_endian.h"
#include "codec/crc32.h"
#include "image/pe_headers.h"
#include "image/sfx_config.h"

int32_t FindMarker(const uint8_t* region, uint32_t length, const char* marker) {
    if (length < 8) return -1;
    for (uint32_t at = 0; at + 8 <= length; at++)
        if (region[at] == (uint8_t)marker[0] && memcmp(region + at, marker, 8) == 0)
            return (int32_t)at;
    return -1;
}

bool ComputeStubCrc(uint8_t* region, uint32_t length, uint32_t flags, uint32_t* crc,
                    const char* marker) {
    int32_t at = FindMarker(region, length, marker);
    // stubCrc, the 4 bytes right after the 8-byte marker, must lie inside the region.
    if (at < 0 || (uint32_t)at + 12 > length) return false;
    memset(region + at + 8, 0, 4);
    uint32_t start = 0;
    if (flags & CrcSkipsPeHeaders) {
        if (length < kDosHeaderSize) return false;
        uint32_t nt = Le32(region + kNtHeadersOffsetField);
        // Comparing nt with length first keeps length - nt from wrapping.
        if (nt > length || length - nt < kNtHeadersSize) return false;
        start = nt + kNtHeadersSize;
    }
    *crc = ~CrcUpdate(0xFFFFFFFFu, region + start, length - start);
    return true;
}
