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

// The local record of a stored file "hidden.txt" alone, which no central
// directory lists: what a crafted archive hides where the record walk reads
// a record.
Bytes HiddenRecord();

void PutLe16(Bytes& out, uint16_t v);
void PutLe32(Bytes& out, uint32_t v);
