// Whether an image was built from a given stub.
#pragma once
#include <stdint.h>

#include <vector>

// True when the image whose first bytes are `head` (its sections, at least up
// to its text block) holds the code and data of `stub`: every section but the
// resources, which the builder rebuilds, byte for byte, the configuration
// record aside. The headers, which the rebuilt resources and the checksum
// change, are not compared beyond the entry point.
bool BuiltFromStub(const std::vector<uint8_t>& head, uint64_t imageSize,
                   const std::vector<uint8_t>& stub);
