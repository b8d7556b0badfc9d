#include "tests/support/crafted_zip.h"

#include <algorithm>

Bytes Craft(const CraftedArchive& a) {
    Bytes out = a.prefix;
    uint32_t base = a.offsetsCountPrefix ? 0 : (uint32_t)a.prefix.size();
    struct Placed {
        const Crafted* e;
        uint32_t offset;
        uint32_t crc;
        uint32_t usize;
    };
    std::vector<Placed> placed;
    for (const Crafted& e : a.entries) {
        uint32_t crc = Crc32Of(e.data);
        uint32_t usize =
            e.uncompressed == ~0ull ? (uint32_t)e.data.size() : (uint32_t)e.uncompressed;
        placed.push_back({&e, (uint32_t)out.size() - base, crc, usize});
        std::string localName = e.localName.empty() ? e.name : e.localName;
        out.insert(out.end(), {'P', 'K', 3, 4});
        PutLe16(out, 20);
        PutLe16(out, e.flags);
        PutLe16(out, e.method);
        PutLe16(out, 0x6B4F);
        PutLe16(out, 0x2CEF);
        PutLe32(out, e.zeroLocalSizes ? 0 : crc);
        PutLe32(out, e.zeroLocalSizes ? 0 : (uint32_t)e.data.size() + e.sizeBeyondData);
        PutLe32(out, e.zeroLocalSizes ? 0 : usize);
        PutLe16(out, (uint16_t)localName.size());
        PutLe16(out, (uint16_t)e.localExtra.size());
        out.insert(out.end(), localName.begin(), localName.end());
        out.insert(out.end(), e.localExtra.begin(), e.localExtra.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        uint32_t dcrc = crc + e.descriptorCrcDelta;
        switch (e.descriptor) {
        case CraftedDescriptor::None:
            break;
        case CraftedDescriptor::Signed16:
            out.insert(out.end(), {'P', 'K', 7, 8});
            [[fallthrough]];
        case CraftedDescriptor::Unsigned12:
            PutLe32(out, dcrc);
            PutLe32(out, (uint32_t)e.data.size());
            PutLe32(out, usize);
            break;
        case CraftedDescriptor::Signed24:
            out.insert(out.end(), {'P', 'K', 7, 8});
            PutLe32(out, dcrc);
            PutLe32(out, (uint32_t)e.data.size());
            PutLe32(out, 0);
            PutLe32(out, usize);
            PutLe32(out, 0);
            break;
        }
        out.insert(out.end(), a.gap.begin(), a.gap.end());
    }
    if (a.reverseCentral) std::reverse(placed.begin(), placed.end());
    uint32_t centralOffset = (uint32_t)out.size() - base;
    size_t centralStart = out.size();
    for (const Placed& p : placed) {
        const Crafted& e = *p.e;
        Bytes extra;
        if (e.centralExtraId) {
            PutLe16(extra, (uint16_t)e.centralExtraId);
            PutLe16(extra, 8);
            PutLe32(extra, 0);
            PutLe32(extra, 0);
        }
        out.insert(out.end(), {'P', 'K', 1, 2});
        PutLe16(out, e.madeBy);
        PutLe16(out, 20);
        PutLe16(out, e.flags);
        PutLe16(out, e.method);
        PutLe16(out, 0x6B4F);
        PutLe16(out, 0x2CEF);
        PutLe32(out, p.crc);
        PutLe32(out, (uint32_t)e.data.size() + e.sizeBeyondData);
        PutLe32(out, p.usize);
        PutLe16(out, (uint16_t)e.name.size());
        PutLe16(out, (uint16_t)extra.size());
        PutLe16(out, 0);
        PutLe16(out, e.diskStart);
        PutLe16(out, 0);
        PutLe32(out, e.external);
        PutLe32(out, p.offset + a.localOffsetDelta);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), extra.begin(), extra.end());
    }
    uint32_t centralSize = (uint32_t)(out.size() - centralStart);
    if (a.zip64Locator) {
        out.insert(out.end(), {'P', 'K', 6, 7});
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 0);
        PutLe32(out, 1);
    }
    out.insert(out.end(), {'P', 'K', 5, 6});
    PutLe16(out, a.disk);
    PutLe16(out, a.disk);
    PutLe16(out, (uint16_t)a.entries.size());
    PutLe16(out, (uint16_t)a.entries.size());
    PutLe32(out, centralSize);
    PutLe32(out, centralOffset + a.centralOffsetDelta);
    PutLe16(out, (uint16_t)a.comment.size());
    out.insert(out.end(), a.comment.begin(), a.comment.end());
    return out;
}

CraftedArchive TwoFiles() {
    CraftedArchive a;
    a.entries = {{"one.txt", BytesOf("first file\n")}, {"sub/two.txt", BytesOf("second\n")}};
    return a;
}
