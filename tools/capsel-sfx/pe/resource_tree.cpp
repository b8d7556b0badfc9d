// Reading and writing resource trees (record layouts in image/pe_resources.h).
//
// The reader trusts no byte: the walk goes exactly three levels down, so a
// directory that points back at an ancestor is refused when it is met where a
// data entry belongs; and since distinct entries take 8 bytes each and
// distinct data can not overlap, a tree whose entries or data add up to more
// than the section holds shares them, which the linkers never do, and is
// refused before the sharing could multiply the work.
//
// The writer lays out all directories first (breadth-first), then the data
// entries, then the name strings, then the data, each block aligned to 8.
#include "tools/capsel-sfx/pe/resource_tree.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "base/little_endian.h"
#include "image/pe_resources.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"
#include "tools/capsel-sfx/host/tool_error.h"

bool ResourceKey::operator<(const ResourceKey& o) const {
    // Named keys sort before numbered ones, names by their UTF-16 code units and ids by value:
    // "ICON" before id 3, id 3 before id 14; the writer's maps rely on this order.
    if (named != o.named) return named; // named entries first
    return named ? name < o.name : id < o.id;
}

bool ResourceKey::operator==(const ResourceKey& o) const {
    return named == o.named && (named ? name == o.name : id == o.id);
}

const Resource* ResourceTree::Find(uint16_t type, uint16_t id) const {
    // Matches only a numbered type and a numbered name, and returns the first language found.
    for (const Resource& r : resources)
        if (!r.type.named && r.type.id == type && !r.name.named && r.name.id == id) return &r;
    return nullptr;
}

std::vector<const Resource*> ResourceTree::OfType(uint16_t type) const {
    std::vector<const Resource*> found;
    for (const Resource& r : resources)
        if (!r.type.named && r.type.id == type) found.push_back(&r);
    return found;
}

void ResourceTree::Remove(uint16_t type) {
    // Only resources with a numbered type equal to `type` go; named types stay.
    resources.erase(
        std::remove_if(resources.begin(), resources.end(),
                       [type](const Resource& r) { return !r.type.named && r.type.id == type; }),
        resources.end());
}

namespace {

// entriesSeen and dataSeen run over the whole walk, so the sharing checks compare totals against
// the section size.
struct Reader {
    const uint8_t* section;
    uint32_t size;
    uint32_t sectionRva;
    uint64_t entriesSeen = 0;
    uint64_t dataSeen = 0;
    ResourceTree tree;

    void Need(uint32_t offset, uint32_t count, const char* what) {
        // Written as a subtraction so offset + count cannot wrap: with size 0x100, offset 0xF0 and
        // count 0x20, the 0x10 bytes remaining are too few.
        if (offset > size || size - offset < count)
            throw ToolError(std::string("the resource tree is damaged: ") + what +
                            " lies outside the resource section");
    }

    ResourceKey Key(uint32_t field, bool named) {
        ResourceKey key;
        // The high bit marks a name, and it must agree with the entry's place, named entries
        // coming first; a name is a 16-bit length and that many UTF-16 units at an offset from the
        // section's start.
        key.named = (field & kResourceHighBit) != 0;
        if (key.named != named)
            throw ToolError("the resource tree is damaged: its named and numbered entries are "
                            "mixed up");
        if (!named) {
            if (field > 0xFFFF)
                throw ToolError("the resource tree is damaged: an id is out of range");
            key.id = (uint16_t)field;
            return key;
        }
        uint32_t at = field & ~kResourceHighBit;
        Need(at, 2, "a name");
        uint16_t length = Le16(section + at);
        Need(at + 2, 2u * length, "a name");
        for (uint32_t i = 0; i < length; i++)
            key.name += (char16_t)Le16(section + at + 2 + 2 * i);
        return key;
    }

