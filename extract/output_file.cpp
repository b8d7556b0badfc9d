#include "extract/output_file.h"

#include "base/abort.h"
#include "base/format.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/zone_mark.h"
#include "image/string_table.h"
#include "platform/platform.h"

bool replacingFile;
char pendingPath[kPathBufferSize];

namespace {

// "~capsel0.tmp" to "~capself.tmp" beside the file it replaces, the first name
// that is free (an 8.3 name, fit for any file system). Created exclusively, so
// that nothing already there, a link least of all, is written through.
FileHandle CreatePendingFile() {
    static const char kPendingName[] = "~capsel0.tmp";
    uint32_t folder = (uint32_t)(FileNamePart(entryPath) - entryPath);
    if (folder + sizeof kPendingName > JoinedPathLimit())
        FatalMessage(kMsgEntryPathTooLong, messagePath);
    CopyText(pendingPath, sizeof pendingPath, entryPath);
    char* name = pendingPath + folder;
    for (unsigned i = 0; i < 16; i++) {
        CopyText(name, sizeof kPendingName, kPendingName);
        name[7] = "0123456789abcdef"[i];
        FileHandle file = platform.CreateNew(pendingPath, entryCoding);
        if (file) return file;
    }
    pendingPath[0] = 0;
    return 0;
}

} // namespace

bool CreateNewOutputFile() {
    outputFile = platform.CreateNew(entryPath, entryCoding);
    return outputFile != 0;
}

void CreateOutputFile() {
    CopyText(messagePath, sizeof messagePath, entryPath);
    if (!outputFile)
        outputFile =
            replacingFile ? CreatePendingFile() : platform.CreateNew(entryPath, entryCoding);
    if (!outputFile) FatalMessage(kMsgCannotCreate, messagePath);
    // The folders were looked at before, maybe entries ago: should one have
    // become a link since, the file is not left where it went.
    const char* made = replacingFile ? pendingPath : entryPath;
    const char* destination = DestinationFolder();
    if (!platform.CreatedInPlace(outputFile, made, destination ? TextLength(destination) : 0,
                                 entryCoding)) {
        platform.Close(outputFile);
        outputFile = 0;
        platform.Delete(made, entryCoding);
        pendingPath[0] = 0;
        char* name = FileNamePart(messagePath);
        if (name > messagePath) name[-1] = 0; // the folder is named
        FatalMessage(kMsgLinkedFolder, messagePath);
    }
    // A new file is marked at once, under the name just created: should the
    // entry fail, what stays of it is marked too.
    if (!replacingFile) MarkWithImageZone(entryPath, entryCoding);
}

void PlaceOutputFile() {
    if (!pendingPath[0]) return;
    if (!platform.Replace(pendingPath, entryPath, entryCoding)) {
        DiscardPendingFile();
        FatalMessage(kMsgCannotCreate, messagePath);
    }
    pendingPath[0] = 0;
    // Marked in its place, not as the pending file: a rename carries streams
    // on NTFS, but where streams are files of their own (Wine keeps
    // "NAME:Zone.Identifier" beside the file) the mark would stay behind
    // under the pending name.
    MarkWithImageZone(entryPath, entryCoding);
}

void DiscardPendingFile() {
    if (!pendingPath[0]) return;
    // Should it stay, the old file is whole all the same; nothing more to do.
    platform.Delete(pendingPath, entryCoding);
    pendingPath[0] = 0;
}
