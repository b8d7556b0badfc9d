/*
 * Tells whether an image was built from a given stub by comparing their PE headers and sections.
 * Both must parse, both must hold a record FindMarker finds, and their entry points must match.
 * Each stub section other than .rsrc needs a same-named image section of equal raw size and equal
 * bytes, except the SfxConfig record, which must sit at the same offset inside its section.
 */
#include "tools/capsel-sfx/sfx/built_from_stub.h"

#include <string.h>

#include "image/sfx_config.h"
#include "image/stub_crc.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/pe/pe_image.h"

bool BuiltFromStub(const std::vector<uint8_t>& head, uint64_t imageSize,
                   const std::vector<uint8_t>& stub) {
    PeHeaders image, own;
    try {
        image = ReadPeHeaders(head, imageSize);
        own = ReadPeHeaders(stub);
    } catch (const ToolError&) {
        // Headers that do not parse mean no match rather than an error.
        return false;
    }
    int32_t ownRecord = FindMarker(stub.data(), (uint32_t)stub.size());
    int32_t imageRecord = FindMarker(head.data(), (uint32_t)head.size());
    if (ownRecord < 0 || imageRecord < 0 || image.entryPoint != own.entryPoint) return false;
    for (const PeSection& s : own.sections) {
        if (s.name == ".rsrc") continue;
        const PeSection* match = nullptr;
        for (const PeSection& t : image.sections)
            if (t.name == s.name) match = &t;
        // Sections after the resources move up when the builder puts the
        // rebuilt resources last: only their bytes are compared.
        if (!match || match->rawSize != s.rawSize ||
            (uint64_t)match->rawPointer + s.rawSize > head.size())
            return false;
        const uint8_t* a = stub.data() + s.rawPointer;
        const uint8_t* b = head.data() + match->rawPointer;
        // The record lies at the same place in the section, its bytes aside.
        uint32_t recordAt = (uint32_t)ownRecord - s.rawPointer;
        bool holdsRecord = (uint32_t)ownRecord >= s.rawPointer && recordAt < s.rawSize;
        if (holdsRecord) {
            uint32_t after = recordAt + (uint32_t)sizeof(SfxConfig);
            if ((uint32_t)imageRecord != match->rawPointer + recordAt || after > s.rawSize ||
                memcmp(a, b, recordAt) != 0 || memcmp(a + after, b + after, s.rawSize - after) != 0)
                return false;
        } else if (memcmp(a, b, s.rawSize) != 0) {
            return false;
        }
    }
    return true;
}
