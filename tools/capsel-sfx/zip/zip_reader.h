// Reading a standard single-disk Zip archive on the host, as the
// self-extractor will read it.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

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
