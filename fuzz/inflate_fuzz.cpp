// Arbitrary bytes into the Inflater, memory to memory: it must return, read
// nothing outside its source block and write nothing outside its destination.
//
// The first input byte picks the destination's size; the rest is the stream.
// Source and destination are exact-size heap blocks, so AddressSanitizer
// catches any access one byte past either.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t room = (uint32_t)data[0] * 1024 + (data[0] & 7);
    std::vector<uint8_t> source(data + 1, data + size);
    uint8_t* dest = (uint8_t*)malloc(room ? room : 1);
    uint32_t produced = room;
    int result = InflateMemory(dest, &produced, source.data(), (uint32_t)source.size());
    if (result < 0 || result > 2 || produced > room) abort();
    free(dest);
    return 0;
}
