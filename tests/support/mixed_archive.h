// An archive with every kind of record a reader meets: stored and Deflate
// data, an entry with a data descriptor, a folder and an empty file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/sample_bytes.h"
#include "tests/support/zip_maker.h"

struct MixedArchive {
    std::vector<std::pair<std::string, Bytes>> files; // as they extract
    Bytes zip;
};

// The text file's lines end in `lineEnd`, so that two tests get archives of
// their own sizes.
MixedArchive MakeMixedArchive(const char* lineEnd);
