// Raw Deflate with the strongest encoders the host has: libdeflate at its top
// level and zopfli with several settings. Every byte of the result ships in
// every self-extractor, so the smallest stream wins, whatever it costs here.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct CompressedStream {
    std::vector<uint8_t> bytes; // the smallest stream found
    std::string encoder;        // which encoder and setting made it
    size_t libdeflateSize = 0;  // libdeflate level 12
    size_t zopfliSize = 0;      // zopfli's best
};

// Compresses `data` every way we know and keeps the smallest stream that
// inflates back to `data`. Throws std::runtime_error if none does.
CompressedStream CompressStrongest(const std::vector<uint8_t>& data);
