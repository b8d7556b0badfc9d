// The string table: the 52 interface texts, addressed by slot, and the main
// dialog template in slot 52, inflated once at start-up from the packed
// resources into one block that lives until the process ends. The texts'
// source is image/interface_resources.h.
#pragma once
#include <stdint.h>

#include "image/packed_resources.h"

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
    kMsgInvalidUtf8Name = 14, // the system's own slot for names marked UTF-8 that are not
    kMsgFileExists = 16,
    kMsgNoFolder = 17,
    kMsgFilesUnzipped = 21,
    kMsgIntroduction = 22,
    kMsgMissingVolume = 25,      // our own slot: a volume of a set beside the image
    kMsgProgramNotUnzipped = 26, // our own slot: the program's file is one the run kept
    kMsgArchiverMissing = 27,
    kMsgCannotCreate = 28,
    kMsgUnsupportedMethod = 29,
    kMsgBadCrc = 30,
    kMsgInvalidHeader = 31,
    kMsgCannotCreateFolder = 32,
    kMsgFolderVariable = 33, // our own slot: a folder whose variables cannot be expanded
    kMsgUnzipping = 34,
    kMsgWriteError = 35,
    kMsgReadError = 36,
    kMsgSeekError = 37,
    kMsgHelp = 38,
    kMsgDamagedImage = 39,
    kMsgPasswordMayBeWrong = 40,   // our own line after message 30 for an encrypted entry
    kMsgLinkedFolder = 41,         // our own slot for a link on the way into the destination
    kMsgUnicodeNameDisagrees = 42, // our own slot for Unicode path fields that drop the
                                   // name or change a file into a folder
    kMsgAbout = 43,
    kMsgCannotStart = 44, // our own slot: the program to run after a run
    kMsgInvalidDrive = 45,
    kMsgUnsafeProgram = 46, // our own slot: a program name that fails the name checks
    kMsgNoTempFolder = 47,  // our own slot: the fresh folder of TempFolder cannot be made
    kMsgFolderLabel = 48,
    kMsgTempFolder = 49,
    kMsgNameTooLong = 50,
    kMsgThisFile = 51,
    kMessageSlots = 52,
    kMainDialogTemplate = 52, // the slot after the texts holds the main dialog template
};

// Inflates the main stream into a new zero-filled block and keeps it as the
// string table. The block cannot be had, or the stream ran into the guard
// bytes at its end: HeaderCorrupt. Only the text area is converted from the
// OEM to the ANSI code page; the template behind it stays as it is.
void LoadPackedResources();
// The same from other packed data, which must outlive the table; tests feed
// damaged streams through it.
void LoadPackedResourcesFrom(const PackedResources& packed);
// Releases the string table at shutdown.
void ReleasePackedResources();

// The NUL-terminated text of a slot (0 to 51), or the main dialog template
// (slot 52). There is no range check.
const char* StringTableEntry(int slot);

// Inflates the password dialog template into a new zero-filled block of
// kPasswordTemplateBlockSize bytes, which the caller releases with
// platform.Free. No memory: FatalError.
uint8_t* UnpackPasswordTemplate();
// The same from other packed data.
uint8_t* UnpackPasswordTemplateFrom(const PackedResources& packed);
