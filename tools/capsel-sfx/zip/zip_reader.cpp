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
//   Zip64 end       "PK\6\6" + 52 bytes and more, in front of the locator:
//                   the end record's fields at 64 bits (zip_records.h)
//   Zip64 locator   "PK\6\7", 20 bytes, right in front of the end record
//   Zip64 field     extra field 0x0001 of a header whose sizes or offset are
//                   all ones: their 64-bit values
#include "tools/capsel-sfx/zip/zip_reader.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/little_endian.h"
#include "extract/entry_name.h"
#include "image/zip_records.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/entry_names.h"

namespace {

bool IsSignature(const uint8_t* p, uint32_t signature) {
    return Le32(p) == signature;
}

std::string Who(const ZipEntry& e) {
    return "entry " + QuotedName(e.name);
}

// Where an extra field block holds its (first) Zip64 field: the offset of the
// field's header, -1 when it has none. A block that does not parse as
// id/length pairs counts as opaque, without one.
int64_t FindZip64Field(const std::vector<uint8_t>& extra) {
    size_t at = 0;
    while (extra.size() - at >= 4) {
        uint16_t id = Le16(extra.data() + at);
        size_t next = at + 4 + Le16(extra.data() + at + 2);
        if (next > extra.size()) return -1;
        if (id == kZip64Field) return (int64_t)at;
        at = next;
    }
    return -1;
}

// Takes the Zip64 field out of the block and answers its data; false when
// there is none. The writer puts its own in, where a value needs one.
bool TakeZip64Field(std::vector<uint8_t>& extra, std::vector<uint8_t>* data) {
    int64_t at = FindZip64Field(extra);
    if (at < 0) return false;
    auto from = extra.begin() + at;
    auto to = from + 4 + Le16(extra.data() + at + 2);
    data->assign(from + 4, to);
    extra.erase(from, to);
    return true;
}

// Reads the 64-bit values of a central header's fields that are all ones
// from its Zip64 field, in the format's order.
void ReadCentralZip64(ZipEntry* e, uint16_t* diskStart, const std::string& who) {
    std::vector<uint8_t> field;
    bool present = TakeZip64Field(e->centralExtra, &field);
    size_t at = 0;
    auto next = [&](size_t width) -> uint64_t {
        if (!present)
            throw ToolError(who + ": its central header has sizes or an offset of all ones, "
                                  "but no Zip64 field that holds them");
        if (field.size() - at < width)
            throw ToolError(who + ": its Zip64 field is too short for the values it stands for");
        uint64_t v = width == 8 ? Le64(field.data() + at) : Le32(field.data() + at);
        at += width;
        return v;
    };
    if (e->uncompressedSize == kZip64Marker) e->uncompressedSize = next(8);
    if (e->compressedSize == kZip64Marker) e->compressedSize = next(8);
    if (e->localOffset == kZip64Marker) e->localOffset = next(8);
    if (*diskStart == kZip64CountMarker) *diskStart = next(4) != 0 ? 1 : 0;
}

// Finds the end record in the file's tail (see FindEndRecordInTail).
uint64_t FindEndRecord(InputFile& file, uint64_t limit) {
    uint64_t size = std::min(file.Size(), limit);
    if (size < kEndRecordSize) throw ToolError("not a Zip archive (too short for an end record)");
    uint64_t base = size > kEndRecordWindow ? size - kEndRecordWindow : 0;
    std::vector<uint8_t> tail = file.ReadUpTo(base, (size_t)(size - base));
    int64_t at = FindEndRecordInTail(tail.data(), tail.size());
    if (at >= 0) return base + (uint64_t)at;
    throw ToolError("not a Zip archive, or a truncated one: no end of central directory record "
                    "at its end");
}

// Length of the descriptor the input holds after an entry's data.
uint32_t DescriptorLength(DescriptorForm form) {
    switch (form) {
    case DescriptorForm::Signed16:
        return kDataDescriptorSize;
    case DescriptorForm::Unsigned12:
        return kUnsignedDescriptorSize;
    case DescriptorForm::Signed24:
        return kZip64DescriptorSize;
    case DescriptorForm::Unsigned20:
        return kZip64DescriptorSize - kSignatureSize;
    default:
        return 0;
    }
}

// Answers whether the local header carried a Zip64 field.
bool CheckLocalHeader(InputFile& file, uint64_t centralStart, ZipEntry* e, uint64_t prefix) {
    uint64_t at = (uint64_t)e->localOffset + prefix;
    const std::string who = Who(*e);
    uint8_t fixed[kLocalHeaderSize];
    if (at >= centralStart || centralStart - at < kLocalHeaderSize)
        throw ToolError(who + ": no local header where the central directory places it");
    file.ReadAt(at, fixed, kLocalHeaderSize);
    if (!IsSignature(fixed, kLocalHeaderSignature))
        throw ToolError(who + ": no local header where the central directory places it");
    LocalFixed h = ReadLocalFixed(fixed);
    e->localHeaderOffset = at;
    e->localVersionNeeded = h.versionNeeded;
    e->localFlags = h.flags;
    e->localTime = h.time;
    e->localDate = h.date;
    uint64_t compressed = h.compressedSize, uncompressed = h.uncompressedSize;
    uint16_t nameLength = h.nameLength, extraLength = h.extraLength;
    uint64_t nameAt = at + kLocalHeaderSize;
    if (centralStart - nameAt < (uint64_t)nameLength + extraLength)
        throw ToolError(who + ": local header runs into the central directory");
    std::vector<uint8_t> nameAndExtra(nameLength + (size_t)extraLength);
    file.ReadAt(nameAt, nameAndExtra.data(), nameAndExtra.size());
    std::string localName((const char*)nameAndExtra.data(), nameLength);
    if (localName != e->name)
        throw ToolError(who + ": the local header names " + QuotedName(localName) +
                        " instead; the archive is damaged");
    if (h.method != e->method)
        throw ToolError(who + ": local header and central directory disagree on the method");
    if ((e->localFlags & kFlagEncrypted) != (e->flags & kFlagEncrypted))
        throw ToolError(who + ": local header and central directory disagree on encryption");
    e->localExtra.assign(nameAndExtra.begin() + nameLength, nameAndExtra.end());
    // A local header's Zip64 field holds both sizes; with the field, a
    // descriptor has 8-byte sizes.
    std::vector<uint8_t> zip64;
    bool localZip64 = TakeZip64Field(e->localExtra, &zip64);
    if (compressed == kZip64Marker || uncompressed == kZip64Marker) {
        if (!localZip64 || zip64.size() < kZip64LocalFieldSize)
            throw ToolError(who + ": its local header has sizes of all ones, but no Zip64 field "
                                  "that holds both");
        uncompressed = Le64(zip64.data());
        compressed = Le64(zip64.data() + 8);
    }
    e->dataOffset = nameAt + nameLength + extraLength;
    if (centralStart - e->dataOffset < e->compressedSize)
        throw ToolError(who + ": its data runs into the central directory (truncated archive?)");
    if (!e->HasDescriptor()) {
        if (compressed != e->compressedSize || uncompressed != e->uncompressedSize ||
            h.crc32 != e->crc32)
            throw ToolError(who + ": local header and central directory disagree on CRC or sizes");
        return localZip64;
    }

    // Bit 3: a descriptor follows the data. Recognise its form by content,
    // since the CRC of the unsigned form may itself look like a signature.
    uint64_t d = e->dataOffset + e->compressedSize;
    uint64_t room = centralStart - d;
    uint8_t p[24] = {};
    file.ReadAt(d, p, (size_t)std::min<uint64_t>(room, sizeof p));
    auto matches32 = [&](const uint8_t* q) {
        return !localZip64 && Le32(q) == e->crc32 && Le32(q + 4) == e->compressedSize &&
               Le32(q + 8) == e->uncompressedSize;
    };
    auto matches64 = [&](const uint8_t* q) {
        return localZip64 && Le32(q) == e->crc32 && Le64(q + 4) == e->compressedSize &&
               Le64(q + 12) == e->uncompressedSize;
    };
    bool signedForm = room >= kSignatureSize && IsSignature(p, kDescriptorSignature);
    if (signedForm && room >= kDataDescriptorSize && matches32(p + kSignatureSize)) {
        e->descriptor = DescriptorForm::Signed16;
    } else if (room >= kUnsignedDescriptorSize && matches32(p)) {
        e->descriptor = DescriptorForm::Unsigned12;
    } else if (signedForm && room >= kZip64DescriptorSize && matches64(p + kSignatureSize)) {
        e->descriptor = DescriptorForm::Signed24;
    } else if (room >= kZip64DescriptorSize - kSignatureSize && matches64(p)) {
        e->descriptor = DescriptorForm::Unsigned20;
    } else {
        throw ToolError(who + ": its data descriptor is missing or disagrees with the central "
                              "directory");
    }
    return localZip64;
}

// Two entries whose local header, data and descriptor share bytes would make
// the image repeat those bytes once per entry: a small archive could claim
// gigabytes. The central directory itself is kept clear by CheckLocalHeader.
void RefuseOverlaps(const std::vector<ZipEntry>& entries) {
    std::vector<const ZipEntry*> order;
    for (const ZipEntry& e : entries)
        order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const ZipEntry* a, const ZipEntry* b) {
        return a->localHeaderOffset < b->localHeaderOffset;
    });
    for (size_t i = 1; i < order.size(); i++) {
        const ZipEntry& a = *order[i - 1];
        const ZipEntry& b = *order[i];
        uint64_t aEnd = a.dataOffset + a.compressedSize + DescriptorLength(a.descriptor);
        if (b.localHeaderOffset < aEnd)
            throw ToolError(Who(b) + " overlaps " + Who(a) +
                            " (both use the same bytes of the archive); the archive is damaged "
                            "or crafted");
    }
}

} // namespace

