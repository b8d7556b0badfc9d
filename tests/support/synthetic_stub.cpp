/*
 * MakeStub lays out a minimal PE image in a zeroed buffer: a DOS header pointing at the NT headers
 * at kStubNt, the file header, a 224-byte optional header, and then the section table. Section i
 * has its raw data at 0x200*(i+1) and its virtual address at 0x1000*(i+1), so .data's raw block
 * starts at 0x400 and holds kStubRecord. StubShape bends the header fields, the marker copies, the
 * complete mark, the certificate entry and the trailing bytes. AddResourceSection then appends a
 * resource section and patches the counts and sizes it affects. The overlay goes last, after every
 * section.
 */
#include "tests/support/synthetic_stub.h"

#include <string.h>

#include "base/little_endian.h"

#include "image/pe_resources.h"
#include "image/sfx_config.h"
#include "tools/capsel-sfx/pe/resource_tree.h"

// Writes over bytes already there, so at+1 must lie inside b.
void Put16At(Bytes& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void Put32At(Bytes& b, size_t at, uint32_t v) {
    Put16At(b, at, (uint16_t)v);
    Put16At(b, at + 2, (uint16_t)(v >> 16));
}

const char kStubManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

namespace {

// Appends a resource section holding the manifest as RT_MANIFEST 1.
void AddResourceSection(Bytes& f, const std::string& manifest, int index) {
    // oh is the optional header and s the table slot after the `index` existing sections. With two
    // sections, s is 0x1A8, the RVA is 0x3000 and the raw offset is the current end, 0x600.
    uint32_t oh = kStubNt + 24, s = oh + 224 + 40 * (uint32_t)index;
    uint32_t rva = 0x1000 * (uint32_t)(index + 1), raw = (uint32_t)f.size();
    ResourceTree tree;
    Resource r;
    r.type.id = kResourceManifest;
    r.name.id = 1;
    r.language = kResourceLanguage;
    r.data.assign(manifest.begin(), manifest.end());
    tree.resources.push_back(r);
    Bytes section = WriteResourceTree(tree, rva);
    // Raw size rounds up to the 0x200 file alignment, so 0x2A1 bytes become 0x400. The directory
    // below gets the unpadded size.
    uint32_t rawSize = ((uint32_t)section.size() + 0x1FF) & ~0x1FFu;
    section.resize(rawSize, 0);
    f.insert(f.end(), section.begin(), section.end());
    memcpy(f.data() + s, ".rsrc", 5);
    Put32At(f, s + 8, rawSize);
    Put32At(f, s + 12, rva);
    Put32At(f, s + 16, rawSize);
    Put32At(f, s + 20, raw);
    Put32At(f, s + 36, 0x40000040);
    // The file header's section count becomes index+1, the appended section included.
    Put16At(f, kStubNt + 6, (uint16_t)(index + 1));
    Put32At(f, oh + 8, Le32(f.data() + oh + 8) + rawSize);    // SizeOfInitializedData
    // The image ends at the section's RVA plus its size rounded to 0x1000: 0x3000 + 0x1000 for a
    // 0x400-byte section.
    Put32At(f, oh + 56, rva + ((rawSize + 0xFFF) & ~0xFFFu)); // SizeOfImage
    Put32At(f, oh + 96 + 8 * kResourceDirectoryIndex, rva);
    Put32At(f, oh + 96 + 8 * kResourceDirectoryIndex + 4, (uint32_t)section.size());
}

} // namespace

Bytes MakeStub(const StubShape& shape) {
    // Headers fill the first 0x200 bytes, then 0x200 per section: 0x600 for two.
    uint32_t rawEnd = 0x200 + 0x200 * (uint32_t)shape.sections;
    Bytes f(rawEnd, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32At(f, 60, kStubNt);
    memcpy(f.data() + kStubNt, "PE\0\0", 4);
    uint32_t fh = kStubNt + 4, oh = kStubNt + 24;
    Put16At(f, fh, shape.machine);
    Put16At(f, fh + 2, (uint16_t)shape.sections);
    Put16At(f, fh + 16, 224);
    Put16At(f, fh + 18, shape.characteristics);
    Put16At(f, oh, shape.magic);
    Put32At(f, oh + 4, 0x200);                                  // SizeOfCode
    // Every section but .text counts as initialized data.
    Put32At(f, oh + 8, 0x200 * (uint32_t)(shape.sections - 1)); // SizeOfInitializedData
    Put32At(f, oh + 16, kStubEntry);
    Put32At(f, oh + 28, 0x400000);                                   // ImageBase
    Put32At(f, oh + 32, 0x1000);                                     // SectionAlignment
    Put32At(f, oh + 36, 0x200);                                      // FileAlignment
    Put16At(f, oh + 40, 4);                                          // OS version
    Put16At(f, oh + 48, 4);                                          // subsystem version
    Put32At(f, oh + 56, 0x1000 + 0x1000 * (uint32_t)shape.sections); // SizeOfImage
    Put32At(f, oh + 60, 0x200);                                      // SizeOfHeaders
    Put16At(f, oh + 68, 2);                                          // GUI
    Put32At(f, oh + 92, 16);
    // Directory entry 4 gets offset 0x10000 and the size only when certificateSize is non-zero;
    // otherwise it stays zero.
    Put32At(f, oh + 96 + 4 * 8, shape.certificateSize ? 0x10000 : 0);
    Put32At(f, oh + 96 + 4 * 8 + 4, shape.certificateSize);
    const char* names[3] = {".text", ".data", ".rdata"};
    const uint32_t kinds[3] = {0x60000020, 0xC0000040, 0x40000040};
    for (int i = 0; i < shape.sections; i++) {
        uint32_t s = oh + 224 + 40 * (uint32_t)i;
        memcpy(f.data() + s, names[i], strlen(names[i]));
        // Each section has a virtual size of 0x100 inside a 0x200-byte raw block.
        Put32At(f, s + 8, 0x100);
        Put32At(f, s + 12, 0x1000 * (uint32_t)(i + 1));
        Put32At(f, s + 16, 0x200);
        Put32At(f, s + 20, 0x200 * (uint32_t)(i + 1));
        Put32At(f, s + 36, kinds[i]);
    }
    // A single return at raw 0x200, the start of .text, which maps to kStubEntry.
    f[0x200] = 0xC3; // ret
    // Marker copies sit 0x80 apart from kStubRecord. With markers 0 none is written; with 2, the
    // second lands at 0x4A0.
    for (int i = 0; i < shape.markers; i++)
        memcpy(f.data() + kStubRecord + 0x80 * i, kSfxMarker, 8);
    Put16At(f, kStubRecord + 42, shape.completeMark);
    if (shape.resources)
        AddResourceSection(f, shape.manifest.empty() ? kStubManifest : shape.manifest,
                           shape.sections);
    // The count is read back from the file header, so the byte lands at offset 3 of the slot after
    // the last one, resource section included.
    if (shape.slotInUse) f[oh + 224 + 40 * Le16(f.data() + fh + 2) + 3] = 1;
    f.insert(f.end(), shape.overlay.begin(), shape.overlay.end());
    return f;
}
