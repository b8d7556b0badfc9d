// Rebuilding the stub's resource section. The new tree rarely has the size of
// the old, so the section goes last, where it can grow:
//
//   stub as linked                    rebuilt
//   headers, .text, .data, ...        the same bytes, the same addresses
//   .rsrc                             .reloc (moved down; its blocks name the
//   .reloc                              pages they fix, not their own address)
//                                     .rsrc (new, the last section)
//
// A stub without a resource section gets one appended. Any other section
// after the resource section, or a data directory that points into the
// sections that move, is refused: something would then refer to them.
#include "tools/capsel-sfx/pe/resource_section.h"

#include <string.h>

#include <algorithm>

#include "base/little_endian.h"
#include "image/pe_headers.h"
#include "image/pe_resources.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/manifest_level.h"

const char kResourceSectionName[] = ".rsrc";

namespace {

uint64_t AlignUp(uint64_t v, uint32_t alignment) {
    // Rounds up to a multiple of `alignment`: 0x1234 with 0x200 gives 0x1400, and an aligned value
    // stays as it is.
    return (v + alignment - 1) / alignment * alignment;
}

// A stub without a resource section gets one more section header: the slot
// after the table must lie before the first section's data and be unused.
void CheckHeaderRoom(const std::vector<uint8_t>& stub, const PeHeaders& h, size_t slot) {
    // Adding one header must keep the count at or below kPeMaxSections.
    if (h.sections.size() >= kPeMaxSections)
        throw ToolError("the stub has no resource section and already the largest number of "
                        "sections");
    // The headers end where the first raw data begins; sections without raw data occupy no file
    // bytes and do not count, and the file's size is the bound when none has any.
    uint64_t firstRaw = stub.size();
    for (const PeSection& s : h.sections)
        if (s.rawSize != 0) firstRaw = std::min<uint64_t>(firstRaw, s.rawPointer);
    if (slot + kPeSectionHeaderSize > firstRaw)
        throw ToolError("the stub has no resource section, and its headers have no room for the "
                        "header of one");
    // Every byte of the slot must be zero, since a nonzero byte means the space already holds
    // something.
    for (size_t i = slot; i < slot + kPeSectionHeaderSize; i++)
        if (stub[i] != 0)
            throw ToolError("the stub has no resource section, and its headers have no room for "
                            "the header of one (the space after the section table is in use)");
}

PeDirectory Directory(const PeHeaders& h, uint32_t index) {
    return index < h.directories.size() ? h.directories[index] : PeDirectory{};
}

size_t DirectoryField(const PeHeaders& h, uint32_t index) {
    return h.optionalOffset + DataDirectoryField(index);
}

uint32_t MemorySize(const PeSection& s) {
    // Either size may be the larger or zero, so the section's extent in memory is taken as the
    // larger of the two.
    return std::max(s.virtualSize, s.rawSize);
}

// The section whose memory holds `rva`, or -1.
int SectionAt(const PeHeaders& h, uint32_t rva) {
    for (size_t i = 0; i < h.sections.size(); i++) {
        const PeSection& s = h.sections[i];
        if (rva >= s.virtualAddress && rva - s.virtualAddress < MemorySize(s)) return (int)i;
    }
    return -1;
}

// The bytes of a section that the file supplies (the rest the loader fills
// with zeros).
uint32_t LoadedSize(const PeSection& s) {
    // A virtualSize of 0x300 with 0x400 raw bytes gives 0x300; a virtualSize of zero, or one above
    // the raw size, gives the raw size.
    return s.virtualSize != 0 && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

Resource Numbered(uint16_t type, uint16_t id, std::vector<uint8_t> data) {
    Resource r;
    r.type.id = type;
    r.name.id = id;
    r.language = kResourceLanguage;
    r.data = std::move(data);
    return r;
}

void Choose(ResourceTree& tree, const ResourceChoices& choices) {
    if (choices.elevate) {
        Resource* manifest = nullptr;
        // Only the first manifest, of any name and language, is elevated; a stub without one is
        // refused rather than given one.
        for (Resource& r : tree.resources)
            if (!r.type.named && r.type.id == kResourceManifest && !manifest) manifest = &r;
        if (!manifest)
            throw ToolError("--elevate: the stub has no manifest whose execution level could be "
                            "raised");
        std::string text(manifest->data.begin(), manifest->data.end());
        manifest->data = Bytes(ElevatedManifest(text));
    }
    if (!choices.icon.empty()) {
        tree.Remove(kResourceIcon);
        tree.Remove(kResourceGroupIcon);
        // After every icon and icon group of the stub is dropped, the new icons are numbered from
        // 1 in the icon file's order, and the single group is built with 1, the first of those
        // ids.
        for (size_t i = 0; i < choices.icon.size(); i++)
            tree.resources.push_back(
                Numbered(kResourceIcon, (uint16_t)(i + 1), choices.icon[i].data));
        tree.resources.push_back(Numbered(kResourceGroupIcon, 1, MakeIconGroup(choices.icon, 1)));
    }
    // The version resource is rebuilt on every run, whatever the other choices.
    tree.Remove(kResourceVersion);
    tree.resources.push_back(Numbered(kResourceVersion, 1, MakeVersionResource(choices.version)));
}

// Checks that the stub's resource section can be rebuilt at the end; answers
// the relocation section that follows it, or -1.
int CheckLayout(const PeHeaders& h, int rsrc) {
    const PeSection& r = h.sections[rsrc];
    int reloc = -1;
    PeDirectory relocations = Directory(h, kRelocationDirectoryIndex);
    for (size_t i = 0; i < h.sections.size(); i++) {
        const PeSection& s = h.sections[i];
        if ((int)i == rsrc) continue;
        // A section stays in place when it lies below the resource section in memory and its raw
        // data ends by the resource section's raw start.
        bool before = s.virtualAddress < r.virtualAddress &&
                      (s.rawSize == 0 || s.rawPointer + s.rawSize <= r.rawPointer);
        if (before) continue;
        // The one section allowed after it is the last, directly following it, holding the
        // relocation directory and with its raw data after the resource section's.
        if (i == (size_t)rsrc + 1 && i + 1 == h.sections.size() && relocations.rva != 0 &&
            SectionAt(h, relocations.rva) == (int)i && s.rawPointer >= r.rawPointer)
            reloc = (int)i;
        else
            throw ToolError("the stub's section '" + EscapeControls(s.name) +
                            "' follows its resource section; the builder can move only the "
                            "relocations from there");
    }
    // From the resource section's address up everything moves, so every other directory must lie
    // below it; the certificate directory holds a file offset, not an address, and is skipped.
    uint32_t movedFrom = r.virtualAddress;
    for (uint32_t d = 0; d < h.directories.size(); d++) {
        const PeDirectory dir = h.directories[d];
        if (d == kResourceDirectoryIndex || (d == kRelocationDirectoryIndex && reloc >= 0) ||
            d == kCertificateDirectoryIndex || dir.rva == 0)
            continue;
        if (dir.rva >= movedFrom)
            throw ToolError("the stub's data directory " + std::to_string(d) +
                            " lies in its resource or relocation section, which the builder "
                            "moves");
    }
    return reloc;
}

} // namespace

ResourceTree ReadResources(const std::vector<uint8_t>& file, const PeHeaders& h) {
    PeDirectory dir = Directory(h, kResourceDirectoryIndex);
    // Only an all-zero directory means no resources; a zero address with a nonzero size goes on to
    // the section lookup.
    if (dir.rva == 0 && dir.size == 0) return ResourceTree();
    int i = SectionAt(h, dir.rva);
    if (i < 0) throw ToolError("the resource directory lies in no section");
    const PeSection& s = h.sections[i];
    uint32_t loaded = LoadedSize(s);
    // `file` may hold only the first bytes of the image, so the section's loaded bytes must lie
    // within it; the comparison is arranged so nothing overflows.
    if (s.rawPointer > file.size() || file.size() - s.rawPointer < loaded)
        throw ToolError("the resource section lies beyond the bytes read");
    // The tree reader gets the section's bytes and RVA, to turn data-entry addresses into offsets,
    // and the tree's offset inside the section.
    return ReadResourceTree(file.data() + s.rawPointer, loaded, s.virtualAddress,
                            dir.rva - s.virtualAddress);
}

std::vector<uint8_t> RebuildResources(const std::vector<uint8_t>& stub, const PeHeaders& h,
                                      const ResourceChoices& choices) {
    ResourceTree tree = ReadResources(stub, h);
    Choose(tree, choices);
    // Called for its checks only; its result is not needed here.
    PlanOverlay(stub, h); // refuses a signed stub and bytes after the sections
    // The relocation directory has a higher index than the resource directory, so this ensures
    // both fields written below exist.
    if (h.directories.size() <= kRelocationDirectoryIndex)
        throw ToolError("the stub's optional header has too few data directories");
    auto header = [&](size_t i) { return h.sectionTableOffset + i * kPeSectionHeaderSize; };

    // Where the new section goes, and which header slot describes it.
    std::vector<uint8_t> out;
    uint64_t raw, rva;
    size_t slot;
    uint32_t replacedRawSize = 0;
    PeDirectory dir = Directory(h, kResourceDirectoryIndex);
    // No resource section: the whole stub is kept, the header slot after the table is filled in,
    // the section count raised, and SizeOfHeaders grown when the slot spills past it.
    if (dir.rva == 0) {
        slot = header(h.sections.size());
        CheckHeaderRoom(stub, h, slot);
        out = stub;
        // sizeof counts the terminating zero; the rest of the 8-byte name field was checked to be
        // zero already.
        memcpy(out.data() + slot, kResourceSectionName, sizeof kResourceSectionName);
        Set32(out, slot + kSectionCharacteristicsField, kResourceSectionCharacteristics);
        Set16(out, h.ntOffset + kFileHeaderOffset + kSectionCountField,
              (uint16_t)(h.sections.size() + 1));
        // A slot ending at 0x220 with a file alignment of 0x200 needs headers of 0x400 bytes.
        uint64_t headersEnd = AlignUp(slot + kPeSectionHeaderSize, h.fileAlignment);
        if (headersEnd > h.sizeOfHeaders)
            Set32(out, h.optionalOffset + kHeadersSizeField, (uint32_t)headersEnd);
        raw = AlignUp(h.RawEnd(), h.fileAlignment);
        // The new section starts past both the furthest section's end and SizeOfImage, whichever
        // is further.
        rva = AlignUp(std::max<uint64_t>(h.VirtualEnd(), h.sizeOfImage), h.sectionAlignment);
    } else {
        int rsrc = SectionAt(h, dir.rva);
        if (rsrc < 0) throw ToolError("the resource directory lies in no section");
        const PeSection& r = h.sections[rsrc];
        // The new tree replaces the whole section, so nothing else may lie in it before the tree.
        if (dir.rva != r.virtualAddress)
            throw ToolError("the stub's resource tree does not start its section");
        int reloc = CheckLayout(h, rsrc);
        replacedRawSize = r.rawSize;
        // Everything from the resource section's raw data on is rebuilt; the bytes before it are
        // kept.
        out.assign(stub.begin(), stub.begin() + r.rawPointer);
        raw = r.rawPointer;
        rva = r.virtualAddress;
        // With relocations after it, the last header slot describes the new resource section and
        // the relocation header moves up into the resource section's slot; addresses and sizes are
        // rewritten below, name and characteristics carry over.
        slot = header(reloc >= 0 ? reloc : rsrc);
        memcpy(out.data() + slot, stub.data() + header(rsrc), kPeSectionHeaderSize);
        if (reloc >= 0) {
            const PeSection& l = h.sections[reloc];
            // The relocation section's header takes the resource section's slot.
            memcpy(out.data() + header(rsrc), stub.data() + header(reloc), kPeSectionHeaderSize);
            Set32(out, header(rsrc) + kSectionVirtualAddressField, (uint32_t)rva);
            Set32(out, header(rsrc) + kSectionRawPointerField, (uint32_t)raw);
            // The relocation data is copied unchanged: its blocks name the pages they fix, which
            // do not move.
            out.insert(out.end(), stub.begin() + l.rawPointer,
                       stub.begin() + l.rawPointer + l.rawSize);
            PeDirectory relocations = Directory(h, kRelocationDirectoryIndex);
            // The directory keeps its offset inside the section: a section moved from 0x6000 to
            // 0x4000 with its directory at 0x6010 gets 0x4010.
            Set32(out, DirectoryField(h, kRelocationDirectoryIndex) + kDirectoryRvaField,
                  (uint32_t)rva + (relocations.rva - l.virtualAddress));
            // The new resource section follows the relocations, on the next file and section
            // boundaries.
            raw = AlignUp(raw + l.rawSize, h.fileAlignment);
            rva = AlignUp(rva + MemorySize(l), h.sectionAlignment);
        }
    }
    if (rva > 0x7FFFFFFF) throw ToolError("the stub is too large");

    // The tree's data entries hold absolute addresses, so it is written for the final rva.
    std::vector<uint8_t> section = WriteResourceTree(tree, (uint32_t)rva);
    uint64_t rawSize = AlignUp(section.size(), h.fileAlignment);
    uint64_t sizeOfImage = AlignUp(rva + section.size(), h.sectionAlignment);
    if (raw + rawSize > 0xFFFFFFFFu || sizeOfImage > 0xFFFFFFFFu)
        throw ToolError("the image would be too large for a 32-bit executable");
    out.resize(raw, 0);
    out.insert(out.end(), section.begin(), section.end());
    out.resize(raw + rawSize, 0);

    // VirtualSize gets the exact tree size while the raw size stays aligned to the file alignment.
    Set32(out, slot + kSectionVirtualSizeField, (uint32_t)section.size());
    Set32(out, slot + kSectionVirtualAddressField, (uint32_t)rva);
    Set32(out, slot + kSectionRawSizeField, (uint32_t)rawSize);
    Set32(out, slot + kSectionRawPointerField, (uint32_t)raw);
    Set32(out, DirectoryField(h, kResourceDirectoryIndex) + kDirectoryRvaField, (uint32_t)rva);
    Set32(out, DirectoryField(h, kResourceDirectoryIndex) + kDirectorySizeField,
          (uint32_t)section.size());
    Set32(out, h.optionalOffset + kImageSizeField, (uint32_t)sizeOfImage);
    // The old resource section's raw bytes leave the count and the new ones join it: 0x3000 +
    // 0x800 - 0x600 gives 0x3200; the result is clamped at zero and at 32 bits.
    uint64_t initialized = (uint64_t)h.sizeOfInitializedData + rawSize;
    initialized -= std::min<uint64_t>(initialized, replacedRawSize);
    Set32(out, h.optionalOffset + kInitializedDataSizeField,
          (uint32_t)std::min<uint64_t>(initialized, 0xFFFFFFFFu));
    return out;
}
