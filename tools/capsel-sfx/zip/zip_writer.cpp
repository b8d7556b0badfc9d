// Zip records written in the normal form (zip_reader.cpp describes them).
#include "tools/capsel-sfx/zip/zip_writer.h"

#include <algorithm>

#include "image/zip_records.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

// Appends the `n` bytes at `p` to the end of `out`.
void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n);
}

// A value for a classic 32-bit field: itself, or all ones when the Zip64
// field carries it.
uint32_t Classic(uint64_t value) {
    // A value equal to the marker also goes to the Zip64 field, because an all-ones classic field
    // would be read as "see the Zip64 field".
    return value >= kZip64Marker ? kZip64Marker : (uint32_t)value;
}

// Raises an entry's version needed to at least the Zip64 version, leaving higher versions as they
// are.
uint16_t Zip64Version(uint16_t version) {
    return std::max(version, kZip64VersionNeeded);
}

// The Zip64 field with the values whose classic fields are all ones, in the
// order the format gives them; empty when none is.
std::vector<uint8_t> Zip64Field(const std::vector<uint64_t>& values) {
    // Only values at or above the marker are written, each as 8 bytes, keeping the given order.
    // For example, uncompressed 6 GiB, compressed 5 GiB and offset 100 give a 16-byte body and a
    // 20-byte field.
    std::vector<uint8_t> field;
    for (uint64_t v : values)
        if (v >= kZip64Marker) Put64(field, v);
    if (field.empty()) return field;
    std::vector<uint8_t> out;
    Put16(out, kZip64Field);
    Put16(out, (uint16_t)field.size());
    out.insert(out.end(), field.begin(), field.end());
    return out;
}

// A local header's Zip64 field is written whole (4-byte tag and length plus both sizes), or not at
// all.
uint64_t Zip64LocalFieldBytes(const ZipEntry& e) {
    return e.Zip64Sizes() ? 4 + kZip64LocalFieldSize : 0;
}

} // namespace

// PlanNormalZip places each local record with this size, so it must count exactly what
// WriteNormalZip writes for the entry: header, name, Zip64 field, local extra, data and optional
// descriptor.
uint64_t LocalRecordSize(const ZipEntry& e) {
    return kLocalHeaderSize + e.name.size() + Zip64LocalFieldBytes(e) + e.localExtra.size() +
           e.compressedSize + (e.HasDescriptor() ? DescriptorSize(e.Zip64Sizes()) : 0);
}

// The Zip64 field goes before the entry's own local extra, and the extra length written for the
// header covers both.
std::vector<uint8_t> LocalHeader(const ZipEntry& e) {
    bool zip64 = e.Zip64Sizes();
    std::vector<uint8_t> out;
    Put32(out, kLocalHeaderSignature);
    Put16(out, zip64 ? Zip64Version(e.localVersionNeeded) : e.localVersionNeeded);
    Put16(out, e.localFlags);
    Put16(out, e.method);
    Put16(out, e.localTime);
    Put16(out, e.localDate);
    Put32(out, e.crc32);
    // A local header's Zip64 field carries both sizes.
    Put32(out, zip64 ? kZip64Marker : (uint32_t)e.compressedSize);
    Put32(out, zip64 ? kZip64Marker : (uint32_t)e.uncompressedSize);
    Put16(out, (uint16_t)e.name.size());
    Put16(out, (uint16_t)(Zip64LocalFieldBytes(e) + e.localExtra.size()));
    PutBytes(out, e.name.data(), e.name.size());
    if (zip64) {
        Put16(out, kZip64Field);
        Put16(out, kZip64LocalFieldSize);
        // Uncompressed size comes first here, as the Zip64 field orders it.
        Put64(out, e.uncompressedSize);
        Put64(out, e.compressedSize);
    }
    PutBytes(out, e.localExtra.data(), e.localExtra.size());
    return out;
}

// A descriptor uses 8-byte sizes exactly when the local header carries a Zip64 field, so the two
// agree.
std::vector<uint8_t> Descriptor(const ZipEntry& e) {
    std::vector<uint8_t> out;
    Put32(out, kDescriptorSignature);
    Put32(out, e.crc32);
    if (e.Zip64Sizes()) {
        Put64(out, e.compressedSize);
        Put64(out, e.uncompressedSize);
    } else {
        Put32(out, (uint32_t)e.compressedSize);
        Put32(out, (uint32_t)e.uncompressedSize);
    }
    return out;
}