void TakeCentralZip64(ZipEntry* e, uint16_t* diskStart, const std::string& who) {
    ReadCentralZip64(e, diskStart, who);
}

CentralLengths ReadCentralFixed(const uint8_t* record, ZipEntry* e) {
    e->versionMadeBy = Le16(record + kCentralVersionMadeBy);
    e->versionNeeded = Le16(record + kCentralVersionNeeded);
    e->flags = Le16(record + kCentralFlags);
    e->method = Le16(record + kCentralMethod);
    e->dosTime = Le16(record + kCentralTime);
    e->dosDate = Le16(record + kCentralDate);
    e->crc32 = Le32(record + kCentralCrc32);
    e->compressedSize = Le32(record + kCentralCompressedSize);
    e->uncompressedSize = Le32(record + kCentralUncompressedSize);
    e->internalAttributes = Le16(record + kCentralInternalAttributes);
    e->externalAttributes = Le32(record + kCentralExternalAttributes);
    e->localOffset = Le32(record + kCentralLocalOffset);
    CentralLengths lengths;
    lengths.name = Le16(record + kCentralNameLength);
    lengths.extra = Le16(record + kCentralExtraLength);
    lengths.comment = Le16(record + kCentralCommentLength);
    lengths.diskStart = Le16(record + kCentralDiskStart);
    return lengths;
}

