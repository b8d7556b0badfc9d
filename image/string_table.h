// The 52 interface texts, addressed by slot. Every text the system shows has
// its one source here, so that the table can be packed into the stub as one
// block later.
#pragma once

enum MessageSlot {
    kMsgIncompleteImage = 0,
    kMsgInsertDisk = 1,
    kMsgInsertLastDisk = 2,
    kMsgUnsafeEntryName = 3, // the system's own slot for hostile names
    kMsgWrongDisk = 4,
    kMsgNoPassword = 5,
    kMsgWrongPassword = 6,
    kMsgNoAutoKeyword = 7,
    kMsgSetup = 8,
    kMsgAutoKeyword = 9,
    kMsgNeedsWin32 = 10,
    kMsgAbortQuestion = 11,
    kMsgEntryPathTooLong = 12, // the system's own slot for over-long destination paths
    kMsgUnzipAborted = 13,
    kMsgFileExists = 16,
    kMsgNoFolder = 17,
    kMsgFilesUnzipped = 21,
    kMsgIntroduction = 22,
    kMsgArchiverMissing = 27,
    kMsgCannotCreate = 28,
    kMsgUnsupportedMethod = 29,
    kMsgBadCrc = 30,
    kMsgInvalidHeader = 31,
    kMsgCannotCreateFolder = 32,
    kMsgUnzipping = 34,
    kMsgWriteError = 35,
    kMsgReadError = 36,
    kMsgSeekError = 37,
    kMsgHelp = 38,
    kMsgDamagedImage = 39,
    kMsgAbout = 43,
    kMsgInvalidDrive = 45,
    kMsgFolderLabel = 48,
    kMsgTempFolder = 49,
    kMsgNameTooLong = 50,
    kMsgThisFile = 51,
    kMessageSlots = 52,
    kMainDialogTemplate = 52, // the slot after the texts holds the main dialog template
};

// The NUL-terminated text of a slot (0 to 51).
const char* StringTableEntry(int slot);

// The texts as stored, in slot order; the packer reads this table.
extern const char* const kStringTableTexts[kMessageSlots];
