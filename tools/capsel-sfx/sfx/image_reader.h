// Reading a self-extractor image on the host: its configuration record, text
// block and integrity, as the stub would see them. Only the start of the image
// (the stub and its text block, which the stub CRC covers) is held in memory.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/sfx_config.h"
#include "image/text_block.h"

// The most of an image's start that is read to find the record and check the
// stub CRC: far more than any stub with its text block.
const uint32_t kImageHeadLimit = (16u << 20) + 0x10000;

struct ImageInfo {
    uint64_t fileSize = 0;
    std::vector<uint8_t> head; // the image's first bytes, up to kImageHeadLimit
    int32_t markerOffset = -1; // file offset of the record; -1 when none was found
    SfxConfig config{};
    bool hasTextBlock = false;
    bool textBlockOk = false; // readable, five terminators, strings within their limits
    std::string strings[5];
    // A set beside the image (VolumesBesideImage): the text block's table.
    bool hasVolumeTable = false;
    VolumeTable volumes{};
    bool stubCrcOk = false;    // true also when stubCrc is 0 (check off)
    bool endRecordOk = false;  // true also when endRecordOffset is 0 (check off)
    bool entryPointOk = false; // the NT header names config.entryPoint
    // A code signature: the certificate table that the NT header's security
    // directory names, which signing appends after the archive.
    bool signedImage = false; // the security directory names a table
    uint32_t certificateOffset = 0;
    uint32_t certificateSize = 0;
    std::string signatureProblem; // empty when the table lies after the archive, at the end
    // Where the archive's bytes end at the latest: the certificate table, or
    // the end of the file.
    uint64_t ArchiveLimit() const;
    // A set whose disks are files beside the image, as the stub takes it.
    bool VolumesBeside() const;
    // Complete: marked complete and every check above passes.
    bool Complete() const;
};

// The box the stub shows for an image that is not complete (Complete false).
const char* StubRefusalText(const ImageInfo& info);

// Reads the image at path; false with a message ("PATH: reason") when it
// cannot be read at all or holds no configuration record.
bool ReadImageInfo(const std::string& path, ImageInfo* info, std::string* error);
