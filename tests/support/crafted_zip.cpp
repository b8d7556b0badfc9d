/*
 * Builds Zip archives byte by byte: every entry's local record (header, data, optional descriptor)
 * is written in order, then central headers pointing at the offsets recorded on the way, an
 * optional Zip64 locator and the end record. Knobs on each entry and on the archive let names,
 * sizes, offsets and descriptors disagree with the bytes actually written. Data is written as
 * given, so `method` only labels it.
 */
#include "tests/support/crafted_zip.h"

#include <algorithm>

namespace {

// ~0 means the size follows the data's length; any other value is cut to its low 32 bits.
uint32_t UncompressedSize(const Crafted& e) {
    return e.uncompressed == ~0ull ? (uint32_t)e.data.size() : (uint32_t)e.uncompressed;
}

} // namespace

Bytes CraftLocalHeader(const Crafted& e) {
    uint32_t crc = Crc32Of(e.data);
    std::string localName = e.localName.empty() ? e.name : e.localName;
    Bytes out = {'P', 'K', 3, 4};
    PutLe16(out, 20);
    PutLe16(out, e.flags);
    PutLe16(out, e.method);
    // A fixed time and date, the same two words as in the central header.
    PutLe16(out, 0x6B4F);
    PutLe16(out, 0x2CEF);
    // With zeroLocalSizes the CRC and both sizes are 0 here, and only a descriptor or the central
    // header carries them.
    PutLe32(out, e.zeroLocalSizes ? 0 : crc);
    // sizeBeyondData raises the claimed size without adding bytes, so a reader that trusts it runs
    // past this entry's data.
    PutLe32(out, e.zeroLocalSizes ? 0 : (uint32_t)e.data.size() + e.sizeBeyondData);
    PutLe32(out, e.zeroLocalSizes ? 0 : UncompressedSize(e));
    // A negative length stands for the real one; any other value is written as is, e.g. 3 for the
    // name "abcdef" cuts it short.
    PutLe16(out, (uint16_t)(e.localNameLength < 0 ? localName.size() : e.localNameLength));
    PutLe16(out, (uint16_t)(e.localExtraLength < 0 ? e.localExtra.size() : e.localExtraLength));
    out.insert(out.end(), localName.begin(), localName.end());
    out.insert(out.end(), e.localExtra.begin(), e.localExtra.end());
    return out;
}

Bytes CraftLocalRecord(const Crafted& e) {
    Bytes out = CraftLocalHeader(e);
    out.insert(out.end(), e.data.begin(), e.data.end());
    // The delta is added modulo 2^32, so a non-zero delta always gives a CRC that disagrees with
    // the data.
    uint32_t dcrc = Crc32Of(e.data) + e.descriptorCrcDelta;
    uint32_t usize = UncompressedSize(e);
    switch (e.descriptor) {
    case CraftedDescriptor::None:
        break;
    // Signed16 writes the signature and then falls into Unsigned12's twelve bytes: CRC, compressed
    // size, uncompressed size.
    case CraftedDescriptor::Signed16:
        out.insert(out.end(), {'P', 'K', 7, 8});
        [[fallthrough]];
    case CraftedDescriptor::Unsigned12:
        PutLe32(out, dcrc);
        PutLe32(out, (uint32_t)e.data.size());
        PutLe32(out, usize);
        break;
    // The 24-byte form holds each size in 64 bits, written as the low 32 bits followed by a zero
    // high half.
    case CraftedDescriptor::Signed24:
        out.insert(out.end(), {'P', 'K', 7, 8});
        PutLe32(out, dcrc);
        PutLe32(out, (uint32_t)e.data.size());
        PutLe32(out, 0);
        PutLe32(out, usize);
        PutLe32(out, 0);
        break;
    }
    return out;
}

