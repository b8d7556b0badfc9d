/*
 * Checks that the open image is intact: a CRC over every byte before the Zip data, the end
 * record's signature at the offset the config gives, and the entry point named in the executable's
 * header. All three read through the shared platform and sfxConfig; the first two report through
 * HeaderCorrupt or FatalError, while CheckEntryPoint only returns false.
 */
#include "image/integrity.h"

#include <string.h>

#include "base/abort.h"
#include "base/little_endian.h"
#include "base/process_state.h"
#include "image/pe_headers.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "image/stub_crc.h"
#include "image/zip_records.h"
#include "platform/platform.h"

namespace {

// True only when the seek lands exactly on offset and all count bytes arrive; a short read fails.
bool ReadAt(FileHandle file, uint64_t offset, void* buffer, uint32_t count) {
    return platform.Seek(file, (int64_t)offset, kSeekSet) == offset &&
           platform.Read(file, buffer, count) == count;
}

} // namespace

void CheckStubCrc() {
    uint32_t length = sfxConfig.zipStart;
    // A zipStart of zero allocates nothing, so it reaches HeaderCorrupt just like a failed
    // allocation.
    uint8_t* region = length ? (uint8_t*)platform.Alloc(length) : 0;
    if (!region) HeaderCorrupt();
    uint32_t crc = 0;
    bool ok = ReadAt(imageFile, 0, region, length) &&
              ComputeStubCrc(region, length, sfxConfig.flags, &crc, sfxConfig.marker) &&
              crc == sfxConfig.stubCrc;
    // Freed before the verdict, so the region is released on failure as well.
    platform.Free(region);
    if (!ok) HeaderCorrupt();
}

void CheckEndRecord() {
    uint8_t signature[kSignatureSize];
    if (!ReadAt(imageFile, EndRecordOffset(sfxConfig), signature, kSignatureSize) ||
        memcmp(signature, endSignature, kSignatureSize) != 0)
        FatalError(StringTableEntry(kMsgDamagedImage));
}

bool CheckEntryPoint() {
    FileHandle file = platform.OpenRead(imagePath);
    if (!file) return false;
    uint8_t headers[kNtHeadersSize];
    // The DOS header's bytes supply the NT headers' offset, and the same buffer is then
    // overwritten with those headers.
    bool ok = platform.Read(file, headers, kDosHeaderSize) == kDosHeaderSize &&
              ReadAt(file, Le32(headers + kNtHeadersOffsetField), headers, kNtHeadersSize) &&
              Le32(headers + kEntryPointField) == sfxConfig.entryPoint;
    platform.Close(file);
    return ok;
}
