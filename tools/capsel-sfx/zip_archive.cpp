// Zip records as the builder reads and writes them. All values little-endian.
//
//   local header    "PK\3\4" + 26 bytes: version, flags, method, time, date,
//                   crc, compressed size, uncompressed size, name length,
//                   extra length; then name, extra, data
//   descriptor      after the data when local flag bit 3 is set: crc,
//                   compressed size, uncompressed size, with or without the
//                   signature "PK\7\8" in front (12 or 16 bytes; 20 or 24 with
//                   Zip64's 8-byte sizes)
//   central header  "PK\1\2" + 42 bytes: made-by, version, flags, method, time,
//                   date, crc, sizes, name/extra/comment lengths, disk start,
//                   internal and external attributes, local header offset
//   end record      "PK\5\6" + 18 bytes: this disk, central directory disk,
//                   entries here, entries in all, central size, central
//                   offset, comment length; then the comment (up to 65535)
//   Zip64 locator   "PK\6\7", 20 bytes, right in front of the end record
#include "tools/capsel-sfx/zip_archive.h"

#include <string.h>

#include "extract/little_endian.h"
#include "tools/capsel-sfx/tool_error.h"

namespace {

// These are the fixed sizes of the local header, the central header and the end record, each
// including its four-byte signature, and the size of the Zip64 locator. 0x0001 is the id of the
// Zip64 extended information field.
const uint32_t kLocalFixed = 30;
const uint32_t kCentralFixed = 46;
const uint32_t kEndFixed = 22;
const uint32_t kZip64LocatorSize = 20;
const uint16_t kZip64ExtraId = 0x0001;
const uint32_t kLongestName = 200;        // the stub refuses longer names
const uint32_t kLongestPadding = 0x10000; // the largest file alignment

// Testing `at <= size` first keeps `size - at` from wrapping, so an offset past the buffer gives
// false instead of a read out of bounds.
bool HasSignature(const uint8_t* data, size_t size, uint64_t at, uint8_t a, uint8_t b) {
    return at <= size && size - at >= 4 && data[at] == 'P' && data[at + 1] == 'K' &&
           data[at + 2] == a && data[at + 3] == b;
}

std::string Quoted(const std::string& name) {
    return "'" + name + "'";
}

// True when an extra field block holds a Zip64 extended information field.
// A block that does not parse as id/length pairs counts as opaque, not Zip64.
bool HasZip64Extra(const std::vector<uint8_t>& extra) {
    size_t at = 0;
    // `at` never exceeds the block's size here, because an overrun returns at the check below, so
    // this subtraction cannot wrap.
    while (extra.size() - at >= 4) {
        uint16_t id = Le16(extra.data() + at);
        uint16_t length = Le16(extra.data() + at + 2);
        if (id == kZip64ExtraId) return true;
        // Skips the field's data. For example, a 9-byte block with one field of length 5 moves
        // `at` from 0 to 9, which ends the loop.
        at += 4 + (size_t)length;
        if (at > extra.size()) return false;
    }
    return false;
}

// Finds the end record: the last "PK\5\6" whose comment reaches to the end of
// the file, or to zero bytes that pad the file (as in an image, whose last
// section is padded to the file alignment).
uint64_t FindEndRecord(const uint8_t* data, size_t size) {
    if (size < kEndFixed) throw ToolError("not a Zip archive (too short for an end record)");
    // The comment can hold 65535 bytes and up to 0x10000 padding bytes may follow it, so the
    // record starts no earlier than size - 22 - 131071. The search stops there.
    const uint64_t window = 0xFFFF + kLongestPadding;
    uint64_t lowest = size - kEndFixed > window ? size - kEndFixed - window : 0;
    uint64_t zerosFrom = size; // every byte from here to the end is zero
    // Walks each start from size - 22 downwards, so the first match is the last candidate in the
    // file. Decrementing in the condition lets the loop reach `lowest` itself without wrapping
    // when `lowest` is 0.
    for (uint64_t at = size - kEndFixed + 1; at-- > lowest;) {
        // zerosFrom moves down to the start of the trailing run of zeros, but never into the
        // candidate's own fixed part. Example: in a 1000-byte file whose bytes 900 to 999 are
        // zero, a record at 850 with a 28-byte comment ends at 900 and is accepted.
        while (zerosFrom > at + kEndFixed && data[zerosFrom - 1] == 0)
            zerosFrom--;
        if (!HasSignature(data, size, at, 5, 6)) continue;
        // The comment length is the 16-bit field at offset 20 of the record.
        uint64_t commentEnd = at + kEndFixed + Le16(data + at + 20);
        if (commentEnd <= size && commentEnd >= zerosFrom) return at;
    }
    throw ToolError("not a Zip archive, or a truncated one: no end of central directory record "
                    "at its end");
}

void CheckLocalHeader(const uint8_t* data, size_t size, uint64_t centralStart, ZipEntry* e,
                      uint64_t prefix) {
    // Stored offsets leave out the prefix, so adding it gives the position in `data`.
    uint64_t at = (uint64_t)e->localOffset + prefix;
    const std::string who = "entry " + Quoted(e->name);
    // When `at` lies past centralStart, the subtraction wraps to a large value and the third test
    // catches it. Together the tests keep the 30 fixed bytes in front of the central directory, so
    // the reads below stay in bounds.
    if (!HasSignature(data, size, at, 3, 4) || centralStart - at < kLocalFixed ||
        at >= centralStart)
        throw ToolError(who + ": no local header where the central directory places it");
    const uint8_t* h = data + at + 4;
    e->localVersionNeeded = Le16(h);
    e->localFlags = Le16(h + 2);
    uint16_t method = Le16(h + 4);
    e->localTime = Le16(h + 6);
    e->localDate = Le16(h + 8);
    // In the local header, the CRC sits at h + 10 and the two sizes at h + 14 and h + 18.
    uint32_t compressed = Le32(h + 14), uncompressed = Le32(h + 18);
    uint16_t nameLength = Le16(h + 22), extraLength = Le16(h + 24);
    uint64_t nameAt = at + kLocalFixed;
    // The lengths are summed in 64 bits, so two 16-bit lengths cannot overflow, and the name and
    // extra must end before the central directory.
    if (centralStart - nameAt < (uint64_t)nameLength + extraLength)
        throw ToolError(who + ": local header runs into the central directory");
    if (nameLength != e->name.size() || memcmp(data + nameAt, e->name.data(), nameLength) != 0)
        throw ToolError(who + ": the local header names " +
                        Quoted(std::string((const char*)data + nameAt, nameLength)) +
                        " instead; the archive is damaged");
    if (method != e->method)
        throw ToolError(who + ": local header and central directory disagree on the method");
    // Only bit 0, the encryption bit, has to agree; other bits such as bit 3 may differ between
    // the two headers.
    if ((e->localFlags & 1) != (e->flags & 1))
        throw ToolError(who + ": local header and central directory disagree on encryption");
    e->localExtra.assign(data + nameAt + nameLength, data + nameAt + nameLength + extraLength);
    if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu || HasZip64Extra(e->localExtra))
        throw ToolError(who + " uses Zip64 extensions in its local header; make the archive "
                              "without Zip64");
    e->dataOffset = nameAt + nameLength + extraLength;
    // dataOffset is already at or below centralStart, so after this check the descriptor position
    // `d` is too, and `room` below cannot wrap.
    if (centralStart - e->dataOffset < e->compressedSize)
        throw ToolError(who + ": its data runs into the central directory (truncated archive?)");
    // Without a descriptor, the local header must carry the real CRC and sizes. With one, those
    // fields may hold zeros, and the descriptor is compared with the central directory instead.
    if (!e->HasDescriptor()) {
        if (compressed != e->compressedSize || uncompressed != e->uncompressedSize ||
            Le32(h + 10) != e->crc32)
            throw ToolError(who + ": local header and central directory disagree on CRC or sizes");
        return;
    }

