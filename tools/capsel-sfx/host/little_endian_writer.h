// Appending little-endian integers to a record being written.
#pragma once
#include <stdint.h>

#include <vector>

inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, (uint16_t)v);
    Put16(b, (uint16_t)(v >> 16));
}
