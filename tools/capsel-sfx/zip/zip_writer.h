// Writing a Zip archive again in the normal form that the stub's
// front-to-back record walk relies on.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

// The archive in the normal form that the stub's front-to-back record walk
// relies on, planned for placement at image offset `base`: entries in central
// directory order with nothing between them, every local header carrying the
// CRC and sizes of its central entry, a 16-byte signed descriptor after each
// entry whose local flag bit 3 is set, and every offset counted from the
// image's start.
struct NormalZip {
    std::vector<uint32_t> localOffsets; // absolute, one per entry
    uint32_t centralOffset = 0;         // absolute
    uint32_t endRecordOffset = 0;       // absolute
    std::vector<uint8_t> centralAndEnd; // central directory and end record
    uint64_t size = 0;                  // bytes of the whole normal archive
};

// Plans the normal form; throws ToolError when an offset would not fit in 32
// bits below `limit`.
NormalZip PlanNormalZip(const ZipArchive& archive, uint64_t base, uint64_t limit);

// Hands the planned archive's bytes to `write` in order, copying each
// entry's data from `input` (the file it was read from) in chunks.
void WriteNormalZip(const ZipArchive& archive, const NormalZip& plan, InputFile& input,
                    const std::function<void(const uint8_t*, size_t)>& write);

// The records of the normal form, one at a time: a local header with its name
// and extra field, the 16-byte signed descriptor, a central header placed at
// `localOffset` on disk `diskStart` (counted from 0), and an end record.
uint64_t LocalRecordSize(const ZipEntry& e);
std::vector<uint8_t> LocalHeader(const ZipEntry& e);
std::vector<uint8_t> Descriptor(const ZipEntry& e);
void AppendCentralHeader(std::vector<uint8_t>& out, const ZipEntry& e, uint16_t diskStart,
                         uint32_t localOffset);
std::vector<uint8_t> EndRecord(uint16_t thisDisk, uint16_t centralDisk, uint16_t entriesHere,
                               uint16_t entriesAll, uint32_t centralSize, uint32_t centralOffset,
                               const std::string& comment);
