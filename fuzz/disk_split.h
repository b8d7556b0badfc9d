// The disk files of a set, given to a fuzz target as one input: byte 0 bit 0
// says the files are named ".EXE" (disk 1's is the program, the walk starts at
// its zipStart) or ".ZIP" (the walk starts at 0); then the files one after
// another, each but the last followed by kDiskCut. make_seeds writes sets so.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

const char kDiskCut[] = "--disk--";
const size_t kMostFuzzDisks = 64;

struct DiskBytes {
    const uint8_t* data;
    size_t size;
};

// The disks after byte 0; at most kMostFuzzDisks, the last taking the rest.
inline std::vector<DiskBytes> SplitDisks(const uint8_t* data, size_t size) {
    std::vector<DiskBytes> disks;
    const size_t cutSize = sizeof kDiskCut - 1;
    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    for (;;) {
        const uint8_t* cut = disks.size() + 1 < kMostFuzzDisks
                                 ? (const uint8_t*)memmem(at, (size_t)(end - at), kDiskCut, cutSize)
                                 : nullptr;
        disks.push_back({at, (size_t)((cut ? cut : end) - at)});
        if (!cut) return disks;
        at = cut + cutSize;
    }
}
