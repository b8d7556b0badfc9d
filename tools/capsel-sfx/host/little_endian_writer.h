// Little-endian integers in a record being written: Put16, Put32 and Put64 append
// them, Set16 and Set32 write them over bytes already there.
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

inline void Put64(std::vector<uint8_t>& b, uint64_t v) {
    Put32(b, (uint32_t)v);
    Put32(b, (uint32_t)(v >> 32));
}

inline void Set16(uint8_t* at, uint16_t v) {
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}

inline void Set32(uint8_t* at, uint32_t v) {
    Set16(at, (uint16_t)v);
    Set16(at + 2, (uint16_t)(v >> 16));
}

inline void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    Set16(b.data() + at, v);
}

inline void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Set32(b.data() + at, v);
}