// The Zip64 field is built first because the version needed, the three classic fields and the
// extra length all depend on which values it carries. It precedes the entry's central extra.
void AppendCentralHeader(std::vector<uint8_t>& c, const ZipEntry& e, uint16_t diskStart,
                         uint64_t localOffset) {
    std::vector<uint8_t> zip64 = Zip64Field({e.uncompressedSize, e.compressedSize, localOffset});
    Put32(c, kCentralHeaderSignature);
    Put16(c, e.versionMadeBy);
    Put16(c, zip64.empty() ? e.versionNeeded : Zip64Version(e.versionNeeded));
    Put16(c, e.flags);
    Put16(c, e.method);
    Put16(c, e.dosTime);
    Put16(c, e.dosDate);
    Put32(c, e.crc32);
    Put32(c, Classic(e.compressedSize));
    Put32(c, Classic(e.uncompressedSize));
    Put16(c, (uint16_t)e.name.size());
    Put16(c, (uint16_t)(zip64.size() + e.centralExtra.size()));
    Put16(c, (uint16_t)e.comment.size());
    Put16(c, diskStart);
    Put16(c, e.internalAttributes);
    Put32(c, e.externalAttributes);
    Put32(c, Classic(localOffset));
    PutBytes(c, e.name.data(), e.name.size());
    PutBytes(c, zip64.data(), zip64.size());
    PutBytes(c, e.centralExtra.data(), e.centralExtra.size());
    PutBytes(c, e.comment.data(), e.comment.size());
}

// Writes the fixed fields exactly as given; the caller supplies marker values for anything that
// does not fit.
std::vector<uint8_t> EndRecord(uint16_t thisDisk, uint16_t centralDisk, uint16_t entriesHere,
                               uint16_t entriesAll, uint32_t centralSize, uint32_t centralOffset,
                               const std::string& comment) {
    std::vector<uint8_t> c;
    Put32(c, kEndRecordSignature);
    Put16(c, thisDisk);
    Put16(c, centralDisk);
    Put16(c, entriesHere);
    Put16(c, entriesAll);
    Put32(c, centralSize);
    Put32(c, centralOffset);
    Put16(c, (uint16_t)comment.size());
    PutBytes(c, comment.data(), comment.size());
    return c;
}

// The locator directly follows the Zip64 end record and points back to `offset`, which must be
// where that record begins. Both records describe a single disk, numbered zero.
std::vector<uint8_t> Zip64EndAndLocator(uint64_t entries, uint64_t centralSize,
                                        uint64_t centralOffset, uint64_t offset) {
    std::vector<uint8_t> c;
    Put32(c, kZip64EndSignature);
    Put64(c, kZip64EndRestLeast);
    Put16(c, kZip64VersionNeeded);
    Put16(c, kZip64VersionNeeded);
    Put32(c, 0); // this disk
    Put32(c, 0); // the central directory's disk
    Put64(c, entries);
    Put64(c, entries);
    Put64(c, centralSize);
    Put64(c, centralOffset);
    Put32(c, kZip64LocatorSignature);
    Put32(c, 0); // the Zip64 end record's disk
    Put64(c, offset);
    Put32(c, 1); // disks in all
    return c;
}

// The entry count is checked against the 16-bit count marker, while size and offset are checked
// against the 32-bit marker.
bool NeedsZip64End(uint64_t entries, uint64_t centralSize, uint64_t centralOffset) {
    return entries >= kZip64CountMarker || centralSize >= kZip64Marker ||
           centralOffset >= kZip64Marker;
}