Bytes CraftCentralHeader(const Crafted& e, uint32_t localOffset) {
    Bytes extra;
    // One extra field of 8 zero bytes, with an id taken from the 32-bit knob and cut to 16 bits.
    if (e.centralExtraId) {
        PutLe16(extra, (uint16_t)e.centralExtraId);
        PutLe16(extra, 8);
        PutLe32(extra, 0);
        PutLe32(extra, 0);
    }
    Bytes out = {'P', 'K', 1, 2};
    PutLe16(out, e.madeBy);
    PutLe16(out, 20);
    PutLe16(out, e.flags);
    PutLe16(out, e.method);
    PutLe16(out, 0x6B4F);
    PutLe16(out, 0x2CEF);
    PutLe32(out, Crc32Of(e.data));
    PutLe32(out, (uint32_t)e.data.size() + e.sizeBeyondData);
    PutLe32(out, UncompressedSize(e));
    PutLe16(out, (uint16_t)e.name.size());
    PutLe16(out, (uint16_t)extra.size());
    // Comment length, then the starting disk, then internal attributes.
    PutLe16(out, 0);
    PutLe16(out, e.diskStart);
    PutLe16(out, 0);
    PutLe32(out, e.external);
    PutLe32(out, localOffset);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

Bytes CraftEndRecord(const CraftedArchive& a, uint32_t centralSize, uint32_t centralOffset) {
    Bytes out = {'P', 'K', 5, 6};
    PutLe16(out, a.disk);
    PutLe16(out, a.disk);
    PutLe16(out, (uint16_t)a.entries.size());
    PutLe16(out, (uint16_t)a.entries.size());
    PutLe32(out, centralSize);
    PutLe32(out, centralOffset);
    PutLe16(out, (uint16_t)a.comment.size());
    out.insert(out.end(), a.comment.begin(), a.comment.end());
    return out;
}

Bytes Craft(const CraftedArchive& a) {
    Bytes out = a.prefix;
    // Without offsetsCountPrefix, offsets count from the end of the prefix: with a 100-byte prefix
    // the first local record lies at byte 100 of the output but is named at offset 0.
    uint32_t base = a.offsetsCountPrefix ? 0 : (uint32_t)a.prefix.size();
    struct Placed {
        const Crafted* e;
        uint32_t offset;
    };
    std::vector<Placed> placed;
    for (const Crafted& e : a.entries) {
        if (e.sharedLocal >= 0) {
            // sharedLocal must name an earlier entry, since placed.at throws on an index not yet
            // placed; with delta 30 the central header points 30 bytes past that entry's local
            // header start.
            placed.push_back({&e, placed.at(e.sharedLocal).offset + e.sharedLocalDelta});
            continue;
        }
        placed.push_back({&e, (uint32_t)out.size() - base});
        Bytes record = CraftLocalRecord(e);
        out.insert(out.end(), record.begin(), record.end());
        out.insert(out.end(), a.gap.begin(), a.gap.end());
    }
    // Only the central directory's order is reversed; the local records stay in entry order.
    if (a.reverseCentral) std::reverse(placed.begin(), placed.end());
    uint32_t centralOffset = (uint32_t)out.size() - base;
    size_t centralStart = out.size();
    for (const Placed& p : placed) {
        Bytes header = CraftCentralHeader(*p.e, p.offset + a.localOffsetDelta);
        out.insert(out.end(), header.begin(), header.end());
    }
    uint32_t centralSize = (uint32_t)(out.size() - centralStart);
    // The locator gives the Zip64 end record's disk as 0, its 64-bit offset as 0 and the total
    // disk count as 1.
    if (a.zip64Locator) {
        out.insert(out.end(), {'P', 'K', 6, 7});
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 1);
    }
    // centralOffsetDelta bends only the end record's offset, while localOffsetDelta bends the
    // offset in every central header.
    Bytes end = CraftEndRecord(a, centralSize, centralOffset + a.centralOffsetDelta);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

CraftedArchive TwoFiles() {
    CraftedArchive a;
    a.entries = {{"one.txt", BytesOf("first file\n")}, {"sub/two.txt", BytesOf("second\n")}};
    return a;
}
