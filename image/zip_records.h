// The Zip records the engine walks, described once: their signatures, the
// offsets of their fields from the record's first byte (where the signature
// stands), their fixed sizes, and what the walk passes over after a local
// header.
#pragma once
#include <stdint.h>

const uint32_t kSignatureSize = 4;

// The signatures as little-endian numbers, for the programs that read and
// write records. The stub compares the assembled strings below instead, so
// that its own bytes never look like records.
const uint32_t kLocalHeaderSignature = 0x04034B50;   // "PK\3\4"
const uint32_t kCentralHeaderSignature = 0x02014B50; // "PK\1\2"
const uint32_t kEndRecordSignature = 0x06054B50;     // "PK\5\6"
const uint32_t kDescriptorSignature = 0x08074B50;    // "PK\7\8", also a spanned set's marker
const uint32_t kSingleDiskMarker = 0x30304B50;       // "PK00"
const uint32_t kZip64EndSignature = 0x06064B50;      // "PK\6\6"
const uint32_t kZip64LocatorSignature = 0x07064B50;  // "PK\6\7"

// Local file header: the fixed part, then the name and the extra field.
const uint32_t kLocalVersionNeeded = 4;
const uint32_t kLocalFlags = 6;
const uint32_t kLocalMethod = 8;
const uint32_t kLocalTime = 10;
const uint32_t kLocalDate = 12;
const uint32_t kLocalCrc32 = 14;
const uint32_t kLocalCompressedSize = 18;
const uint32_t kLocalUncompressedSize = 22;
const uint32_t kLocalNameLength = 26;
const uint32_t kLocalExtraLength = 28;
const uint32_t kLocalHeaderSize = 30;

// Central directory header: the fixed part, then the name, the extra field
// and the comment.
const uint32_t kCentralVersionMadeBy = 4;
const uint32_t kCentralVersionNeeded = 6;
const uint32_t kCentralFlags = 8;
const uint32_t kCentralMethod = 10;
const uint32_t kCentralTime = 12;
const uint32_t kCentralDate = 14;
const uint32_t kCentralCrc32 = 16;
const uint32_t kCentralCompressedSize = 20;
const uint32_t kCentralUncompressedSize = 24;
const uint32_t kCentralNameLength = 28;
const uint32_t kCentralExtraLength = 30;
const uint32_t kCentralCommentLength = 32;
const uint32_t kCentralDiskStart = 34;
const uint32_t kCentralInternalAttributes = 36;
const uint32_t kCentralExternalAttributes = 38;
const uint32_t kCentralLocalOffset = 42;
const uint32_t kCentralHeaderSize = 46;

// End of central directory record: the fixed part, then the archive comment.
const uint32_t kEndDisk = 4;
const uint32_t kEndCentralDisk = 6;
const uint32_t kEndEntriesOnDisk = 8;
const uint32_t kEndEntries = 10;
const uint32_t kEndCentralSize = 12;
const uint32_t kEndCentralOffset = 16;
const uint32_t kEndCommentLength = 20;
const uint32_t kEndRecordSize = 22;

// Zip64. A size or offset that a classic field cannot hold (4 GiB or more)
// stands in its field as all ones, and its 64-bit value in the Zip64 extra
// field of the header: the uncompressed size, the compressed size, the local
// header's offset, each present only where its field is all ones, in that
// order (a local header carries both sizes whenever one is all ones). A data
// descriptor after a local header with the field has 8-byte sizes.
const uint32_t kZip64Marker = 0xFFFFFFFFu;
const uint16_t kZip64CountMarker = 0xFFFF; // an entry count of the end record
const uint16_t kZip64Field = 0x0001;
const uint16_t kZip64LocalFieldSize = 16;
const uint32_t kZip64DescriptorSize = 24;
const uint16_t kZip64VersionNeeded = 45;

