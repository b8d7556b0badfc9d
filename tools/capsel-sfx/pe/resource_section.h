// The stub's resource section as the builder rebuilds it: the stub's own
// resources with the icon, manifest and version information the options ask
// for, in a section that becomes the stub's last.
#pragma once
#include <stdint.h>

#include <vector>

#include "tools/capsel-sfx/pe/icon_file.h"
#include "tools/capsel-sfx/pe/pe_image.h"
#include "tools/capsel-sfx/pe/resource_tree.h"
#include "tools/capsel-sfx/pe/version_info.h"

struct ResourceChoices {
    std::vector<IconImage> icon; // empty: the stub's own icon stays
    VersionInfo version;
    bool elevate = false; // the manifest asks for administrator rights
};

// The resource tree of a PE file whose first bytes `file` holds (headers
// read into `headers`); empty when it has no resource directory. Throws
// ToolError when the directory or the tree is damaged or lies beyond `file`.
ResourceTree ReadResources(const std::vector<uint8_t>& file, const PeHeaders& headers);

// The stub with its resource tree rebuilt by `choices` (RT_VERSION 1 written
// from scratch, RT_ICON 1..n and RT_GROUP_ICON 1 from the icon when given,
// RT_MANIFEST 1 elevated on request) in a section after every other: a
// relocation section that followed the stub's resource section moves down to
// where that one began. Code and data stay where they were linked. Throws
// ToolError when the stub's layout does not allow that.
std::vector<uint8_t> RebuildResources(const std::vector<uint8_t>& stub, const PeHeaders& headers,
                                      const ResourceChoices& choices);

// The name and characteristics of a resource section the builder appends to
// a stub without one: initialised data, readable.
extern const char kResourceSectionName[];
const uint32_t kResourceSectionCharacteristics = 0x40000040;
