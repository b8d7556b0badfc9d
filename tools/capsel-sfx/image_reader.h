// Reading a self-extractor image on the host: its configuration record, text
// block and integrity, as the stub would see them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/sfx_config.h"

struct ImageInfo {
    std::vector<uint8_t> bytes; // the whole image file
    int32_t markerOffset = -1;  // file offset of the record; -1 when none was found
    SfxConfig config{};
    bool hasTextBlock = false;
    bool textBlockOk = false; // readable, five terminators, strings within their limits
    std::string strings[5];
    bool stubCrcOk = false;    // true also when stubCrc is 0 (check off)
    bool endRecordOk = false;  // true also when endRecordOffset is 0 (check off)
    bool entryPointOk = false; // the NT header names config.entryPoint
    // Complete: marked complete and every check above passes.
    bool Complete() const;
};

// Reads the image at path; false with a message when it cannot be read at all
// or holds no configuration record.
bool ReadImageInfo(const std::string& path, ImageInfo* info, std::string* error);
