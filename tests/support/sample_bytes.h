// Contents for files whose bytes a test packs: noise that no compressor
// shrinks, and text that every compressor does.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tests/support/zip_maker.h"

// Bytes that do not compress, the same for the same seed.
Bytes Noise(size_t n, uint32_t seed);
// `line` again and again, cut at n bytes.
Bytes Text(size_t n, const std::string& line);