    // Bit 3: a descriptor follows the data. Recognise its form by content,
    // since the CRC of the unsigned form may itself look like a signature.
    uint64_t d = e->dataOffset + e->compressedSize;
    uint64_t room = centralStart - d;
    const uint8_t* p = data + d;
    auto matches32 = [&](const uint8_t* q) {
        return Le32(q) == e->crc32 && Le32(q + 4) == e->compressedSize &&
               Le32(q + 8) == e->uncompressedSize;
    };
    // The Zip64 form counts as matching only when the high words of both 8-byte sizes are zero,
    // that is, when its values equal the 32-bit central ones.
    auto matches64 = [&](const uint8_t* q) {
        return Le32(q) == e->crc32 && Le32(q + 4) == e->compressedSize && Le32(q + 8) == 0 &&
               Le32(q + 12) == e->uncompressedSize && Le32(q + 16) == 0;
    };
    bool signedForm = room >= 4 && HasSignature(data, size, d, 7, 8);
    // The signed form is tried first and needs 16 bytes. If the content after the signature does
    // not match, the same bytes are tried next as an unsigned form whose CRC happens to equal the
    // signature.
    if (signedForm && room >= 16 && matches32(p + 4)) {
        e->descriptor = DescriptorForm::Signed16;
    } else if (room >= 12 && matches32(p)) {
        e->descriptor = DescriptorForm::Unsigned12;
    } else if ((signedForm && room >= 24 && matches64(p + 4)) || (room >= 20 && matches64(p))) {
        throw ToolError(who + " has a Zip64 data descriptor; make the archive without Zip64");
    } else {
        throw ToolError(who + ": its data descriptor is missing or disagrees with the central "
                              "directory");
    }
}

} // namespace

