// .ico files and icon groups.
//
//   .ico file        ICONDIR: reserved (u16, 0), type (u16, 1), count (u16);
//                    then count ICONDIRENTRYs of 16 bytes: width, height,
//                    colour count, reserved (u8 each), planes, bit count
//                    (u16 each), bytes in the image, its file offset (u32 each)
//   RT_GROUP_ICON    the same 6-byte header, then 14-byte entries: the first
//                    12 bytes as above, then the id of the RT_ICON resource
//                    (u16) where the file has the offset
//   RT_ICON          one image's bytes, as in the file
#include "tools/capsel-sfx/pe/icon_file.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"

#include <string.h>

#include "base/little_endian.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

const uint32_t kIconHeaderSize = 6;
const uint32_t kIconFileEntrySize = 16;
const uint32_t kIconGroupEntrySize = 14;
const uint16_t kIconType = 1;
const uint32_t kBitmapHeaderSize = 40; // BITMAPINFOHEADER
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// More sizes than any icon has; the group resource counts them in 16 bits.
const uint32_t kIconImageLimit = 256;

int32_t LeS32(const uint8_t* p) {
    return (int32_t)Le32(p);
}

void CheckImage(const uint8_t* image, uint32_t size, uint32_t n) {
    std::string which = "image " + std::to_string(n);
    if (size >= sizeof kPngSignature && !memcmp(image, kPngSignature, sizeof kPngSignature)) return;
    if (size < kBitmapHeaderSize || Le32(image) != kBitmapHeaderSize)
        throw ToolError("not a valid icon: " + which + " is neither a bitmap nor a PNG");
    int32_t width = LeS32(image + 4), height = LeS32(image + 8);
    if (width <= 0 || width > 256 || height != 2 * width)
        throw ToolError("not a valid icon: " + which + " is a bitmap of " + std::to_string(width) +
                        " by " + std::to_string(height) +
                        " pixels; an icon's bitmap is twice as high as wide");
}

} // namespace

std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& file) {
    const uint8_t* f = file.data();
    uint64_t size = file.size();
    if (size < kIconHeaderSize || Le16(f) != 0 || Le16(f + 2) != kIconType)
        throw ToolError("not a valid icon: the .ico header is missing");
    uint32_t count = Le16(f + 4);
    if (count == 0) throw ToolError("not a valid icon: it holds no image");
    if (count > kIconImageLimit)
        throw ToolError("not a valid icon: it holds " + std::to_string(count) +
                        " images; the builder takes at most " + std::to_string(kIconImageLimit));
    if (size - kIconHeaderSize < (uint64_t)count * kIconFileEntrySize)
        throw ToolError("not a valid icon: its directory runs past the end of the file");
    std::vector<IconImage> images;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* e = f + kIconHeaderSize + i * kIconFileEntrySize;
        uint32_t length = Le32(e + 8), offset = Le32(e + 12);
        if (length == 0 || offset > size || size - offset < length)
            throw ToolError("not a valid icon: image " + std::to_string(i + 1) +
                            " lies outside the file");
        CheckImage(f + offset, length, i + 1);
        IconImage image;
        image.width = e[0];
        image.height = e[1];
        image.colorCount = e[2];
        image.planes = Le16(e + 4);
        image.bitCount = Le16(e + 6);
        image.data.assign(f + offset, f + offset + length);
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<uint8_t> MakeIconGroup(const std::vector<IconImage>& images, uint16_t firstId) {
    std::vector<uint8_t> group;
    Put16(group, 0);
    Put16(group, kIconType);
    Put16(group, (uint16_t)images.size());
    uint16_t id = firstId;
    for (const IconImage& image : images) {
        group.push_back(image.width);
        group.push_back(image.height);
        group.push_back(image.colorCount);
        group.push_back(0);
        Put16(group, image.planes);
        Put16(group, image.bitCount);
        Put32(group, (uint32_t)image.data.size());
        Put16(group, id++);
    }
    return group;
}

std::vector<IconGroupEntry> ReadIconGroup(const std::vector<uint8_t>& group) {
    const uint8_t* g = group.data();
    if (group.size() < kIconHeaderSize || Le16(g) != 0 || Le16(g + 2) != kIconType)
        throw ToolError("the icon group is damaged");
    uint32_t count = Le16(g + 4);
    if (group.size() - kIconHeaderSize < (uint64_t)count * kIconGroupEntrySize)
        throw ToolError("the icon group is damaged: its entries run past its end");
    std::vector<IconGroupEntry> entries;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* e = g + kIconHeaderSize + i * kIconGroupEntrySize;
        IconGroupEntry entry;
        entry.width = e[0] ? e[0] : 256;
        entry.height = e[1] ? e[1] : 256;
        entry.bitCount = Le16(e + 6);
        entry.size = Le32(e + 8);
        entry.id = Le16(e + 12);
        entries.push_back(entry);
    }
    return entries;
}
