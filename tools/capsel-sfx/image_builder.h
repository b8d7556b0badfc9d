// Making a self-extractor image from the stub and a Zip archive.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "image/sfx_config.h"

struct BuildOptions {
    std::string folder;  // default destination folder
    std::string intro;   // message shown before the dialog; empty: none
    std::string caption; // caption for the intro box and, on request, the dialog
    std::string info;    // text shown by the "-info" switch
    bool captionGiven = false;
    bool overwrite = false;     // OverwriteWithoutPrompt
    bool autoUnzip = false;     // AutoUnzip
    bool captionTitle = false;  // CaptionAsWindowTitle
    bool introYesNo = false;    // IntroAsksToContinue
    bool introOkCancel = false; // IntroAsksToContinue | IntroOkCancel
    bool crcSkipsPeHeaders = true;
    // The largest image the stub can address with its 32-bit offsets. Tests
    // lower it to reach the refusal without gigabytes of data.
    uint64_t sizeLimit = 0xFFFFFFFFu;
};

struct BuiltImage {
    std::vector<uint8_t> bytes;
    SfxConfig config{};
    uint32_t recordOffset = 0;
    std::vector<std::string> warnings; // things the stub will not be able to do
};

// The name and characteristics of the section that holds the text block and
// the archive: initialised data, readable.
extern const char kPayloadSectionName[];
const uint32_t kPayloadSectionCharacteristics = 0x40000040;

// The five-string text block for these options; throws ToolError when a
// string or the block is over its limit.
std::vector<uint8_t> MakeTextBlock(const BuildOptions& options);

// Builds the image. Throws ToolError with a message for the user when the
// stub, the archive or the options cannot make a working image.
BuiltImage BuildImage(const std::vector<uint8_t>& stub, const std::vector<uint8_t>& zip,
                      const BuildOptions& options);