EndFixed ReadEndFixed(const uint8_t* record) {
    EndFixed r;
    r.disk = Le16(record + kEndDisk);
    r.centralDisk = Le16(record + kEndCentralDisk);
    r.entriesOnDisk = Le16(record + kEndEntriesOnDisk);
    r.entries = Le16(record + kEndEntries);
    r.centralSize = Le32(record + kEndCentralSize);
    r.centralOffset = Le32(record + kEndCentralOffset);
    r.commentLength = Le16(record + kEndCommentLength);
    return r;
}

int64_t FindEndRecordInTail(const uint8_t* tail, size_t length) {
    if (length < kEndRecordSize) return -1;
    size_t zerosFrom = length; // every byte from here to the end is zero
    for (size_t at = length - kEndRecordSize + 1; at-- > 0;) {
        while (zerosFrom > at + kEndRecordSize && tail[zerosFrom - 1] == 0)
            zerosFrom--;
        if (!IsSignature(tail + at, kEndRecordSignature)) continue;
        uint64_t commentEnd = at + kEndRecordSize + Le16(tail + at + kEndCommentLength);
        if (commentEnd <= length && commentEnd >= zerosFrom) return (int64_t)at;
    }
    return -1;
}

LocalFixed ReadLocalFixed(const uint8_t* record) {
    LocalFixed l;
    l.versionNeeded = Le16(record + kLocalVersionNeeded);
    l.flags = Le16(record + kLocalFlags);
    l.method = Le16(record + kLocalMethod);
    l.time = Le16(record + kLocalTime);
    l.date = Le16(record + kLocalDate);
    l.crc32 = Le32(record + kLocalCrc32);
    l.compressedSize = Le32(record + kLocalCompressedSize);
    l.uncompressedSize = Le32(record + kLocalUncompressedSize);
    l.nameLength = Le16(record + kLocalNameLength);
    l.extraLength = Le16(record + kLocalExtraLength);
    return l;
}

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

