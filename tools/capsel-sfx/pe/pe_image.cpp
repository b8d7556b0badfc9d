// PE32 headers, read; the builder changes only the header checksum.
//
//   DOS header     "MZ" ... e_lfanew (u32 at 60) -> NT headers
//   NT headers     "PE\0\0", file header (20 bytes: machine, NumberOfSections,
//                  ..., SizeOfOptionalHeader, Characteristics), optional header
//                  (224 bytes for PE32: magic 0x10B, sizes, AddressOfEntryPoint,
//                  alignments, SizeOfImage, SizeOfHeaders, CheckSum, 16 data
//                  directories)
//   section table  40 bytes per section right after the optional header: name,
//                  VirtualSize, VirtualAddress, SizeOfRawData,
//                  PointerToRawData, ..., Characteristics
#include "tools/capsel-sfx/pe/pe_image.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/little_endian.h"
#include "image/pe_headers.h"
#include "image/pe_resources.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

// Characteristics bits: the file is an executable image; the file is a DLL.
const uint16_t kFileExecutable = 0x0002;
const uint16_t kFileDll = 0x2000;
const uint32_t kPageSize = 0x1000;

// Clearing the lowest set bit leaves zero only for a single set bit: 512 & 511 is 0, while 768 &
// 767 is 512.
bool PowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

// Sections with no raw data are skipped, since their raw pointer places nothing in the file; for
// example, headers of 0x400 and one section at 0x400 with 0x200 raw bytes give 0x600.
uint32_t PeHeaders::RawEnd() const {
    uint32_t end = sizeOfHeaders;
    for (const PeSection& s : sections)
        if (s.rawSize != 0) end = std::max(end, s.rawPointer + s.rawSize);
    return end;
}

// The larger of the virtual and raw sizes counts; ReadPeHeaders checks that each such sum fits in
// 32 bits.
uint32_t PeHeaders::VirtualEnd() const {
    uint32_t end = 0;
    for (const PeSection& s : sections)
        end = std::max(end, s.virtualAddress + std::max(s.virtualSize, s.rawSize));
    return end;
}

PeHeaders ReadPeHeaders(const std::vector<uint8_t>& file) {
    return ReadPeHeaders(file, file.size());
}

