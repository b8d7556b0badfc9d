// Reading a standard single-disk Zip archive on the host, and writing it again
// in the normal form that the stub's front-to-back record walk relies on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/capsel-sfx/host/file_io.h"

// The high byte of versionMadeBy for an archive made on Unix, whose
// external attributes carry the file's mode in their high 16 bits.
const uint8_t kHostUnix = 3;

// How the data descriptor after an entry's data was written in the input.
enum class DescriptorForm { None, Unsigned12, Signed16 };

struct ZipEntry {
    // From the central directory header.
    std::string name;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localOffset = 0; // as stored; the archive's prefix is not counted
    std::vector<uint8_t> centralExtra;
    std::string comment;
    // From the local header.
    uint16_t localVersionNeeded = 0;
    uint16_t localFlags = 0;
    uint16_t localTime = 0;
    uint16_t localDate = 0;
    std::vector<uint8_t> localExtra;
    uint64_t localHeaderOffset = 0; // where the local header begins in the input
    uint64_t dataOffset = 0;        // where the entry's stored bytes begin in the input
    DescriptorForm descriptor = DescriptorForm::None;

    bool Encrypted() const { return ((flags | localFlags) & 1) != 0; }
    bool HasDescriptor() const { return (localFlags & 8) != 0; }
};

struct ZipArchive {
    std::vector<ZipEntry> entries; // in central directory order
    std::string comment;
    // Bytes in front of the archive that its stored offsets do not count (data
    // prepended to an archive after it was made); 0 for a rebased archive.
    uint64_t prefix = 0;
    uint64_t centralOffset = 0; // file offset of the central directory
    uint32_t centralSize = 0;
    uint64_t endRecordOffset = 0; // file offset of the end record
};

// Reads the archive's end record, central directory and local headers from
// the file, by position. Throws ToolError for anything that is not a readable
// single-disk archive without Zip64 records, whose local headers and data
// descriptors disagree with the central directory, whose entries share bytes,
// or that has an entry the self-extractor cannot name (empty, over 200 bytes,
// holding a NUL byte). The archive ends at `limit` at the latest: a signed
// image's certificate table follows it there.
ZipArchive ReadZipArchive(InputFile& file, uint64_t limit = UINT64_MAX);
// The same for the archive of an image, whose end record lies at `endRecord`
// (the configuration record's endRecordOffset): throws ToolError also when no
// end record lies there, or when anything but zero padding follows the
// archive before `limit`, such as a second image appended to the first.
ZipArchive ReadZipArchiveAt(InputFile& file, uint64_t endRecord, uint64_t limit);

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

// The fixed fields of a local header, read from its first byte (the signature's).
struct LocalFixed {
    uint16_t versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc32 = 0, compressedSize = 0, uncompressedSize = 0;
    uint16_t nameLength = 0, extraLength = 0;
};
LocalFixed ReadLocalFixed(const uint8_t* record);

// Human-readable name of a compression method.
std::string MethodName(uint16_t method);

// The lengths that follow a central directory header's fixed part, and the
// disk its entry starts on.
struct CentralLengths {
    uint16_t name = 0, extra = 0, comment = 0, diskStart = 0;
};
// Reads the fixed fields of a central directory header into `e`; `h` points
// behind its signature, at the 42 bytes that follow it.
CentralLengths ReadCentralFixed(const uint8_t* h, ZipEntry* e);
