// Reading a standard single-disk Zip archive on the host, as the
// self-extractor will read it.
#pragma once
#include <stdint.h>

#include <string>

#include "image/zip_records.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/zip_entry.h"

// Reads the archive's end record (and Zip64 end record), central directory
// and local headers from the file, by position, Zip64 fields included. Throws
// ToolError for anything that is not a readable single-disk archive, whose
// Zip64 records disagree with the classic ones, whose local headers and data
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

// True when `text` holds an end record's signature anywhere (a comment that
// does would let a search from the file's end take it for the end record).
bool HoldsEndSignature(const std::string& text);

// Human-readable name of a compression method.
std::string MethodName(uint16_t method);

// The lengths that follow a central directory header's fixed part, and the
// disk its entry starts on.
struct CentralLengths {
    uint16_t name = 0, extra = 0, comment = 0, diskStart = 0;
};
// Reads the fixed fields of a central directory header into `e`, from its
// first byte (the signature's).
CentralLengths ReadCentralFixed(const uint8_t* record, ZipEntry* e);
// Takes the values of a central header's fields that are all ones from the
// Zip64 field of e->centralExtra (removing it there); throws ToolError naming
// `who` when the field is missing or too short.
void TakeCentralZip64(ZipEntry* e, uint16_t* diskStart, const std::string& who);

// The fixed fields of an end record, read from its first byte.
struct EndFixed {
    uint16_t disk = 0, centralDisk = 0, entriesOnDisk = 0, entries = 0;
    uint32_t centralSize = 0, centralOffset = 0;
    uint16_t commentLength = 0;
};
EndFixed ReadEndFixed(const uint8_t* record);

// The fixed fields of a Zip64 end record, read from its first byte.
struct Zip64End {
    uint64_t rest = 0; // the bytes after its size field
    uint32_t disk = 0, centralDisk = 0;
    uint64_t entriesOnDisk = 0, entries = 0, centralSize = 0, centralOffset = 0;
};
Zip64End ReadZip64EndFixed(const uint8_t* record);

// How much of a file's end holds its end record: the record, the longest
// comment and the largest padding after it (the largest file alignment).
const uint64_t kLongestPadding = 0x10000;
const uint64_t kEndRecordWindow = kEndRecordSize + 0xFFFF + kLongestPadding;
// Finds the end record in a file's last `length` bytes: the last end record
// signature whose comment reaches to the end, or to zero bytes that pad the
// file (as in images of earlier builders, whose last section was padded to the
// file alignment). Returns its offset in `tail`, or -1.
int64_t FindEndRecordInTail(const uint8_t* tail, size_t length);
