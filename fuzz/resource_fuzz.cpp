// The readers of the resources over arbitrary bytes: the input as a resource
// section (loaded at 0x1000) and, independently, as an .ico file. A tree that
// is read is written again and must read back the same; the icon groups,
// version information and manifests in it go through their readers too.
// Refusals (ToolError) are fine; a crash, a hang or an access outside a
// buffer is not.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "image/pe_resources.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/icon_file.h"
#include "tools/capsel-sfx/pe/manifest_level.h"
#include "tools/capsel-sfx/pe/resource_tree.h"
#include "tools/capsel-sfx/pe/version_info.h"

namespace {

const uint32_t kSectionRva = 0x1000;

void ReadEach(const ResourceTree& tree) {
    for (const Resource& r : tree.resources) {
        try {
            if (r.type.named) continue;
            if (r.type.id == kResourceGroupIcon) ReadIconGroup(r.data);
            if (r.type.id == kResourceVersion) ReadVersionResource(r.data);
            if (r.type.id == kResourceManifest)
                RequestedLevel(std::string(r.data.begin(), r.data.end()));
        } catch (const ToolError&) {
        }
    }
}

bool Same(const ResourceTree& a, const ResourceTree& b) {
    if (a.resources.size() != b.resources.size()) return false;
    for (const Resource& r : a.resources) {
        bool found = false;
        for (const Resource& s : b.resources)
            found = found || (s.type == r.type && s.name == r.name && s.language == r.language &&
                              s.data == r.data);
        if (!found) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        ResourceTree tree = ReadResourceTree(data, (uint32_t)size, kSectionRva, 0);
        ReadEach(tree);
        std::vector<uint8_t> written = WriteResourceTree(tree, kSectionRva);
        ResourceTree again =
            ReadResourceTree(written.data(), (uint32_t)written.size(), kSectionRva, 0);
        if (!Same(tree, again)) __builtin_trap();
    } catch (const ToolError&) {
    }
    try {
        std::vector<IconImage> images = ReadIconFile(std::vector<uint8_t>(data, data + size));
        if (ReadIconGroup(MakeIconGroup(images, 1)).size() != images.size()) __builtin_trap();
    } catch (const ToolError&) {
    }
    return 0;
}
