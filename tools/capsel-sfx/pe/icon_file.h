// Icons: the images of a .ico file, and the group resource that lists them in
// an executable.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// One image of an icon with the facts its directory entry gives.
struct IconImage {
    uint8_t width = 0; // 0 stands for 256
    uint8_t height = 0;
    uint8_t colorCount = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> data; // a BITMAPINFOHEADER and its bits, or a PNG
};

// The largest .ico file the builder takes.
const uint64_t kIconFileLimit = 4u << 20;

// The images of a .ico file: header reserved 0, type 1, at least one image;
// every image inside the file and either a PNG or a bitmap whose header gives
// a height twice its width (the colour and mask halves). Throws ToolError
// naming what is wrong.
std::vector<IconImage> ReadIconFile(const std::vector<uint8_t>& file);

// The RT_GROUP_ICON resource for `images`, the first numbered `firstId` and
// the others after it.
std::vector<uint8_t> MakeIconGroup(const std::vector<IconImage>& images, uint16_t firstId);

// An entry of an RT_GROUP_ICON resource.
struct IconGroupEntry {
    unsigned width = 0; // in pixels
    unsigned height = 0;
    uint16_t bitCount = 0;
    uint32_t size = 0;
    uint16_t id = 0; // the RT_ICON resource
};

// Reads an RT_GROUP_ICON resource; throws ToolError when it is damaged.
std::vector<IconGroupEntry> ReadIconGroup(const std::vector<uint8_t>& group);