    // Walks the directory at `offset`, `level` deep (0: types); `path` holds
    // the keys above it.
    void Directory(uint32_t offset, uint32_t level, Resource& path) {
        Need(offset, kResourceDirectorySize, "a directory");
        uint32_t named = Le16(section + offset + kResourceNamedCountField);
        // Two 16-bit counts give at most 131070 entries, so count * kResourceEntrySize cannot
        // overflow 32 bits.
        uint32_t count = named + Le16(section + offset + kResourceIdCountField);
        Need(offset + kResourceDirectorySize, count * kResourceEntrySize,
             "a directory's entry list");
        entriesSeen += count;
        // A section of 0x1000 bytes holds at most 512 distinct entries, so a walk that meets more
        // has visited some twice.
        if (entriesSeen * kResourceEntrySize > size)
            throw ToolError("the resource tree is damaged: its directories share entries");
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* e = section + offset + kResourceDirectorySize + i * kResourceEntrySize;
            ResourceKey key = Key(Le32(e), i < named);
            uint32_t target = Le32(e + 4);
            bool subdirectory = (target & kResourceHighBit) != 0;
            // Levels 0 and 1 must point to subdirectories and level 2 to data entries; a pointer
            // back at an ancestor makes it be walked at level 2, where its subdirectory entries
            // are refused.
            if (subdirectory != (level + 1 < kResourceLevels))
                throw ToolError("the resource tree is damaged: it is not three levels deep");
            // `path` is shared by the whole walk: each level overwrites its own key before
            // descending, so siblings never see stale keys.
            if (level == 0) path.type = key;
            if (level == 1) path.name = key;
            if (subdirectory) {
                Directory(target & ~kResourceHighBit, level + 1, path);
                continue;
            }
            if (key.named) throw ToolError("the resource tree is damaged: a language is named");
            path.language = key.id;
            Data(target, path);
        }
    }

    void Data(uint32_t offset, Resource& path) {
        Need(offset, kResourceDataEntrySize, "a data entry");
        const uint8_t* d = section + offset;
        uint32_t rva = Le32(d), length = Le32(d + 4);
        // Translates the data's RVA into an offset in the section, each comparison arranged so
        // nothing wraps.
        if (rva < sectionRva || rva - sectionRva > size || size - (rva - sectionRva) < length)
            throw ToolError("the resource tree is damaged: a resource's data lies outside the "
                            "resource section");
        dataSeen += length;
        // Distinct data can not overlap, so lengths summing past the section size mean shared
        // bytes.
        if (dataSeen > size)
            throw ToolError("the resource tree is damaged: its resources share data");
        for (const Resource& r : tree.resources)
            if (r.type == path.type && r.name == path.name && r.language == path.language)
                throw ToolError("the resource tree is damaged: a resource occurs twice");
        Resource r = path;
        r.codePage = Le32(d + 8);
        const uint8_t* bytes = section + (rva - sectionRva);
        r.data.assign(bytes, bytes + length);
        tree.resources.push_back(std::move(r));
    }
};

size_t Align8(size_t v) {
    // Rounds up to 8: 13 gives 16, 16 stays.
    return (v + 7) & ~(size_t)7;
}

using Languages = std::map<uint16_t, const Resource*>;
using Names = std::map<ResourceKey, Languages>;
using Types = std::map<ResourceKey, Names>;

uint32_t DirectoryBytes(size_t entries) {
    // A directory header plus one entry per child.
    return kResourceDirectorySize + (uint32_t)entries * kResourceEntrySize;
}

} // namespace

ResourceTree ReadResourceTree(const uint8_t* section, uint32_t size, uint32_t sectionRva,
                              uint32_t treeOffset) {
    Reader reader{section, size, sectionRva};
    Resource path;
    // The walk starts at the type directory, `treeOffset` bytes into the section.
    reader.Directory(treeOffset, 0, path);
    return std::move(reader.tree);
}

