// The interface texts and dialog templates as the stub carries them: a table
// of offsets and two raw Deflate streams. The data is generated at build time
// by tools/pack-resources from image/interface_resources.h.
#pragma once
#include <stdint.h>

// Slots 0 to 51 are texts, slot 52 the main dialog template.
const uint32_t kStringTableSlots = 53;
const uint32_t kMainTemplateSlot = 52;

// The block the main stream inflates into, with two guard bytes at its end
// that a stream running too long overwrites.
const uint32_t kStringTableSize = 5619;
const uint32_t kGuardPosition = 5617;
const uint8_t kGuardBytes[2] = {0xDE, 0xAD};

// The block the password template inflates into.
const uint32_t kPasswordTemplateBlockSize = 600;

struct PackedResources {
    // Where each slot starts in the inflated block. Entry 52, the main
    // template's position, is also the length of the text area in front of it.
    uint32_t offsets[kStringTableSlots];
    // The texts back to back with their NULs, then the main dialog template.
    const uint8_t* mainStream;
    uint32_t mainStreamSize;
    // The password dialog template.
    const uint8_t* passwordStream;
    uint32_t passwordStreamSize;
};

extern const PackedResources packedResources;
