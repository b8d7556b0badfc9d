// The parts of the executable's headers that the engine reads: where the NT
// headers stand, their size in a 32-bit image, and the entry point in them.
#pragma once
#include <stdint.h>

const uint32_t kDosHeaderSize = 64;
const uint32_t kNtHeadersOffsetField = 60; // in the DOS header
// The signature, the file header and the 32-bit optional header.
const uint32_t kNtHeadersSize = 248;
const uint32_t kEntryPointField = 40; // AddressOfEntryPoint, from the NT headers' start
