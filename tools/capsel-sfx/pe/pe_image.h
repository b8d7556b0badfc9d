// The PE32 headers of the stub as the builder needs them: the section table,
// where its raw data ends, and the header checksum.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/pe_headers.h"

struct PeSection {
    std::string name;
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};

struct PeDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct PeHeaders {
    uint32_t ntOffset = 0;           // e_lfanew
    uint32_t optionalOffset = 0;     // ntOffset + kOptionalHeaderOffset
    uint32_t sectionTableOffset = 0; // first section header
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t entryPoint = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t sizeOfInitializedData = 0;
    uint32_t checksum = 0;
    uint32_t certificateTableSize = 0;    // the certificate directory's size
    std::vector<PeDirectory> directories; // as many as the header counts, at most 16
    std::vector<PeSection> sections;

    uint32_t RawEnd() const;     // end of the furthest section's raw data
    uint32_t VirtualEnd() const; // end of the furthest section in memory
};

const uint32_t kPeMaxSections = 96; // more than any linker writes
const uint16_t kPeMachineI386 = 0x14C;

// Parses the headers of a 32-bit i386 executable image; throws ToolError for
// anything else (not a PE file, PE32+, another machine, a DLL, damaged
// headers or sections outside the file).
PeHeaders ReadPeHeaders(const std::vector<uint8_t>& file);
// The same for a file of `fileSize` bytes of which `head` holds the start,
// headers included.
PeHeaders ReadPeHeaders(const std::vector<uint8_t>& head, uint64_t fileSize);

// Where the text block and the archive go: right after the last section's
// raw data (the overlay), so that the sections and the sizes in the headers
// stay the stub's and SizeOfImage does not grow with the archive. Throws
// ToolError for a signed stub and for one with data there already.
uint32_t PlanOverlay(const std::vector<uint8_t>& file, const PeHeaders& headers);

// The header checksum of an image, summed as its bytes go by: the 16-bit
// one's-complement-style sum of the file with the CheckSum field counted as
// zero, plus the file length.
class PeChecksum {
  public:
    explicit PeChecksum(uint32_t ntOffset);
    void Add(const uint8_t* data, size_t count);
    uint32_t Value() const;

  private:
    uint64_t field_;
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
};

// The header checksum of a whole file held in memory.
uint32_t ComputePeChecksum(const std::vector<uint8_t>& file, uint32_t ntOffset);