// `head` may hold only the file's first bytes: the header checks use its length, while section
// bounds use `fileSize`, the whole file's length.
PeHeaders ReadPeHeaders(const std::vector<uint8_t>& head, uint64_t fileSize) {
    const uint8_t* f = head.data();
    uint64_t size = head.size();
    if (size < kDosHeaderSize || f[0] != 'M' || f[1] != 'Z')
        throw ToolError("the stub is not a Windows executable (no MZ header)");
    PeHeaders h;
    h.ntOffset = Le32(f + kNtHeadersOffsetField);
    // The offset is compared first so that size - ntOffset cannot wrap.
    if (h.ntOffset > size || size - h.ntOffset < kNtHeadersSize ||
        memcmp(f + h.ntOffset, "PE\0\0", 4) != 0)
        throw ToolError("the stub is not a PE executable (no PE header)");
    const uint8_t* fh = f + h.ntOffset + kFileHeaderOffset;
    h.machine = Le16(fh + kMachineField);
    uint16_t sectionCount = Le16(fh + kSectionCountField);
    uint16_t optionalSize = Le16(fh + kOptionalHeaderSizeField);
    h.characteristics = Le16(fh + kCharacteristicsField);
    h.optionalOffset = h.ntOffset + kOptionalHeaderOffset;
    const uint8_t* oh = f + h.optionalOffset;
    uint16_t magic = Le16(oh + kOptionalMagicField);
    // PE32+ is tested before the machine so that a 64-bit stub gets this message.
    if (magic == kOptionalMagicPe32Plus)
        throw ToolError("the stub is a 64-bit (PE32+) executable; a 32-bit i386 stub is needed");
    if (h.machine != kPeMachineI386)
        throw ToolError("the stub is built for machine " + Hex(h.machine) +
                        "; a 32-bit i386 stub is needed");
    if (magic != kOptionalMagicPe32 || optionalSize != kPeOptionalHeaderSize)
        throw ToolError("the stub's optional header is not a standard PE32 header");
    if ((h.characteristics & kFileDll) || !(h.characteristics & kFileExecutable))
        throw ToolError("the stub is not an executable program (a DLL or an object?)");

    h.sizeOfInitializedData = Le32(oh + kInitializedDataSizeField);
    h.entryPoint = Le32(oh + kOptionalEntryPointField);
    h.sectionAlignment = Le32(oh + kSectionAlignmentField);
    h.fileAlignment = Le32(oh + kFileAlignmentField);
    h.sizeOfImage = Le32(oh + kImageSizeField);
    h.sizeOfHeaders = Le32(oh + kHeadersSizeField);
    h.checksum = Le32(oh + kPeChecksumField);
    uint32_t directoryCount = Le32(oh + kDataDirectoryCountField);
    // The certificate size is read only when the directory count reaches the certificate entry.
    if (directoryCount > kCertificateDirectoryIndex)
        h.certificateTableSize =
            Le32(oh + DataDirectoryField(kCertificateDirectoryIndex) + kDirectorySizeField);
    // At most 16 directories are read, which is what the fixed-size PE32 optional header checked
    // above holds.
    for (uint32_t i = 0; i < directoryCount && i < 16; i++)
        h.directories.push_back(
            PeDirectory{Le32(oh + DataDirectoryField(i) + kDirectoryRvaField),
                        Le32(oh + DataDirectoryField(i) + kDirectorySizeField)});

    // The file alignment must be a power of two from 512 to 0x10000, and the section alignment a
    // power of two no smaller than it.
    if (!PowerOfTwo(h.fileAlignment) || h.fileAlignment < 512 || h.fileAlignment > 0x10000 ||
        !PowerOfTwo(h.sectionAlignment) || h.sectionAlignment < h.fileAlignment)
        throw ToolError("the stub's section or file alignment is not valid");
    if (h.sectionAlignment < kPageSize)
        throw ToolError("the stub uses a section alignment below the page size, which the "
                        "builder does not support");
    if (sectionCount == 0 || sectionCount > kPeMaxSections)
        throw ToolError("the stub's section count is not valid");

    h.sectionTableOffset = h.optionalOffset + optionalSize;
    if (size - h.sectionTableOffset < (uint64_t)sectionCount * kPeSectionHeaderSize)
        throw ToolError("the stub's section table lies beyond the end of the file");
    for (uint32_t i = 0; i < sectionCount; i++) {
        const uint8_t* s = f + h.sectionTableOffset + i * kPeSectionHeaderSize;
        PeSection section;
        section.name.assign((const char*)s, strnlen((const char*)s, kSectionNameSize));
        section.virtualSize = Le32(s + kSectionVirtualSizeField);
        section.virtualAddress = Le32(s + kSectionVirtualAddressField);
        section.rawSize = Le32(s + kSectionRawSizeField);
        section.rawPointer = Le32(s + kSectionRawPointerField);
        section.characteristics = Le32(s + kSectionCharacteristicsField);
        // Bounds are checked against the whole file, with the pointer tested first so that the
        // subtraction cannot wrap.
        if (section.rawSize != 0 && (section.rawPointer > fileSize ||
                                     fileSize - section.rawPointer < (uint64_t)section.rawSize))
            throw ToolError("the stub's section '" + EscapeControls(section.name) +
                            "' lies beyond the end of the file");
        // The sum is taken in 64 bits so that a section ending past 4 GiB is refused instead of
        // wrapping.
        if ((uint64_t)section.virtualAddress + std::max(section.virtualSize, section.rawSize) >
            0xFFFFFFFFu)
            throw ToolError("the stub's section '" + EscapeControls(section.name) +
                            "' is not valid");
        h.sections.push_back(section);
    }
    return h;
}

// Returns the offset where the stub's raw data ends, where appended data would go. Bytes after
// that offset may only be zero padding, and a stub with a certificate table is refused.
uint32_t PlanOverlay(const std::vector<uint8_t>& file, const PeHeaders& h) {
    if (h.certificateTableSize != 0)
        throw ToolError("the stub carries a code signature; build from the unsigned stub "
                        "and sign the finished image instead (osslsigncode sign ... -in "
                        "IMAGE -out SIGNED), keeping the default stub CRC after the PE "
                        "headers");
    uint32_t rawEnd = h.RawEnd();
    for (size_t i = rawEnd; i < file.size(); i++)
        if (file[i] != 0)
            throw ToolError("the stub has data after its last section (an appended archive or "
                            "signature?); use the stub as it was linked");
    return rawEnd;
}

// field_ is the file offset of the CheckSum field, whose bytes are read as zero.
PeChecksum::PeChecksum(uint32_t ntOffset)
    : field_((uint64_t)ntOffset + kOptionalHeaderOffset + kPeChecksumField) {}

// Bytes are paired as little-endian 16-bit words: a byte at an odd file offset is added shifted up
// 8 and the carry is folded back, so 0x34 then 0x12 adds 0x1234. length_ counts every byte added,
// so Add can be called on pieces of any length, odd ones included.
void PeChecksum::Add(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; i++, length_++) {
        // The CheckSum field counts as zero.
        uint32_t byte = length_ >= field_ && length_ < field_ + 4 ? 0 : data[i];
        if (length_ & 1) {
            sum_ += byte << 8;
            sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        } else {
            sum_ += byte;
        }
    }
}

// Two folds bring the sum to 16 bits: 0x1FFFF becomes 0x10000, then 1. Adding the file length
// gives the checksum.
uint32_t PeChecksum::Value() const {
    uint64_t sum = (sum_ & 0xFFFF) + (sum_ >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + length_);
}

// Sums the whole file in one call.
uint32_t ComputePeChecksum(const std::vector<uint8_t>& file, uint32_t ntOffset) {
    PeChecksum sum(ntOffset);
    sum.Add(file.data(), file.size());
    return sum.Value();
}