Zip64End ReadZip64EndFixed(const uint8_t* record) {
    Zip64End z;
    z.rest = Le64(record + kZip64EndRest);
    z.disk = Le32(record + kZip64EndDisk);
    z.centralDisk = Le32(record + kZip64EndCentralDisk);
    z.entriesOnDisk = Le64(record + kZip64EndEntriesOnDisk);
    z.entries = Le64(record + kZip64EndEntries);
    z.centralSize = Le64(record + kZip64EndCentralSize);
    z.centralOffset = Le64(record + kZip64EndCentralOffset);
    return z;
}

namespace {

const char kSplitArchive[] =
    "the archive is split over several files or disks; join it into one archive first";

// The Zip64 end record that the locator in front of the end record at `end`
// names: found at the stored offset, or right in front of the locator in an
// archive with bytes prepended; it must reach the locator exactly. Answers its
// offset in the file and, in *shift, the bytes in front that the stored
// offset does not count.
uint64_t FindZip64End(InputFile& file, uint64_t end, Zip64End* z, uint64_t* shift) {
    uint8_t l[kZip64LocatorSize];
    uint64_t locatorAt = end - kZip64LocatorSize;
    file.ReadAt(locatorAt, l, sizeof l);
    if (Le32(l + kZip64LocatorDisk) != 0 || Le32(l + kZip64LocatorDisks) > 1)
        throw ToolError(kSplitArchive);
    uint64_t stored = Le64(l + kZip64LocatorOffset);
    auto fits = [&](uint64_t at) {
        if (at > locatorAt || locatorAt - at < kZip64EndRecordSize) return false;
        uint8_t r[kZip64EndRecordSize];
        file.ReadAt(at, r, sizeof r);
        *z = ReadZip64EndFixed(r);
        return IsSignature(r, kZip64EndSignature) && z->rest >= kZip64EndRestLeast &&
               z->rest == locatorAt - at - 12;
    };
    uint64_t at = stored;
    if (!fits(at)) {
        at = locatorAt >= kZip64EndRecordSize ? locatorAt - kZip64EndRecordSize : 0;
        if (at < stored || !fits(at))
            throw ToolError("no Zip64 end record where the Zip64 locator places it (at " +
                            Hex(stored) + "), reaching the locator (damaged or crafted archive)");
    }
    *shift = at - stored;
    return at;
}

ZipArchive ReadArchiveEndingAt(InputFile& file, uint64_t end) {
    ZipArchive archive;
    archive.endRecordOffset = end;
    uint8_t r[kEndRecordSize];
    file.ReadAt(end, r, kEndRecordSize);
    EndFixed fields = ReadEndFixed(r);
    uint64_t thisDisk = fields.disk, centralDisk = fields.centralDisk;
    uint64_t entriesHere = fields.entriesOnDisk, entriesAll = fields.entries;
    uint64_t centralSize = fields.centralSize, centralOffset = fields.centralOffset;
    std::vector<uint8_t> comment = file.ReadUpTo(end + kEndRecordSize, fields.commentLength);
    archive.comment.assign(comment.begin(), comment.end());

    // With a Zip64 end record, the central directory ends in front of it, and
    // its values stand for the end record's: a field of the end record that
    // is not all ones must agree with it.
    uint64_t centralEnd = end, zip64Shift = 0;
    uint8_t locator[kSignatureSize] = {};
    if (end >= kZip64LocatorSize) file.ReadAt(end - kZip64LocatorSize, locator, kSignatureSize);
    if (end >= kZip64LocatorSize && IsSignature(locator, kZip64LocatorSignature)) {
        Zip64End z;
        centralEnd = FindZip64End(file, end, &z, &zip64Shift);
        archive.zip64 = true;
        archive.zip64EndOffset = centralEnd;
        auto take = [&](uint64_t* classic, uint64_t marker, uint64_t value, const char* what) {
            if (*classic != marker && *classic != value)
                throw ToolError(
                    std::string("the end record and the Zip64 end record disagree on ") + what +
                    " (" + std::to_string(*classic) + " and " + std::to_string(value) +
                    "; damaged or crafted archive)");
            *classic = value;
        };
        take(&thisDisk, kZip64CountMarker, z.disk, "the disk number");
        take(&centralDisk, kZip64CountMarker, z.centralDisk, "the central directory's disk");
        take(&entriesHere, kZip64CountMarker, z.entriesOnDisk, "the entries on this disk");
        take(&entriesAll, kZip64CountMarker, z.entries, "the number of entries");
        take(&centralSize, kZip64Marker, z.centralSize, "the central directory's size");
        take(&centralOffset, kZip64Marker, z.centralOffset, "the central directory's offset");
    } else if (centralSize == kZip64Marker || centralOffset == kZip64Marker) {
        throw ToolError("the end record's central directory fields are all ones, but no Zip64 "
                        "locator stands in front of it (damaged archive)");
    }
    if (thisDisk != 0 || centralDisk != 0 || entriesHere != entriesAll)
        throw ToolError(kSplitArchive);
    if (centralSize > centralEnd)
        throw ToolError("the central directory does not fit in front of the end record "
                        "(damaged archive)");
    uint64_t centralStart = centralEnd - centralSize;
    if (centralOffset > centralStart)
        throw ToolError("the central directory lies beyond the file (truncated archive?)");
    archive.prefix = centralStart - centralOffset;
    if (archive.zip64 && archive.prefix != zip64Shift)
        throw ToolError("the Zip64 locator and the central directory disagree on where the "
                        "archive begins (damaged or crafted archive)");
    archive.centralOffset = centralStart;
    archive.centralSize = centralSize;

    // Room for the entries that the central directory can hold, no more
    // (the count may lie), so that the list does not grow by copies.
    archive.entries.reserve(
        (size_t)std::min<uint64_t>(entriesAll, centralSize / kCentralHeaderSize));
    uint64_t at = centralStart;
    for (uint64_t i = 0; i < entriesAll; i++) {
        uint8_t fixed[kCentralHeaderSize];
        bool present = centralEnd - at >= kCentralHeaderSize;
        if (present) file.ReadAt(at, fixed, kCentralHeaderSize);
        if (!present || !IsSignature(fixed, kCentralHeaderSignature))
            throw ToolError("central directory entry " + std::to_string(i + 1) + " of " +
                            std::to_string(entriesAll) + " is missing or damaged");
        ZipEntry e;
        CentralLengths lengths = ReadCentralFixed(fixed, &e);
        uint16_t nameLength = lengths.name, extraLength = lengths.extra;
        uint16_t commentLength = lengths.comment, diskStart = lengths.diskStart;
        uint64_t nameAt = at + kCentralHeaderSize;
        size_t variable = (size_t)nameLength + extraLength + commentLength;
        if (centralEnd - nameAt < variable)
            throw ToolError("central directory entry " + std::to_string(i + 1) +
                            " runs past the central directory");
        std::vector<uint8_t> v(variable);
        file.ReadAt(nameAt, v.data(), v.size());
        e.name.assign((const char*)v.data(), nameLength);
        e.centralExtra.assign(v.begin() + nameLength, v.begin() + nameLength + extraLength);
        e.comment.assign((const char*)v.data() + nameLength + extraLength, commentLength);
        at = nameAt + variable;

        const std::string who = Who(e);
        if (e.compressedSize == kZip64Marker || e.uncompressedSize == kZip64Marker ||
            e.localOffset == kZip64Marker || diskStart == kZip64CountMarker ||
            FindZip64Field(e.centralExtra) >= 0) {
            ReadCentralZip64(&e, &diskStart, who);
            archive.zip64 = true;
        }
        if (diskStart != 0) throw ToolError(who + " starts on another disk; the archive is split");
        if (e.name.empty())
            throw ToolError("entry " + std::to_string(i + 1) + " has an empty name");
        if (e.name.size() > kLongestEntryName)
            throw ToolError(who + ": its name has " + std::to_string(e.name.size()) +
                            " bytes; the self-extractor accepts at most " +
                            std::to_string(kLongestEntryName));
        // The stub takes a name up to its first NUL byte: the file it writes
        // would not be the entry the archive names.
        if (e.name.find('\0') != std::string::npos)
            throw ToolError(who + ": its name holds a NUL byte; the self-extractor refuses it");
        if (CheckLocalHeader(file, centralStart, &e, archive.prefix)) archive.zip64 = true;
        std::string nameProblem = UnicodeNameProblem(e);
        if (!nameProblem.empty())
            throw ToolError(who + ": " + nameProblem +
                            "; the self-extractor refuses such an entry (damaged or crafted "
                            "archive)");
        // The stub passes over a folder entry's data only when its
        // uncompressed size is 0; other data would be read as a record.
        if (StubTakesForFolder(e) && e.uncompressedSize != 0)
            throw ToolError(who + " is a folder with content; the self-extractor would misread "
                                  "the records after it");
        archive.entries.push_back(std::move(e));
    }
    if (at != centralEnd)
        throw ToolError("the central directory holds more or fewer bytes than its " +
                        std::to_string(entriesAll) + " entries (damaged archive)");
    RefuseOverlaps(archive.entries);
    return archive;
}

} // namespace

