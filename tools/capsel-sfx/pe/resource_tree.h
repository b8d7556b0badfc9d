// A PE resource tree as a flat list of resources, read from a resource
// section's bytes and written back as a new one.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// A type or a name: an id, or a string of UTF-16 units.
struct ResourceKey {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;
    bool operator<(const ResourceKey& o) const; // the order Windows searches in
    bool operator==(const ResourceKey& o) const;
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
};

struct ResourceTree {
    std::vector<Resource> resources;
    // The first resource of that type and id, or null.
    const Resource* Find(uint16_t type, uint16_t id) const;
    // Every resource of that type.
    std::vector<const Resource*> OfType(uint16_t type) const;
    // Drops every resource of that type.
    void Remove(uint16_t type);
};

// Reads the tree that starts `treeOffset` bytes into a section of `size`
// bytes loaded at `sectionRva`. Every offset must stay inside the section,
// the tree has exactly three levels, the data lies in the section too, and no
// type, name and language occur twice; throws ToolError otherwise.
ResourceTree ReadResourceTree(const uint8_t* section, uint32_t size, uint32_t sectionRva,
                              uint32_t treeOffset);

// The bytes of a resource section for `tree` loaded at `sectionRva`:
// directories sorted as the loader searches them, data aligned to 8.
std::vector<uint8_t> WriteResourceTree(const ResourceTree& tree, uint32_t sectionRva);
