// What the tool knows of a Zip archive: its entries as the central directory
// and the local headers give them. The reader (zip_reader.h) fills it; the
// writer (zip_writer.h) writes it in the normal form.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image/zip_records.h"

// The high byte of versionMadeBy for an archive made on Unix, whose
// external attributes carry the file's mode in their high 16 bits.
const uint8_t kHostUnix = 3;

// How the data descriptor after an entry's data was written in the input
// (with Zip64's 8-byte sizes: 20 or 24 bytes).
enum class DescriptorForm { None, Unsigned12, Signed16, Unsigned20, Signed24 };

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
    // Sizes and offset from the Zip64 field where the header's own are all
    // ones; the extra fields below never hold a Zip64 field (the reader takes
    // it out, the writer puts one in where a value needs it).
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint64_t localOffset = 0; // as stored; the archive's prefix is not counted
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

    bool Encrypted() const { return ((flags | localFlags) & kFlagEncrypted) != 0; }
    bool HasDescriptor() const { return (localFlags & kFlagDataDescriptor) != 0; }
    // The sizes need the Zip64 field (in both headers, and 8-byte sizes in
    // the descriptor).
    bool Zip64Sizes() const {
        return compressedSize >= kZip64Marker || uncompressedSize >= kZip64Marker;
    }
};

struct ZipArchive {
    std::vector<ZipEntry> entries; // in central directory order
    std::string comment;
    // Bytes in front of the archive that its stored offsets do not count (data
    // prepended to an archive after it was made); 0 for a rebased archive.
    uint64_t prefix = 0;
    uint64_t centralOffset = 0; // file offset of the central directory
    uint64_t centralSize = 0;
    uint64_t endRecordOffset = 0; // file offset of the end record
    // The archive carries a Zip64 end record (at this file offset) and its
    // locator, or Zip64 fields in its headers.
    bool zip64 = false;
    uint64_t zip64EndOffset = 0;
};

// The pieces in which an archive's bytes are read and copied: memory stays
// flat whatever the archive's size.
const size_t kCopyChunk = 1 << 20;