// When a Zip64 end record is needed, it and its locator come before the classic end record, which
// is always last. An entry count at or above the count marker is written as the marker itself.
std::vector<uint8_t> EndRecords(uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                                uint64_t offset, const std::string& comment) {
    std::vector<uint8_t> out;
    if (NeedsZip64End(entries, centralSize, centralOffset))
        out = Zip64EndAndLocator(entries, centralSize, centralOffset, offset);
    uint16_t count = entries >= kZip64CountMarker ? kZip64CountMarker : (uint16_t)entries;
    std::vector<uint8_t> end =
        EndRecord(0, 0, count, count, Classic(centralSize), Classic(centralOffset), comment);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Lays out the local records from `base`, then builds the central directory and end records in
// memory. The plan's offsets and size must be used with the same archive in WriteNormalZip.
NormalZip PlanNormalZip(const ZipArchive& archive, uint64_t base, uint64_t limit) {
    NormalZip plan;
    uint64_t at = base;
    // Each part's start is checked before it is placed, and the archive's end is checked last. Any
    // position past `limit` throws.
    auto check = [&](const char* what) {
        if (at > limit)
            throw ToolError(std::string("the image would be too large: ") + what +
                            " would lie beyond " + std::to_string(limit) + " bytes");
    };
    for (const ZipEntry& e : archive.entries) {
        check("a local header");
        plan.localOffsets.push_back(at);
        at += LocalRecordSize(e);
        // Zip64 is flagged for entries that carry Zip64 sizes, and for entries whose local offset
        // needs the Zip64 field in the central header.
        if (e.Zip64Sizes() || plan.localOffsets.back() >= kZip64Marker) plan.zip64 = true;
    }
    check("the central directory");
    plan.centralOffset = at;
    std::vector<uint8_t>& c = plan.centralAndEnd;
    // Room for it all at once: a copy of a growing directory would double it.
    size_t room = kEndRecordSize + archive.comment.size() + kZip64EndRecordSize + kZip64LocatorSize;
    for (const ZipEntry& e : archive.entries)
        room += kCentralHeaderSize + e.name.size() + 28 + e.centralExtra.size() + e.comment.size();
    c.reserve(room);
    for (size_t i = 0; i < archive.entries.size(); i++)
        AppendCentralHeader(c, archive.entries[i], 0, plan.localOffsets[i]);
    uint64_t centralSize = c.size();
    at += centralSize;
    check("the end records");
    uint64_t count = archive.entries.size();
    std::vector<uint8_t> end =
        EndRecords(count, centralSize, plan.centralOffset, at, archive.comment);
    if (NeedsZip64End(count, centralSize, plan.centralOffset)) plan.zip64 = true;
    c.insert(c.end(), end.begin(), end.end());
    // The classic end record and its comment close `end`, so the record starts that far back from
    // the end. With no Zip64 records, it starts at `at` itself. With them, it starts past the
    // Zip64 end record and locator.
    plan.endRecordOffset = at + end.size() - kEndRecordSize - archive.comment.size();
    at += end.size();
    check("the end of the archive");
    // The size counts from `base`, not from the file's start.
    plan.size = at - base;
    return plan;
}

// Writes in the order LocalRecordSize counts, copying each entry's compressed bytes from `input`
// at its dataOffset, in pieces of at most kCopyChunk.
void WriteNormalZip(const ZipArchive& archive, const NormalZip& plan, InputFile& input,
                    const std::function<void(const uint8_t*, size_t)>& write) {
    std::vector<uint8_t> chunk;
    for (const ZipEntry& e : archive.entries) {
        std::vector<uint8_t> header = LocalHeader(e);
        write(header.data(), header.size());
        // The buffer is never larger than the entry needs. An empty entry gets an empty buffer,
        // and the copy loop does not run.
        chunk.resize((size_t)std::min<uint64_t>(e.compressedSize, kCopyChunk));
        for (uint64_t done = 0; done < e.compressedSize;) {
            size_t n = (size_t)std::min<uint64_t>(e.compressedSize - done, kCopyChunk);
            input.ReadAt(e.dataOffset + done, chunk.data(), n);
            write(chunk.data(), n);
            done += n;
        }
        if (e.HasDescriptor()) {
            std::vector<uint8_t> d = Descriptor(e);
            write(d.data(), d.size());
        }
    }
    // The central directory and end records were built by PlanNormalZip and are written last, as
    // one block.
    write(plan.centralAndEnd.data(), plan.centralAndEnd.size());
}
