/*
 * Finds entries whose stored bytes repeat an earlier entry's and turns them into duplicate entries
 * in three steps run in order. FindDuplicateEntries groups entries by method, sizes and CRC and
 * compares candidates byte for byte in the source zip. MakeDuplicateEntries appends the duplicate
 * field to both extra fields and empties the entry. PlaceDuplicateEntries fills in the source's
 * local header offset once the offsets are planned. A link's entry and source are indexes into
 * archive.entries, so the list must keep its order between the steps.
 */
#include "tools/capsel-sfx/zip/dedupe_entry.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "base/little_endian.h"
#include "image/zip_records.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

// The field's place in an extra field: the offset of its data, or 0 when it
// has none.
size_t DuplicateFieldData(const std::vector<uint8_t>& extra) {
    // Fields run as a 2-byte id, a 2-byte size and the data; the walk stops when fewer than 4
    // bytes remain. Since a field's data starts at 4 at the earliest, 0 can stand for absent.
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Le16(&extra[at + 2]))
        if (Le16(&extra[at]) == kDuplicateField) return at + 4;
    return 0;
}

// Whether the fields fill the extra field exactly: a field appended after
// one whose size runs past the end would be read as part of it.
bool FieldsWhole(const std::vector<uint8_t>& extra) {
    size_t at = 0;
    // Example: a 10-byte extra holding one field of size 6 ends at 10 and is whole; with size 4 it
    // ends at 8, two bytes short, and is not.
    while (at + 4 <= extra.size())
        at += 4 + Le16(&extra[at + 2]);
    return at == extra.size();
}

bool SameBytes(InputFile& zip, uint64_t a, uint64_t b, uint64_t count) {
    std::vector<uint8_t> x, y;
    for (uint64_t done = 0; done < count;) {
        // Compares in pieces of at most kCopyChunk bytes, so memory stays bounded whatever the
        // entry's size.
        size_t n = (size_t)std::min<uint64_t>(kCopyChunk, count - done);
        x.resize(n);
        y.resize(n);
        zip.ReadAt(a + done, x.data(), n);
        zip.ReadAt(b + done, y.data(), n);
        if (memcmp(x.data(), y.data(), n) != 0) return false;
        done += n;
    }
    return true;
}

bool IsFile(const ZipEntry& e) {
    // Names ending in a slash or backslash are folders; an empty name is passed over too.
    return !e.name.empty() && e.name.back() != '/' && e.name.back() != '\\';
}

} // namespace

std::vector<DuplicateLink> FindDuplicateEntries(const ZipArchive& archive, InputFile& zip) {
    using Key = std::tuple<uint16_t, uint64_t, uint64_t, uint32_t>;
    // Each key's distinct contents so far, by their first entry.
    std::map<Key, std::vector<size_t>> seen;
    std::vector<DuplicateLink> links;
    const size_t kFieldBytes = 4 + kDuplicateFieldSize;
    for (size_t i = 0; i < archive.entries.size(); i++) {
        const ZipEntry& e = archive.entries[i];
        // The field holds 32-bit sizes.
        if (!IsFile(e) || e.Encrypted() || e.compressedSize == 0 || e.uncompressedSize == 0 ||
            e.Zip64Sizes())
            continue;
        // An entry that is a duplicate already (an image's archive packed
        // again) is neither source nor copy.
        if (DuplicateFieldData(e.localExtra) || DuplicateFieldData(e.centralExtra)) continue;
        // Entries can match only within one key; there, sources holds one entry for each distinct
        // content, so new content becomes a source and a repeat links to the first entry with the
        // same bytes.
        Key key{e.method, e.compressedSize, e.uncompressedSize, e.crc32};
        std::vector<size_t>& sources = seen[key];
        bool linked = false;
        // The entry takes the field only if both extra fields stay within 16 bits with it added
        // and parse whole; otherwise it is not linked, and becomes a source for later entries
        // instead.
        if (e.localExtra.size() + kFieldBytes <= 0xFFFF &&
            e.centralExtra.size() + kFieldBytes <= 0xFFFF && FieldsWhole(e.localExtra) &&
            FieldsWhole(e.centralExtra))
            for (size_t s : sources)
                if (SameBytes(zip, archive.entries[s].dataOffset, e.dataOffset, e.compressedSize)) {
                    // storedBytes is the compressed size that the image saves by leaving this
                    // copy's data out.
                    links.push_back({i, s, e.compressedSize});
                    linked = true;
                    break;
                }
        if (!linked) sources.push_back(i);
    }
    return links;
}

void MakeDuplicateEntries(ZipArchive& archive, const std::vector<DuplicateLink>& links) {
    for (const DuplicateLink& link : links) {
        ZipEntry& e = archive.entries[link.entry];
        std::vector<uint8_t> field;
        Put16(field, kDuplicateField);
        Put16(field, kDuplicateFieldSize);
        Put32(field, 0); // the source's offset, once the archive is planned
        // The field carries the entry's real size and CRC, which the entry's own fields lose
        // below.
        Put32(field, (uint32_t)e.uncompressedSize);
        Put32(field, e.crc32);
        e.localExtra.insert(e.localExtra.end(), field.begin(), field.end());
        e.centralExtra.insert(e.centralExtra.end(), field.begin(), field.end());
        // Method 0 with sizes and CRC 0 leaves an empty stored entry; the encryption and
        // data-descriptor flags are cleared in both headers to match an entry with no data and no
        // descriptor.
        e.method = 0;
        e.compressedSize = e.uncompressedSize = e.crc32 = 0;
        const uint16_t kDataFlags = kFlagEncrypted | kFlagDataDescriptor;
        e.flags &= ~kDataFlags;
        e.localFlags &= ~kDataFlags;
        e.descriptor = DescriptorForm::None;
    }
}

void PlaceDuplicateEntries(ZipArchive& archive, const std::vector<DuplicateLink>& links,
                           const std::vector<uint64_t>& localOffsets, uint64_t base) {
    for (const DuplicateLink& link : links) {
        ZipEntry& e = archive.entries[link.entry];
        // The offset is counted from base and must fit the field's 32 bits: a source 5 GiB into
        // the archive throws here rather than being cut.
        if (localOffsets[link.source] - base > 0xFFFFFFFFu)
            throw ToolError("--dedupe: the entry " + QuotedName(e.name) +
                            " repeats one that lies 4 GiB or more into the archive, beyond what "
                            "its 32-bit reference reaches; build without --dedupe");
        uint32_t offset = (uint32_t)(localOffsets[link.source] - base);
        // The offset goes into the slot that MakeDuplicateEntries left as 0, at the field's data
        // start plus kDuplicateSourceOffset; the fields keep their size, so the planned offsets
        // still hold.
        Set32(e.localExtra, DuplicateFieldData(e.localExtra) + kDuplicateSourceOffset, offset);
        Set32(e.centralExtra, DuplicateFieldData(e.centralExtra) + kDuplicateSourceOffset, offset);
    }
}
