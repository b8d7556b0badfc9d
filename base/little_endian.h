// Little-endian fields of Zip records.
#pragma once
#include <stdint.h>

inline uint16_t Le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t* p) {
    // p[3] is widened before the shift by 24, so its top bit never lands in a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t Le64(const uint8_t* p) {
    return Le32(p) | (uint64_t)Le32(p + 4) << 32;
}
