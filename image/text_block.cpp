/*
 * Reads the text block between textBlockOffset and zipStart into static storage. It accepts the
 * block only if SplitTextBlock finds five terminated strings within their limits. It keeps each
 * string's offset so TextBlockText and LoadedVolumeTable can reread the block later. The folder,
 * the run command and the caption are also copied into the shared buffers that the switches and
 * dialog may change.
 */
#include "image/text_block.h"

#include "base/abort.h"
#include "base/disk_set_names.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "base/process_state.h"
#include "image/sfx_config.h"
#include "platform/platform.h"

namespace {

// The block as read, in zero-filled storage, and where its strings begin. Its
// last byte is never read into: every string ends within it.
char keptBlock[kTextBlockMax + 1];
// Offsets of the five strings in keptBlock. With no block loaded they are all zero, so every
// string points at keptBlock[0], which is set to NUL and gives "". The block's cap of
// kTextBlockMax bytes keeps each offset within 16 bits.
uint16_t stringAt[5];
uint32_t keptLength;

} // namespace

bool SplitTextBlock(const char* block, uint32_t length, const char* strings[5]) {
    uint32_t at = 0;
    for (int i = 0; i < 5; i++) {
        uint32_t start = at;
        while (at < length && block[at])
            at++;
        if (at == length) return false; // no terminator within the block
        // A limit of 0 means none; otherwise the folder, for example, fails at 261 characters.
        if (kTextLimits[i] && at - start > kTextLimits[i]) return false;
        strings[i] = block + start;
        at++;
    }
    return true;
}

void LoadTextBlock() {
    // Cleared first, so a run without a text block keeps no strings from an earlier load.
    for (uint16_t& at : stringAt)
        at = 0;
    keptBlock[0] = 0;
    keptLength = 0;
    if (sfxConfig.textBlockOffset == 0) return;
    uint32_t length = sfxConfig.zipStart - sfxConfig.textBlockOffset;
    // The subtraction above wraps when zipStart precedes textBlockOffset; the first comparison
    // catches that case.
    if (sfxConfig.zipStart < sfxConfig.textBlockOffset || length > kTextBlockMax) HeaderCorrupt();
    if (platform.Seek(imageFile, sfxConfig.textBlockOffset, kSeekSet) != sfxConfig.textBlockOffset)
        HeaderCorrupt();
    char* block = keptBlock;
    if (platform.Read(imageFile, block, length) != length) HeaderCorrupt();
    const char* strings[5];
    if (!SplitTextBlock(block, length, strings)) HeaderCorrupt();
    keptLength = length;
    for (int i = 0; i < 5; i++)
        stringAt[i] = (uint16_t)(strings[i] - block);
    CopyText(defaultFolder, sizeof defaultFolder, strings[kTextFolder]);
    if (sfxConfig.flags & RunAfterExtract)
        CopyText(runCommand, sizeof runCommand, strings[kTextRunCommand]);
    if (sfxConfig.flags & CaptionInTextBlock)
        CopyText(caption, sizeof caption, strings[kTextCaption]);
}

const char* TextBlockText(TextBlockString which) {
    return keptBlock + stringAt[which];
}

bool ReadVolumeTable(const char* block, uint32_t length, uint32_t zipStart, VolumeTable* table) {
    const char* strings[5];
    if (!SplitTextBlock(block, length, strings)) return false;
    // Just past the fifth terminator. The bytes from there to the end must be exactly the 10-byte
    // table: a 100-byte block whose info terminator stands at 89 has its table at 90 to 99.
    uint32_t at = (uint32_t)(strings[kTextInfo] - block) + TextLength(strings[kTextInfo]) + 1;
    if (length - at != kVolumeTableSize) return false;
    const uint8_t* t = (const uint8_t*)block + at;
    table->count = Le16(t);
    table->volumeSize = Le32(t + 2);
    table->lastSize = Le32(t + 6);
    return table->count >= 2 && table->count <= kMaxDisks && table->volumeSize > zipStart &&
           table->lastSize != 0 && table->lastSize <= table->volumeSize;
}

bool LoadedVolumeTable(VolumeTable* table) {
    // Before any block is loaded keptLength is 0, so the split fails and the result is false.
    return ReadVolumeTable(keptBlock, keptLength, sfxConfig.zipStart, table);
}
