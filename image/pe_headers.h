// The executable's headers, described once: the DOS header's pointer to the
// NT headers, the file header, the 32-bit optional header with its data
// directories, and the section table. Offsets count from the start of the
// structure their group names.
#pragma once
#include <stdint.h>

const uint32_t kDosHeaderSize = 64;
const uint32_t kNtHeadersOffsetField = 60; // e_lfanew, in the DOS header

// The NT headers: the signature "PE\0\0", the file header, the optional header.
const uint32_t kFileHeaderOffset = 4;
const uint32_t kOptionalHeaderOffset = 24;

// File header fields.
const uint32_t kMachineField = 0;
const uint32_t kSectionCountField = 2;
const uint32_t kTimeDateStampField = 4; // seconds since 1970 UTC: when it was linked
const uint32_t kOptionalHeaderSizeField = 16;
const uint32_t kCharacteristicsField = 18;

// Optional header fields of a PE32 image.
const uint32_t kOptionalMagicField = 0;
const uint16_t kOptionalMagicPe32 = 0x10B;
const uint32_t kInitializedDataSizeField = 8;
const uint32_t kOptionalEntryPointField = 16; // AddressOfEntryPoint
const uint32_t kSectionAlignmentField = 32;
const uint32_t kFileAlignmentField = 36;
const uint32_t kImageSizeField = 56;   // SizeOfImage
const uint32_t kHeadersSizeField = 60; // SizeOfHeaders
const uint32_t kPeChecksumField = 64;
const uint32_t kPeOptionalHeaderSize = 224;

// The signature, the file header and the 32-bit optional header.
const uint32_t kNtHeadersSize = kOptionalHeaderOffset + kPeOptionalHeaderSize;
// AddressOfEntryPoint, from the NT headers' start.
const uint32_t kEntryPointField = kOptionalHeaderOffset + kOptionalEntryPointField;

// Data directories in the optional header: their count, then 8 bytes each
// (RVA, size).
const uint32_t kDataDirectoryCountField = 92;
const uint32_t kDataDirectoriesField = 96;
const uint32_t kDataDirectorySize = 8;
const uint32_t kDirectoryRvaField = 0;
const uint32_t kDirectorySizeField = 4;
const uint32_t kResourceDirectoryIndex = 2;
// The certificate table (the security directory): a file offset, not an RVA,
// and never mapped.
const uint32_t kCertificateDirectoryIndex = 4;
const uint32_t kRelocationDirectoryIndex = 5;
// Where a data directory's entry stands in the optional header.
constexpr uint32_t DataDirectoryField(uint32_t index) {
    return kDataDirectoriesField + kDataDirectorySize * index;
}

// A PE32+ (64-bit) image's optional header: its wider fields move the
// directory count and the data directories 16 bytes further.
const uint16_t kOptionalMagicPe32Plus = 0x20B;
const uint32_t kPe32PlusDataDirectoryCountField = 108;
const uint32_t kPe32PlusDataDirectoriesField = 112;

// Section headers, after the optional header.
const uint32_t kSectionNameSize = 8;
const uint32_t kSectionVirtualSizeField = 8;
const uint32_t kSectionVirtualAddressField = 12;
const uint32_t kSectionRawSizeField = 16;
const uint32_t kSectionRawPointerField = 20;
const uint32_t kSectionCharacteristicsField = 36;
const uint32_t kPeSectionHeaderSize = 40;
