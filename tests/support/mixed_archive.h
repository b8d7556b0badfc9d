// An archive with every kind of record a reader meets: stored and Deflate
// data, an entry with a data descriptor, a folder and an empty file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/zip_maker.h"

// Bytes that do not compress, the same for the same seed.
Bytes Noise(size_t n, uint32_t seed);

struct MixedArchive {
    std::vector<std::pair<std::string, Bytes>> files; // as they extract
    Bytes zip;
};

// The text file's lines end in `lineEnd`, so that two tests get archives of
// their own sizes.
MixedArchive MakeMixedArchive(const char* lineEnd);
