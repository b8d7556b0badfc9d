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
uint16_t currentDisk = 1;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The set's file for this naming: the image's path with its extension
// replaced, or extended when the file name has none (a "." in a folder name
// is not the file's extension).
void SetFilePath(char* path, bool exeNames) {
    CopyText(path, sizeof imagePath, imagePath);
    char* end = path + TextLength(path);
    for (char* p = end; p-- > path && *p != '\\' && *p != '/' && *p != ':';)
        if (*p == '.') {
            end = p;
            break;
        }
    CopyText(end, 5, SetFileExtension(exeNames));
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
    SetFilePath(path, exeNames);
    imageFile = platform.OpenImage(path);
    if (!imageFile) HeaderCorrupt();
}

void NextDisk() {
    SwitchDisk((uint16_t)(currentDisk + 1), exeNaming);
}

void LoadTextBlockFromDiskOne() {
    if (multiDisk) SwitchDisk(1, true);
    LoadTextBlock();
}

void SkipAcrossDisks(uint64_t count) {
    while (count) {
        uint64_t at = platform.Seek(imageFile, 0, kSeekCurrent);
        uint64_t end = platform.Seek(imageFile, 0, kSeekEnd);
        uint64_t left = at < end ? end - at : 0;
        if (count <= left) {
            platform.Seek(imageFile, (int64_t)(at + count), kSeekSet);
            return;
        }
        count -= left;
        NextDisk();
    }
}