// Any number not listed here is shown by its value, for example "method 6".
std::string MethodName(uint16_t method) {
    switch (method) {
    case 0:
        return "stored";
    case 8:
        return "deflate";
    case 9:
        return "deflate64";
    case 12:
        return "bzip2";
    case 14:
        return "lzma";
    case 93:
        return "zstd";
    case 99:
        return "aes";
    default:
        return "method " + std::to_string(method);
    }
}

ZipArchive ReadZipArchive(const uint8_t* data, size_t size) {
    ZipArchive archive;
    // FindEndRecord ensures that the record's 22 bytes and its comment lie inside the buffer, so
    // the field reads and the comment copy below stay in bounds.
    uint64_t end = FindEndRecord(data, size);
    archive.endRecordOffset = end;
    const uint8_t* r = data + end + 4;
    uint16_t thisDisk = Le16(r), centralDisk = Le16(r + 2);
    uint16_t entriesHere = Le16(r + 4), entriesAll = Le16(r + 6);
    uint32_t centralSize = Le32(r + 8), centralOffset = Le32(r + 12);
    archive.comment.assign((const char*)r + 18, Le16(r + 16));

    // A "PK\6\7" locator directly in front of the end record marks a Zip64 archive even when every
    // classic field fits.
    if (end >= kZip64LocatorSize && HasSignature(data, size, end - kZip64LocatorSize, 6, 7))
        throw ToolError("the archive uses Zip64 records; make it without Zip64");
    if (thisDisk != 0 || centralDisk != 0 || entriesHere != entriesAll)
        throw ToolError("the archive is split over several files or disks; join it into one "
                        "archive first");
    if (centralSize == 0xFFFFFFFFu || centralOffset == 0xFFFFFFFFu)
        throw ToolError("the archive uses Zip64 records; make it without Zip64");
    if (centralSize > end)
        throw ToolError("the central directory does not fit in front of the end record "
                        "(damaged archive)");
    // The central directory is taken to end exactly where the end record begins, whatever its
    // stored offset says.
    uint64_t centralStart = end - centralSize;
    if (centralOffset > centralStart)
        throw ToolError("the central directory lies beyond the file (truncated archive?)");
    // The prefix is the gap between where the directory lies and where its stored offset puts it.
    // For example, a directory stored at 1000 but found at 5096 gives a prefix of 4096, which is
    // later added to every local offset.
    archive.prefix = centralStart - centralOffset;
    archive.centralOffset = centralStart;
    archive.centralSize = centralSize;

    uint64_t at = centralStart;
    // Headers are read back to back from centralStart. `at` starts at or below `end` and stays
    // there because of the length check below, so `end - at` never wraps.
    for (unsigned i = 0; i < entriesAll; i++) {
        if (!HasSignature(data, size, at, 1, 2) || end - at < kCentralFixed)
            throw ToolError("central directory entry " + std::to_string(i + 1) + " of " +
                            std::to_string(entriesAll) + " is missing or damaged");
        const uint8_t* h = data + at + 4;
        ZipEntry e;
        e.versionMadeBy = Le16(h);
        e.versionNeeded = Le16(h + 2);
        e.flags = Le16(h + 4);
        e.method = Le16(h + 6);
        e.dosTime = Le16(h + 8);
        e.dosDate = Le16(h + 10);
        e.crc32 = Le32(h + 12);
        e.compressedSize = Le32(h + 16);
        e.uncompressedSize = Le32(h + 20);
        uint16_t nameLength = Le16(h + 24), extraLength = Le16(h + 26);
        uint16_t commentLength = Le16(h + 28), diskStart = Le16(h + 30);
        e.internalAttributes = Le16(h + 32);
        e.externalAttributes = Le32(h + 34);
        e.localOffset = Le32(h + 38);
        uint64_t nameAt = at + kCentralFixed;
        // The name, extra and comment must all end before the end record.
        if (end - nameAt < (uint64_t)nameLength + extraLength + commentLength)
            throw ToolError("central directory entry " + std::to_string(i + 1) +
                            " runs past the central directory");
        e.name.assign((const char*)data + nameAt, nameLength);
        e.centralExtra.assign(data + nameAt + nameLength, data + nameAt + nameLength + extraLength);
        e.comment.assign((const char*)data + nameAt + nameLength + extraLength, commentLength);
        at = nameAt + nameLength + extraLength + commentLength;

        const std::string who = "entry " + Quoted(e.name);
        if (diskStart != 0) throw ToolError(who + " starts on another disk; the archive is split");
        if (e.compressedSize == 0xFFFFFFFFu || e.uncompressedSize == 0xFFFFFFFFu ||
            e.localOffset == 0xFFFFFFFFu || HasZip64Extra(e.centralExtra))
            throw ToolError(who + " uses Zip64 extensions; make the archive without Zip64");
        if (e.name.empty())
            throw ToolError("entry " + std::to_string(i + 1) + " has an empty name");
        if (e.name.size() > kLongestName)
            throw ToolError(who + ": its name has " + std::to_string(e.name.size()) +
                            " bytes; the self-extractor accepts at most " +
                            std::to_string(kLongestName));
        // The stub passes over a folder entry's data only when its
        // uncompressed size is 0; other data would be read as a record.
        char last = e.name.back();
        if ((last == '/' || last == '\\') && e.uncompressedSize != 0)
            throw ToolError(who + " is a folder with content; the self-extractor would misread "
                                  "the records after it");
        // The central fields are filled in first, because CheckLocalHeader compares the local
        // header against them and then adds the local fields and the data offset.
        CheckLocalHeader(data, size, centralStart, &e, archive.prefix);
        archive.entries.push_back(std::move(e));
    }
    // Any bytes left between the last entry and the end record mean the entry count and the
    // directory size disagree.
    if (at != end)
        throw ToolError("the central directory holds more or fewer bytes than its " +
                        std::to_string(entriesAll) + " entries (damaged archive)");
    return archive;
}

