// What every image the builder writes must look like, checked by reading its
// bytes here rather than through the builder's own readers.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/zip_maker.h"

struct CentralView {
    std::string name;
    uint16_t flags;
    uint32_t crc, compressed, uncompressed, localOffset;
};

struct ImageView {
    std::vector<CentralView> central;
    std::string comment;
    std::vector<Bytes> data; // each entry's stored bytes, in central order
};

// Checks the PE headers and sections against the stub's, the record, the text
// block and the archive after the last section, and the archive as the stub
// walks it; fills `view` with what the archive holds.
void ExpectWellFormedImage(const Bytes& image, const Bytes& stub, ImageView* view = nullptr);