std::vector<uint8_t> WriteResourceTree(const ResourceTree& tree, uint32_t sectionRva) {
    Types types;
    // The maps sort each level by key, named first, as the directories list them; resources with
    // the same type, name and language keep only the later one.
    for (const Resource& r : tree.resources)
        types[r.type][r.name][r.language] = &r;

    // Sizes first: the directories, the data entries, the names, the data.
    size_t directories = DirectoryBytes(types.size());
    size_t resources = 0, names = 0;
    // A name takes its 16-bit length plus two bytes per unit, so "ICON" takes 10; ids take none.
    auto nameBytes = [](const ResourceKey& k) { return k.named ? 2 + 2 * k.name.size() : 0; };
    for (const auto& [type, byName] : types) {
        directories += DirectoryBytes(byName.size());
        names += nameBytes(type);
        for (const auto& [name, byLanguage] : byName) {
            directories += DirectoryBytes(byLanguage.size());
            names += nameBytes(name);
            resources += byLanguage.size();
        }
    }
    // Directory sizes are multiples of 8, so the data entries start aligned.
    size_t dataEntries = directories;
    size_t nameAt = dataEntries + resources * kResourceDataEntrySize;
    // Names end at any even offset, so the data is realigned to 8.
    size_t dataAt = Align8(nameAt + names);
    size_t total = dataAt;
    // Each resource's data is padded to 8: from 0x100, 5 bytes then 16 bytes end at 0x108 and
    // 0x118.
    for (const Resource& r : tree.resources)
        total = Align8(total + r.data.size());
    // Keeps sectionRva + total below 2^31, so each RVA written fits.
    if (total > 0x7FFFFFFFu - sectionRva) throw ToolError("the resources are too large");
    std::vector<uint8_t> out(total, 0);

    size_t nextDirectory = 0;
    // Reserves the next directory and writes its counts; its other header fields stay zero.
    auto directory = [&](size_t named, size_t count) {
        size_t at = nextDirectory;
        Set16(out, at + kResourceNamedCountField, (uint16_t)named);
        Set16(out, at + kResourceIdCountField, (uint16_t)(count - named));
        nextDirectory += DirectoryBytes(count);
        return at;
    };
    // Numbered keys are stored as the id; a name is written at the next free name offset, which is
    // returned with the high bit set.
    auto keyField = [&](const ResourceKey& k) -> uint32_t {
        if (!k.named) return k.id;
        size_t at = nameAt;
        Set16(out, at, (uint16_t)k.name.size());
        for (size_t i = 0; i < k.name.size(); i++)
            Set16(out, at + 2 + 2 * i, (uint16_t)k.name[i]);
        nameAt += 2 + 2 * k.name.size();
        return (uint32_t)at | kResourceHighBit;
    };
    auto namedCount = [](const auto& map) {
        size_t n = 0;
        for (const auto& item : map)
            n += item.first.named;
        return n;
    };
    // Breadth-first: each level's directories after the one above.
    size_t root = directory(namedCount(types), types.size());
    std::vector<size_t> typeDirs, nameDirs;
    size_t i = 0;
    for (const auto& [type, byName] : types) {
        size_t at = directory(namedCount(byName), byName.size());
        typeDirs.push_back(at);
        size_t e = root + kResourceDirectorySize + kResourceEntrySize * i++;
        Set32(out, e, keyField(type));
        Set32(out, e + 4, (uint32_t)at | kResourceHighBit);
    }
    i = 0;
    // Name-level directories come after all the type-level ones; nameDirs records them in
    // type-then-name order, the order the language loop consumes them in.
    for (const auto& [type, byName] : types) {
        size_t j = 0;
        for (const auto& [name, byLanguage] : byName) {
            size_t at = directory(0, byLanguage.size());
            nameDirs.push_back(at);
            size_t e = typeDirs[i] + kResourceDirectorySize + kResourceEntrySize * j++;
            Set32(out, e, keyField(name));
            Set32(out, e + 4, (uint32_t)at | kResourceHighBit);
        }
        i++;
    }
    size_t nextEntry = dataEntries, nextData = dataAt, dir = 0;
    for (const auto& [type, byName] : types)
        for (const auto& [name, byLanguage] : byName) {
            size_t k = 0;
            for (const auto& [language, r] : byLanguage) {
                size_t e = nameDirs[dir] + kResourceDirectorySize + kResourceEntrySize * k++;
                Set32(out, e, language);
                // A clear high bit marks the target as a data entry, not a directory.
                Set32(out, e + 4, (uint32_t)nextEntry);
                // The data entry holds the data's RVA, its size and code page; its remaining bytes
                // stay zero.
                Set32(out, nextEntry, sectionRva + (uint32_t)nextData);
                Set32(out, nextEntry + 4, (uint32_t)r->data.size());
                Set32(out, nextEntry + 8, r->codePage);
                if (!r->data.empty()) memcpy(out.data() + nextData, r->data.data(), r->data.size());
                nextEntry += kResourceDataEntrySize;
                // Data goes in map order, each block padded to 8 as the size loop assumed.
                nextData = Align8(nextData + r->data.size());
            }
            dir++;
        }
    return out;
}