namespace {

// Little-endian: the low byte goes first.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

// Two words, low word first, give the four bytes from lowest to highest.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, (uint16_t)v);
    Put16(out, (uint16_t)(v >> 16));
}

void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n);
}

} // namespace

// Builds the normal form in one buffer: all local records, then the central directory, then the
// end record. Each absolute offset is `base` plus the number of bytes written so far.
NormalZip WriteNormalZip(const ZipArchive& archive, const uint8_t* input, uint64_t base,
                         uint64_t limit) {
    NormalZip result;
    std::vector<uint8_t>& out = result.bytes;
    // Returns the image offset of the next byte to be written, and throws for a position beyond
    // `limit` or beyond 32 bits. For example, base 0x3000 with 0x200 bytes written gives 0x3200.
    auto absolute = [&](const char* what) {
        uint64_t at = base + out.size();
        if (at > limit || at > 0xFFFFFFFFu)
            throw ToolError(std::string("the image would be too large: ") + what +
                            " would lie beyond the 32-bit offsets the self-extractor reads");
        return (uint32_t)at;
    };

    std::vector<uint32_t> offsets;
    for (const ZipEntry& e : archive.entries) {
        offsets.push_back(absolute("a local header"));
        PutBytes(out, "PK\x03\x04", 4);
        Put16(out, e.localVersionNeeded);
        Put16(out, e.localFlags);
        Put16(out, e.method);
        Put16(out, e.localTime);
        Put16(out, e.localDate);
        // The CRC and sizes come from the central entry, so a local header that held zeros in the
        // input (bit 3 set) now carries the real values.
        Put32(out, e.crc32);
        Put32(out, e.compressedSize);
        Put32(out, e.uncompressedSize);
        Put16(out, (uint16_t)e.name.size());
        Put16(out, (uint16_t)e.localExtra.size());
        PutBytes(out, e.name.data(), e.name.size());
        PutBytes(out, e.localExtra.data(), e.localExtra.size());
        // dataOffset already includes the prefix, so the data is read from its true place in the
        // input.
        PutBytes(out, input + e.dataOffset, e.compressedSize);
        // Whatever form the input's descriptor had, the output always uses the signed 16-byte
        // form.
        if (e.HasDescriptor()) {
            PutBytes(out, "PK\x07\x08", 4);
            Put32(out, e.crc32);
            Put32(out, e.compressedSize);
            Put32(out, e.uncompressedSize);
        }
    }

    uint32_t centralOffset = absolute("the central directory");
    size_t centralStart = out.size();
    for (size_t i = 0; i < archive.entries.size(); i++) {
        const ZipEntry& e = archive.entries[i];
        PutBytes(out, "PK\x01\x02", 4);
        Put16(out, e.versionMadeBy);
        Put16(out, e.versionNeeded);
        Put16(out, e.flags);
        Put16(out, e.method);
        Put16(out, e.dosTime);
        Put16(out, e.dosDate);
        Put32(out, e.crc32);
        Put32(out, e.compressedSize);
        Put32(out, e.uncompressedSize);
        Put16(out, (uint16_t)e.name.size());
        Put16(out, (uint16_t)e.centralExtra.size());
        Put16(out, (uint16_t)e.comment.size());
        Put16(out, 0); // disk start
        Put16(out, e.internalAttributes);
        Put32(out, e.externalAttributes);
        Put32(out, offsets[i]);
        PutBytes(out, e.name.data(), e.name.size());
        PutBytes(out, e.centralExtra.data(), e.centralExtra.size());
        PutBytes(out, e.comment.data(), e.comment.size());
    }
    // No bits are lost here once the function returns, because the end record's offset, which lies
    // past the directory, is checked next against 32 bits.
    uint32_t centralSize = (uint32_t)(out.size() - centralStart);

    result.endRecordOffset = absolute("the end record");
    PutBytes(out, "PK\x05\x06", 4);
    // This disk and the central directory's disk are both 0.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint16_t)archive.entries.size());
    Put16(out, (uint16_t)archive.entries.size());
    Put32(out, centralSize);
    Put32(out, centralOffset);
    Put16(out, (uint16_t)archive.comment.size());
    PutBytes(out, archive.comment.data(), archive.comment.size());
    // Checks the position after the comment, so the archive's last byte also falls within `limit`;
    // the returned offset is not needed.
    absolute("the end of the archive");
    return result;
}
