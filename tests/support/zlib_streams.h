// Raw Deflate streams made by zlib, for the tests that feed the Inflater or
// build Deflate entries.
#pragma once
#include "tests/support/zip_maker.h"

struct Compression {
    int level = 9;
    int strategy = 0; // Z_DEFAULT_STRATEGY
    int windowBits = 15;
    int memLevel = 8;
};

// The whole of `data` as one raw Deflate stream (no zlib header).
Bytes RawDeflate(const Bytes& data, const Compression& c = Compression());

// One raw Deflate stream decoded by zlib, expected to give at most `size`
// bytes; "<not one Deflate stream>" when it is not exactly one stream.
Bytes RawInflate(const Bytes& stream, size_t size);
