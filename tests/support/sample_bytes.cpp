/*
 * Noise steps a linear congruential generator from the seed and keeps bits 16 to 23 of each state;
 * Text repeats line and then truncates.
 */
#include "tests/support/sample_bytes.h"

Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

Bytes Text(size_t n, const std::string& line) {
    Bytes b;
    while (b.size() < n)
        b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}