ZipArchive ReadZipArchive(InputFile& file, uint64_t limit) {
    return ReadArchiveEndingAt(file, FindEndRecord(file, limit));
}

ZipArchive ReadZipArchiveAt(InputFile& file, uint64_t endRecord, uint64_t limit) {
    limit = std::min(file.Size(), limit);
    uint8_t r[kEndRecordSize];
    bool present = endRecord <= limit && limit - endRecord >= kEndRecordSize;
    if (present) file.ReadAt(endRecord, r, kEndRecordSize);
    if (!present || !IsSignature(r, kEndRecordSignature))
        throw ToolError("no end of central directory record at " + Hex(endRecord) +
                        ", where the image's configuration record places it");
    uint64_t archiveEnd = endRecord + kEndRecordSize + Le16(r + kEndCommentLength);
    if (archiveEnd > limit)
        throw ToolError("the end record's comment runs past " + Hex(limit) +
                        ", where the archive must end");
    // Only zeros may pad the file after the archive; the chunks keep memory
    // flat however much follows.
    for (uint64_t at = archiveEnd; at < limit;) {
        std::vector<uint8_t> chunk =
            file.ReadUpTo(at, (size_t)std::min<uint64_t>(limit - at, kCopyChunk));
        if (chunk.empty()) break;
        if (std::any_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b != 0; }))
            throw ToolError(std::to_string(limit - archiveEnd) +
                            " bytes that are not padding follow the archive's end at " +
                            Hex(archiveEnd) +
                            " (data appended to the image?); the self-extractor reads only the "
                            "archive in front of them");
        at += chunk.size();
    }
    return ReadArchiveEndingAt(file, endRecord);
}

bool HoldsEndSignature(const std::string& text) {
    for (size_t at = 0; at + kSignatureSize <= text.size(); at++)
        if (IsSignature((const uint8_t*)text.data() + at, kEndRecordSignature)) return true;
    return false;
}
