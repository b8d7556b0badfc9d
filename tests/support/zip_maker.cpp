/*
 * Builds Zip archives byte by byte for tests. MakeZip writes each entry's local header, name,
 * extra field and data, with an optional descriptor, while the central records collect in a second
 * buffer. That buffer is appended after the last entry, followed by the end record. MakeZip64 does
 * the same with 32-bit sizes set to 0xFFFFFFFF and real values in Zip64 fields, then adds the
 * Zip64 end record, its locator and a classic end record. Each Zip64Shape field skews one value so
 * that readers meet inconsistent archives.
 */
#include "tests/support/zip_maker.h"

#include "codec/crc32.h"

void PutLe16(Bytes& out, uint16_t v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
}

void PutLe32(Bytes& out, uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

uint32_t Crc32Of(const Bytes& data) {
    // The table is built before every use, so no call order is needed. The CRC starts from all
    // ones and is inverted at the end.
    BuildCrcTable();
    return ~CrcUpdate(0xFFFFFFFFu, data.data(), (uint32_t)data.size());
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes UnicodePathField(const std::string& storedName, const std::string& utf8Name,
                       std::optional<uint32_t> nameCrc, uint8_t version) {
    Bytes field;
    PutLe16(field, 0x7075);
    // The length counts the version byte, the 4-byte CRC and the name: 5 plus the UTF-8 bytes. The
    // CRC defaults to the stored name's; nameCrc lets a test make it disagree.
    PutLe16(field, (uint16_t)(5 + utf8Name.size()));
    field.push_back(version);
    PutLe32(field, nameCrc ? *nameCrc : Crc32Of(BytesOf(storedName)));
    field.insert(field.end(), utf8Name.begin(), utf8Name.end());
    return field;
}

Bytes MakeZip(const std::vector<TestEntry>& entries, const std::string& comment) {
    Bytes out, central;
    for (const TestEntry& e : entries) {
        // data is always what is stored; plain, when given, is the uncompressed content. Without
        // plain, both sizes come from the same bytes.
        const Bytes& plain = e.plain ? *e.plain : e.data;
        // With crcFromPlain false, e.crc32 is written as given, so a test can store any CRC.
        uint32_t crc = e.crcFromPlain ? Crc32Of(plain) : e.crc32;
        // Taken before the local header is written; the central record points here.
        uint32_t offset = (uint32_t)out.size();
        // One lambda writes the fields both headers share, so local and central records carry the
        // same values. Only the central one starts with version made by, with the host system in
        // its high byte.
        auto header = [&](Bytes& b, bool isCentral) {
            if (isCentral) PutLe16(b, (uint16_t)(e.hostSystem << 8 | 20)); // version made by
            PutLe16(b, 20);
            PutLe16(b, e.flags);
            PutLe16(b, e.method);
            PutLe16(b, e.dosTime);
            PutLe16(b, e.dosDate);
            PutLe32(b, crc);
            PutLe32(b, (uint32_t)e.data.size());
            PutLe32(b, (uint32_t)plain.size());
            PutLe16(b, (uint16_t)e.name.size());
            PutLe16(b, (uint16_t)e.extra.size());
        };
        out.insert(out.end(), {'P', 'K', 3, 4});
        header(out, false);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.extra.begin(), e.extra.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        // writeDescriptor does not set flag bit 3; the test sets it in flags, as MakeMixedArchive
        // does. The header still carries the real CRC and sizes.
        if (e.writeDescriptor) {
            out.insert(out.end(), {'P', 'K', 7, 8});
            PutLe32(out, crc);
            PutLe32(out, (uint32_t)e.data.size());
            PutLe32(out, (uint32_t)plain.size());
        }
        central.insert(central.end(), {'P', 'K', 1, 2});
        header(central, true);
        PutLe16(central, 0); // comment
        PutLe16(central, 0); // disk
        PutLe16(central, 0); // internal attributes
        PutLe32(central, 0); // external attributes
        PutLe32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), e.extra.begin(), e.extra.end());
    }
    uint32_t centralOffset = (uint32_t)out.size();
    out.insert(out.end(), central.begin(), central.end());
    // Disk numbers 0, entry counts for this disk and in all, central size and offset, then the
    // comment length and text; counts and offsets are cut to 16 and 32 bits.
    out.insert(out.end(), {'P', 'K', 5, 6});
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe16(out, (uint16_t)entries.size());
    PutLe16(out, (uint16_t)entries.size());
    PutLe32(out, (uint32_t)central.size());
    PutLe32(out, centralOffset);
    PutLe16(out, (uint16_t)comment.size());
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

namespace {

void PutLe64(Bytes& b, uint64_t v) {
    PutLe32(b, (uint32_t)v);
    PutLe32(b, (uint32_t)(v >> 32));
}

} // namespace

Bytes MakeZip64(const std::vector<TestEntry>& entries, const Zip64Shape& s) {
    Bytes out, central;
    for (const TestEntry& e : entries) {
        const Bytes& plain = e.plain ? *e.plain : e.data;
        uint32_t crc = e.crcFromPlain ? Crc32Of(plain) : e.crc32;
        // A non-zero claimedSize replaces the uncompressed size in both Zip64 fields and the
        // descriptor, so a test can claim a size the data lacks.
        uint64_t size = s.claimedSize ? s.claimedSize : plain.size();
        uint64_t offset = out.size();
        Bytes localField, centralField;
        PutLe16(localField, 1);
        // The declared length may differ from the 16 bytes of sizes. The resize below pads with
        // zeros or cuts to 4 + localFieldSize: 8 keeps only the uncompressed size.
        PutLe16(localField, s.localFieldSize);
        PutLe64(localField, size);
        // localSizeDelta skews only the local compressed size.
        PutLe64(localField, e.data.size() + s.localSizeDelta);
        localField.resize(4 + s.localFieldSize);
        // The central field holds uncompressed size, compressed size and offset, 24 bytes in all.
        // centralFieldCut drops bytes from its end and lowers the declared length to match, so a
        // cut of 8 leaves no offset.
        if (s.centralField) {
            PutLe16(centralField, 1);
            PutLe16(centralField, (uint16_t)(24 - s.centralFieldCut));
            PutLe64(centralField, size);
            PutLe64(centralField, e.data.size());
            PutLe64(centralField, offset);
            centralField.resize(centralField.size() - s.centralFieldCut);
        }
        auto header = [&](Bytes& b, bool isCentral) {
            if (isCentral) PutLe16(b, (uint16_t)(e.hostSystem << 8 | 45));
            PutLe16(b, 45);
            PutLe16(b, e.flags);
            PutLe16(b, e.method);
            PutLe16(b, e.dosTime);
            PutLe16(b, e.dosDate);
            PutLe32(b, crc);
            // Both 32-bit sizes are 0xFFFFFFFF, so readers must take the sizes from the Zip64
            // field.
            PutLe32(b, 0xFFFFFFFFu);
            PutLe32(b, 0xFFFFFFFFu);
            PutLe16(b, (uint16_t)e.name.size());
            // The extra length counts the Zip64 field and the test's own extra, written in that
            // order.
            PutLe16(b, (uint16_t)((isCentral ? centralField : localField).size() + e.extra.size()));
        };
        out.insert(out.end(), {'P', 'K', 3, 4});
        header(out, false);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), localField.begin(), localField.end());
        out.insert(out.end(), e.extra.begin(), e.extra.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        // Zip64 descriptor: a 64-bit compressed size, then the uncompressed size.
        if (e.writeDescriptor) {
            out.insert(out.end(), {'P', 'K', 7, 8});
            PutLe32(out, crc);
            PutLe64(out, e.data.size());
            PutLe64(out, size);
        }
        central.insert(central.end(), {'P', 'K', 1, 2});
        header(central, true);
        PutLe16(central, 0); // comment
        PutLe16(central, 0); // disk
        PutLe16(central, 0); // internal attributes
        PutLe32(central, 0); // external attributes
        // The offset is 0xFFFFFFFF as well; with centralField off, no 64-bit offset is written
        // anywhere.
        PutLe32(central, 0xFFFFFFFFu);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), centralField.begin(), centralField.end());
        central.insert(central.end(), e.extra.begin(), e.extra.end());
    }
    uint64_t centralOffset = out.size();
    out.insert(out.end(), central.begin(), central.end());
    uint64_t zip64End = out.size();
    out.insert(out.end(), {'P', 'K', 6, 6});
    // The size field counts the 44 bytes after it, skewed by zip64RestDelta; the counts, central
    // size and offset below each take their own delta.
    PutLe64(out, 44 + s.zip64RestDelta);
    PutLe16(out, 45);
    PutLe16(out, 45);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe64(out, entries.size() + s.zip64EntriesDelta);
    PutLe64(out, entries.size() + s.zip64EntriesDelta);
    PutLe64(out, central.size() + s.zip64CentralSizeDelta);
    PutLe64(out, centralOffset + s.zip64CentralOffsetDelta);
    out.insert(out.end(), {'P', 'K', 6, 7});
    PutLe32(out, 0);
    // The locator points at the Zip64 end record's offset plus locatorOffsetDelta, with
    // locatorDisks as the disk total.
    PutLe64(out, zip64End + s.locatorOffsetDelta);
    PutLe32(out, s.locatorDisks);
    out.insert(out.end(), {'P', 'K', 5, 6});
    PutLe16(out, 0xFFFF);
    PutLe16(out, 0xFFFF);
    // A negative classicEntries or classicCentralSize keeps the all-ones value; 0 or more writes
    // that value instead. The offset is always all ones.
    uint16_t count = s.classicEntries >= 0 ? (uint16_t)s.classicEntries : 0xFFFF;
    PutLe16(out, count);
    PutLe16(out, count);
    PutLe32(out, s.classicCentralSize >= 0 ? (uint32_t)s.classicCentralSize : 0xFFFFFFFFu);
    PutLe32(out, 0xFFFFFFFFu);
    PutLe16(out, 0);
    return out;
}

Bytes HiddenRecord() {
    Bytes record = MakeZip({{"hidden.txt", BytesOf("unlisted")}});
    // Keeps only the local record for hidden.txt: the 30-byte header, 10-byte name and 8 data
    // bytes. With no central directory, the record appears in no listing.
    record.resize(30 + 10 + 8);
    return record;
}
