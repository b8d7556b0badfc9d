// Reading a standard single-disk Zip archive on the host, and writing it again
// in the normal form that the stub's front-to-back record walk relies on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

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
    uint64_t dataOffset = 0; // where the entry's stored bytes begin in the input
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

// Reads a whole archive held in memory. Throws ToolError for anything that is
// not a readable single-disk archive without Zip64 records, or whose local
// headers and data descriptors disagree with the central directory.
ZipArchive ReadZipArchive(const uint8_t* data, size_t size);

struct NormalZip {
    std::vector<uint8_t> bytes;
    uint32_t endRecordOffset = 0; // absolute, counted from the image's start
};

// Writes the archive for placement at image offset `base`: entries in central
// directory order with nothing between them, every local header carrying the
// CRC and sizes of its central entry, a 16-byte signed descriptor after each
// entry whose local flag bit 3 is set, and every offset counted from the
// image's start. `input` is the buffer the archive was read from. Throws
// ToolError when an offset would not fit in 32 bits below `limit`.
NormalZip WriteNormalZip(const ZipArchive& archive, const uint8_t* input, uint64_t base,
                         uint64_t limit);

// Human-readable name of a compression method.
std::string MethodName(uint16_t method);
