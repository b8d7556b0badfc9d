// The start-up of a run as a program other than the stub does it: the stub
// has its own (stub/initialise.cpp) and links none of this.
#include "base/abort.h"
#include "base/format.h"
#include "base/process_state.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/folder_variables.h"
#include "extract/password.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/zone_mark.h"
#include "image/string_table.h"
#include "image/text_block.h"

// A null path forgets any zone read earlier; otherwise the zone is taken from the image at path.
void TakeImageZone(const char* path) {
    if (path)
        ReadImageZone(path);
    else
        ForgetImageZone();
}

// Any abort raised while opening is caught here and gives false; imagePath stays set either way.
// imageFolder is true only when the destination came from the image rather than the caller. With
// neither folder, FindDefaultFolder is the last resort.
bool OpenImageForRun(const char* path, const char* folder, bool* imageFolder) {
    CopyText(imagePath, sizeof imagePath, path);
    *imageFolder = false;
    AbortPoint point;
    PushAbortPoint(point);
    int code = AbortSetJmp(point.resume);
    if (code == 0) {
        imageFile = platform.OpenImage(imagePath);
        if (!imageFile) HeaderCorrupt();
        LoadTextBlockFromDiskOne();
        if (folder)
            CopyText(defaultFolder, sizeof defaultFolder, folder);
        else
            ExpandImageFolder();
        *imageFolder = !folder && defaultFolder[0];
        if (!defaultFolder[0] && !FindDefaultFolder(defaultFolder))
            FatalError(StringTableEntry(kMsgNoFolder));
    }
    DisarmAbortPoint(point);
    return code == 0;
}

void CloseRunImage() {
    if (imageFile) platform.Close(imageFile);
    imageFile = 0;
}

const char* RunFolder() {
    return defaultFolder;
}

void SetRunFolder(const char* folder) {
    CopyText(defaultFolder, sizeof defaultFolder, folder);
}

const char* RunCommand() {
    return runCommand;
}

bool ImageIsProtected() {
    return imageProtected;
}

// One byte of heldPassword is kept for the terminator.
uint32_t LongestPassword() {
    return sizeof heldPassword - 1;
}

// Clears any held password first, so a null password leaves none held.
void UsePassword(const char* password) {
    passwordHeld = false;
    if (password) HoldPassword(password);
}

void ReplaceWithoutAsking(bool replace) {
    overwriteWithoutPrompt = replace;
}

// Returns to a single-file image positioned at disk 1.
void ForgetDiskSet() {
    multiDisk = exeNaming = volumesBeside = false;
    currentDisk = 1;
    volumeLeft = kFileError;
}
