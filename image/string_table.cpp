#include "image/string_table.h"

#include "codec/inflate.h"
#include "platform/platform.h"
#include "shell/abort.h"

namespace {

// The string table block and the offsets of the data it came from.
uint8_t* stringTable;
const uint32_t* stringOffsets;

const char kNoMemoryForResources[] = "no memory for resources";

// Inflates a packed stream into `block`. Output stops at the block's end, so a
// damaged stream can only fill the block, never run past it. The decoder's
// result is not looked at: what comes out is judged by its caller.
void InflateIntoBlock(const uint8_t* stream, uint32_t streamSize, uint8_t* block,
                      uint32_t blockSize) {
    InflateMemory(block, &blockSize, stream, streamSize);
}

} // namespace

void LoadPackedResourcesFrom(const PackedResources& packed) {
    uint8_t* block = (uint8_t*)platform.Alloc(kStringTableSize);
    if (!block) HeaderCorrupt();
    block[kGuardPosition] = kGuardBytes[0];
    block[kGuardPosition + 1] = kGuardBytes[1];
    InflateIntoBlock(packed.mainStream, packed.mainStreamSize, block, kStringTableSize);
    if (block[kGuardPosition] != kGuardBytes[0] || block[kGuardPosition + 1] != kGuardBytes[1]) {
        platform.Free(block);
        HeaderCorrupt();
    }
    // The texts are stored in the OEM code page; the template behind them
    // holds UTF-16 strings and is never converted.
    platform.OemToAnsi((char*)block, packed.offsets[kMainTemplateSlot]);
    if (stringTable) platform.Free(stringTable); // a table loaded before is replaced
    stringTable = block;
    stringOffsets = packed.offsets;
}

void LoadPackedResources() {
    LoadPackedResourcesFrom(packedResources);
}

void ReleasePackedResources() {
    platform.Free(stringTable);
    stringTable = 0;
    stringOffsets = 0;
}

const char* StringTableEntry(int slot) {
    return (const char*)stringTable + stringOffsets[slot];
}

uint8_t* UnpackPasswordTemplateFrom(const PackedResources& packed) {
    uint8_t* block = (uint8_t*)platform.Alloc(kPasswordTemplateBlockSize);
    if (!block) FatalError(kNoMemoryForResources);
    InflateIntoBlock(packed.passwordStream, packed.passwordStreamSize, block,
                     kPasswordTemplateBlockSize);
    return block;
}

uint8_t* UnpackPasswordTemplate() {
    return UnpackPasswordTemplateFrom(packedResources);
}
