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
// image's start. Zip64 fields and records stand only where a value does not
// fit in its classic field: an archive that fits is written as it always was.
struct NormalZip {
    std::vector<uint64_t> localOffsets; // absolute, one per entry
    uint64_t centralOffset = 0;         // absolute
    uint64_t endRecordOffset = 0;       // absolute
    std::vector<uint8_t> centralAndEnd; // central directory and end record
    uint64_t size = 0;                  // bytes of the whole normal archive
    bool zip64 = false;                 // some header or the end needs Zip64
};

// Plans the normal form; throws ToolError when the archive would end beyond
// `limit`.
NormalZip PlanNormalZip(const ZipArchive& archive, uint64_t base, uint64_t limit);

// Hands the planned archive's bytes to `write` in order, copying each
// entry's data from `input` (the file it was read from) in chunks.
void WriteNormalZip(const ZipArchive& archive, const NormalZip& plan, InputFile& input,
                    const std::function<void(const uint8_t*, size_t)>& write);

// The records of the normal form, one at a time: a local header with its name
// and extra field, the 16-byte signed descriptor, a central header placed at
// `localOffset` on disk `diskStart` (counted from 0), and an end record.
// Entries whose sizes or offset need it carry a Zip64 field.
uint64_t LocalRecordSize(const ZipEntry& e);
std::vector<uint8_t> LocalHeader(const ZipEntry& e);
std::vector<uint8_t> Descriptor(const ZipEntry& e);
void AppendCentralHeader(std::vector<uint8_t>& out, const ZipEntry& e, uint16_t diskStart,
                         uint64_t localOffset);
std::vector<uint8_t> EndRecord(uint16_t thisDisk, uint16_t centralDisk, uint16_t entriesHere,
                               uint16_t entriesAll, uint32_t centralSize, uint32_t centralOffset,
                               const std::string& comment);
// The Zip64 end record of a single-disk archive at `offset`, and its locator.
std::vector<uint8_t> Zip64EndAndLocator(uint64_t entries, uint64_t centralSize,
                                        uint64_t centralOffset, uint64_t offset);
// Whether a single-disk archive's end needs the Zip64 end record.
bool NeedsZip64End(uint64_t entries, uint64_t centralSize, uint64_t centralOffset);
// What follows a single-disk archive's central directory, from `offset` on:
// the end record, with the Zip64 end record and its locator in front where a
// value does not fit in its field (the field then all ones).
std::vector<uint8_t> EndRecords(uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                                uint64_t offset, const std::string& comment);
