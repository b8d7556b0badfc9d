// Builds small Zip archives in memory for tests, with every field settable so
// that a test can make exactly the damaged or hostile record it needs.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TestEntry {
    std::string name;
    Bytes data;          // the bytes stored in the archive (compressed or not)
    uint16_t method = 0; // 0 stored, 8 Deflate
    uint16_t flags = 0;
    uint16_t dosTime = 0x6B4F; // 13:26:30
    uint16_t dosDate = 0x2CEF; // 2002-07-15
    uint32_t crc32 = 0;        // filled from `plain` when crcFromPlain
    bool crcFromPlain = true;
    std::optional<Bytes> plain;   // the uncompressed content; defaults to data
    bool writeDescriptor = false; // 16 bytes after the data, signed form
    Bytes extra;                  // the extra field, local and central alike
    uint8_t hostSystem = 0;       // high byte of "version made by" (3: Unix)
};

uint32_t Crc32Of(const Bytes& data);
Bytes BytesOf(const std::string& text);
// A Unicode path extra field (0x7075) carrying utf8Name, version 1 and the
// CRC of storedName unless given.
Bytes UnicodePathField(const std::string& storedName, const std::string& utf8Name,
                       std::optional<uint32_t> nameCrc = std::nullopt, uint8_t version = 1);

// A well-formed archive: local headers, central directory, end record.
Bytes MakeZip(const std::vector<TestEntry>& entries, const std::string& comment = "");

// The same in Zip64 form, every value that can be in its Zip64 field: sizes
// of all ones in both headers with a Zip64 field (local: both sizes; central:
// both sizes and the offset), a 24-byte descriptor where there is one, and
// the Zip64 end record with its locator in front of an end record whose
// fields are all ones. The knobs make the fields lie.
struct Zip64Shape {
    uint64_t claimedSize = 0;          // non-zero: every entry's uncompressed size
    uint16_t localFieldSize = 16;      // the local Zip64 field's size (less: cut short)
    int64_t localSizeDelta = 0;        // added to the local field's compressed size
    bool centralField = true;          // false: central sizes all ones, no field
    uint16_t centralFieldCut = 0;      // bytes taken off the central field's end
    int64_t zip64EntriesDelta = 0;     // added to both counts of the Zip64 end record
    int64_t zip64CentralSizeDelta = 0; // added to its central directory size
    int64_t zip64CentralOffsetDelta = 0;
    int64_t zip64RestDelta = 0;      // added to its size field
    int64_t locatorOffsetDelta = 0;  // added to the locator's offset
    uint32_t locatorDisks = 1;       // disks in all, as the locator says
    int32_t classicEntries = -1;     // >= 0: the end record's counts instead of 0xFFFF
    int64_t classicCentralSize = -1; // >= 0: the end record's size instead of all ones
};
Bytes MakeZip64(const std::vector<TestEntry>& entries, const Zip64Shape& shape = {});

// The local record of a stored file "hidden.txt" alone, which no central
// directory lists: what a crafted archive hides where the record walk reads
// a record.
Bytes HiddenRecord();

void PutLe16(Bytes& out, uint16_t v);
void PutLe32(Bytes& out, uint32_t v);
