#include "image/text_block.h"

#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "image/sfx_config.h"
#include "platform/platform.h"

bool SplitTextBlock(const char* block, uint32_t length, const char* strings[5]) {
    uint32_t at = 0;
    for (int i = 0; i < 5; i++) {
        uint32_t start = at;
        while (at < length && block[at])
            at++;
        if (at == length) return false; // no terminator within the block
        if (kTextLimits[i] && at - start > kTextLimits[i]) return false;
        strings[i] = block + start;
        at++;
    }
    return true;
}

void LoadTextBlock() {
    if (sfxConfig.textBlockOffset == 0) return;
    uint32_t length = sfxConfig.zipStart - sfxConfig.textBlockOffset;
    if (sfxConfig.zipStart < sfxConfig.textBlockOffset || length > kTextBlockMax) HeaderCorrupt();
    if (platform.Seek(imageFile, (int32_t)sfxConfig.textBlockOffset, kSeekSet) !=
        sfxConfig.textBlockOffset)
        HeaderCorrupt();
    char block[kTextBlockMax];
    if (platform.Read(imageFile, block, length) != length) HeaderCorrupt();
    const char* strings[5];
    if (!SplitTextBlock(block, length, strings)) HeaderCorrupt();
    CopyText(defaultFolder, sizeof defaultFolder, strings[0]);
    if (sfxConfig.flags & RunAfterExtract) CopyText(runCommand, sizeof runCommand, strings[1]);
    hasIntroMessage = strings[2][0] != 0;
    if (hasIntroMessage) CopyText(introMessage, sizeof introMessage, strings[2]);
    if (sfxConfig.flags & CaptionInTextBlock) CopyText(caption, sizeof caption, strings[3]);
    CopyText(infoText, sizeof infoText, strings[4]);
}