// The Zip64 end record, in front of the locator, where a field of the end
// record is all ones (or the count 0xFFFF): the size of what follows the size
// field, versions, disks, the entry counts, the central directory's size and
// offset; then an extensible data sector, which the walk passes over.
const uint32_t kZip64EndRest = 4; // u64: the bytes after this field
const uint32_t kZip64EndVersionMadeBy = 12;
const uint32_t kZip64EndVersionNeeded = 14;
const uint32_t kZip64EndDisk = 16;
const uint32_t kZip64EndCentralDisk = 20;
const uint32_t kZip64EndEntriesOnDisk = 24;
const uint32_t kZip64EndEntries = 32;
const uint32_t kZip64EndCentralSize = 40;
const uint32_t kZip64EndCentralOffset = 48;
const uint32_t kZip64EndRecordSize = 56;
const uint32_t kZip64EndRestLeast = kZip64EndRecordSize - 12;

// The Zip64 end record locator, right in front of the end record: the disk of
// the Zip64 end record, its offset, the number of disks.
const uint32_t kZip64LocatorDisk = 4;
const uint32_t kZip64LocatorOffset = 8;
const uint32_t kZip64LocatorDisks = 16;
const uint32_t kZip64LocatorSize = 20;

// General purpose flags of the local and central headers.
const uint16_t kFlagEncrypted = 1;
const uint16_t kFlagDataDescriptor = 8; // a descriptor follows the data
const uint16_t kUtf8NameFlag = 0x800;   // the name (and comment) are UTF-8

// Data descriptor after an entry's data: the signature, then the CRC and the
// two sizes. Some writers leave the signature out (12 bytes).
const uint32_t kDescriptorCrc32 = 4;
const uint32_t kDescriptorCompressedSize = 8;
const uint32_t kDescriptorUncompressedSize = 12;
const uint32_t kDataDescriptorSize = 16;
const uint32_t kUnsignedDescriptorSize = kDataDescriptorSize - kSignatureSize;

// An entry that repeats an earlier entry's content: stored, empty and with
// CRC 0 (other tools see an empty file), carrying this extra field. Where the
// configuration record sets RecreateDuplicates, the run writes the file again
// from the earlier entry's data. The field's data: the earlier entry's local
// header offset from the archive's first byte (before this entry's own), then
// the real uncompressed size and CRC-32.
const uint16_t kDuplicateField = 0x6364; // "dc"
const uint16_t kDuplicateFieldSize = 12;
const uint32_t kDuplicateSourceOffset = 0;
const uint32_t kDuplicateSize = 4;
const uint32_t kDuplicateCrc32 = 8;

// After a local header's name and extra field the walk goes past the entry's
// data (extracted or passed over), then past the data descriptor when the
// flags announce one. A folder entry's data is passed over only when its
// uncompressed size is 0; otherwise the walk reads on from the end of the
// extra field, taking the data for records.
inline bool FolderDataPassedOver(uint64_t uncompressedSize) {
    return uncompressedSize == 0;
}
// The data descriptor's length after an entry whose local header has (or has
// not) the Zip64 field.
inline uint32_t DescriptorSize(bool zip64) {
    return zip64 ? kZip64DescriptorSize : kDataDescriptorSize;
}
// The bytes the walk passes over after a local header's name and extra field,
// for an entry it takes for a folder or for a file (a nameless entry is a file
// here: its data is passed over).
inline uint64_t BytesAfterLocalName(bool folder, uint64_t compressedSize, uint64_t uncompressedSize,
                                    uint16_t flags, bool zip64 = false) {
    uint64_t n = !folder || FolderDataPassedOver(uncompressedSize) ? compressedSize : 0;
    if (flags & kFlagDataDescriptor) n += DescriptorSize(zip64);
    return n;
}

// Assembles the record signatures from their tails; start-up runs it before
// anything compares a signature.
void BuildSignatures();

// The assembled signatures, four bytes and a terminator each: local header,
// central header, end record, the two markers a spanned archive may start
// with ("PK\x07\x08", and "PK00" for one that fitted on one disk), and the
// Zip64 end record and its locator.
extern char localSignature[5], centralSignature[5], endSignature[5], spanningSignature[5],
    markerSignature[5], zip64EndSignature[5], zip64LocatorSignature[5];
