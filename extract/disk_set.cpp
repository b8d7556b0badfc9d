#include "extract/disk_set.h"

#include "base/abort.h"
#include "base/disk_set_names.h"
#include "base/format.h"
#include "base/process_state.h"
#include "image/string_table.h"
#include "image/text_block.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

bool multiDisk;
bool exeNaming;
bool volumesBeside;
uint16_t currentDisk = 1;
uint32_t volumeLeft = kFileError;

namespace {

VolumeTable volumes; // of a set beside the image, from the text block

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The set's file with this extension: the image's path with its extension
// replaced, or extended when the file name has none (a "." in a folder name
// is not the file's extension).
void SetFilePath(char* path, const char* extension) {
    CopyText(path, sizeof imagePath, imagePath);
    char* end = path + TextLength(path);
    for (char* p = end; p-- > path && *p != '\\' && *p != '/' && *p != ':';)
        if (*p == '.') {
            end = p;
            break;
        }
    CopyText(end, kVolumeExtensionSize, extension);
}

// Disk `wanted` of a set beside the image, opened at its start: the image
// itself for disk 1, whose part of the set ends at the table's volume size,
// else the file named for the disk, which must be a plain file of exactly the
// size the table gives it. A missing or wrong file is asked for again until
// the user gives up (Cancel: AbortFailed). Disk 1 opens at a run's start:
// every other volume is checked then, before anything is written.
void OpenVolume(uint16_t wanted) {
    if (wanted > volumes.count) FatalError(StringTableEntry(kMsgInvalidHeader));
    for (uint16_t n = 2; wanted == 1 && n <= volumes.count; n++) {
        OpenVolume(n);
        platform.Close(imageFile);
        imageFile = 0;
    }
    uint32_t size = wanted == volumes.count ? volumes.lastSize : volumes.volumeSize;
    char path[sizeof imagePath + kVolumeExtensionSize];
    char extension[kVolumeExtensionSize];
    VolumeExtension(extension, wanted);
    if (wanted == 1)
        CopyText(path, sizeof path, imagePath);
    else
        SetFilePath(path, extension);
    for (;;) {
        FindResult found;
        if (wanted == 1 || (platform.FindFirst(path, kAnsiText, &found) &&
                            !(found.attributes & (kAttrFolder | kAttrLink)))) {
            imageFile = platform.OpenImage(path);
            if (imageFile) {
                uint64_t end = platform.Seek(imageFile, 0, kSeekEnd);
                if (end != kSeekError && (wanted == 1 ? end >= size : end == size) &&
                    platform.Seek(imageFile, 0, kSeekSet) == 0) {
                    currentDisk = wanted;
                    volumeLeft = size;
                    return;
                }
                platform.Close(imageFile);
                imageFile = 0;
            }
        }
        // The path leads the text, so that a port can mark it as given.
        FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgMissingVolume), path);
        TextSpan given = {0, TextLength(path)};
        if (ui.ShowMessage(messageBuffer, kBoxRetryCancel | kBoxIconError, kAnsiText, given) !=
            kAnswerRetry)
            RaiseAbort(AbortFailed);
    }
}

} // namespace

int32_t ReadDiskNumber(const char* root) {
    char label[32];
    if (!platform.GetVolumeLabel(root, label, sizeof label)) return -1;
    label[sizeof label - 1] = 0;
    for (uint32_t i = 0; i < kLabelPrefixLength; i++)
        if (label[i] != LabelPrefix()[i]) return -1;
    const char* p = label;
    while (*p && *p != ' ' && *p != '.')
        p++;
    while (*p && !IsDigit(*p))
        p++;
    if (!*p) return -1;
    uint16_t n = 0;
    while (IsDigit(*p))
        n = (uint16_t)(n * 10 + (*p++ - '0'));
    return n;
}

void SwitchDisk(uint16_t wanted, bool exeNames) {
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
    if (volumesBeside) {
        OpenVolume(wanted);
        return;
    }
    // The volume query takes the root with its backslash; messages show "X:".
    char root[4] = {imagePath[0], ':', '\\', 0};
    char drive[3] = {imagePath[0], ':', 0};
    for (;;) {
        int32_t n = ReadDiskNumber(root);
        while (n < 0) {
            FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgWrongDisk),
                       (int)wanted);
            int answer = ui.AskForDisk(wanted, true, messageBuffer);
            if (answer == kAnswerIgnore)
                n = wanted; // the disk in the drive is taken as it is
            else if (answer == kAnswerRetry)
                n = ReadDiskNumber(root);
            else
                RaiseAbort(AbortFailed);
        }
        currentDisk = (uint16_t)n;
        if (currentDisk == wanted) break;
        if (wanted == 0)
            FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgInsertLastDisk),
                       drive);
        else
            FormatText(messageBuffer, sizeof messageBuffer, StringTableEntry(kMsgInsertDisk),
                       (int)wanted, drive);
        if (ui.AskForDisk(wanted, false, messageBuffer) != kAnswerOk) RaiseAbort(AbortFailed);
    }
    char path[sizeof imagePath + 4];
    SetFilePath(path, SetFileExtension(exeNames));
    imageFile = platform.OpenImage(path);
    if (!imageFile) HeaderCorrupt();
}

void NextDisk() {
    SwitchDisk((uint16_t)(currentDisk + 1), exeNaming);
}

void LoadTextBlockFromDiskOne() {
    // The image in hand is disk 1 of a set beside it.
    if (multiDisk && !volumesBeside) SwitchDisk(1, true);
    LoadTextBlock();
    if (volumesBeside && !LoadedVolumeTable(&volumes)) HeaderCorrupt();
}

uint32_t ReadArchive(void* buffer, uint32_t count) {
    if (count > volumeLeft) count = volumeLeft;
    uint32_t got = platform.Read(imageFile, buffer, count);
    if (volumesBeside && got != kFileError) volumeLeft -= got;
    return got;
}

void SkipAcrossDisks(uint64_t count) {
    while (count) {
        uint64_t at = platform.Seek(imageFile, 0, kSeekCurrent);
        uint64_t left = volumeLeft;
        if (!volumesBeside) {
            uint64_t end = platform.Seek(imageFile, 0, kSeekEnd);
            left = at < end ? end - at : 0;
        }
        if (count <= left) {
            platform.Seek(imageFile, (int64_t)(at + count), kSeekSet);
            if (volumesBeside) volumeLeft -= (uint32_t)count;
            return;
        }
        count -= left;
        NextDisk();
    }
}
