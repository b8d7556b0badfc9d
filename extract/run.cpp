#include "extract/run.h"

#include <string.h>

#include "base/abort.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "extract/decode.h"
#include "extract/disk_set.h"
#include "extract/duplicate_entry.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/output_file.h"
#include "extract/password.h"
#include "extract/paths.h"
#include "extract/run_program.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "image/zip_records.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

LocalEntry localEntry;
bool entryEncrypted;
bool entryHasDescriptor;
bool entryZip64;
bool entryRead;
bool imageProtected;
bool extracting;
uint32_t filesUnzipped;
bool overwriteWithoutPrompt;
char entryPath[kPathBufferSize];
char messagePath[kPathBufferSize];

namespace {

bool ReadExact(void* buffer, uint32_t count) {
    return ReadArchive(buffer, count) == count;
}

// Reads a record's fixed part; a short read is an error `code` in one file,
// and in a set the record is read again whole from the next disk's start,
// where a short read is error `code` - 1.
void ReadRecord(void* buffer, uint32_t count, int code) {
    if (ReadExact(buffer, count)) return;
    if (!multiDisk) ReadError(code);
    NextDisk();
    if (!ReadExact(buffer, count)) ReadError(code - 1);
}

bool Matches(const uint8_t* bytes, const char* signature) {
    return memcmp(bytes, signature, kSignatureSize) == 0;
}

// The Zip64 end record in front of the locator: passed over by the size it
// gives, which covers at least its fixed fields.
void SkipZip64EndRecord() {
    uint8_t rest[8];
    if (!ReadExact(rest, sizeof rest)) ReadError(7);
    if (Le64(rest) < kZip64EndRestLeast) FatalError(StringTableEntry(kMsgInvalidHeader));
    SkipForward(Le64(rest));
}

} // namespace

int RunExtraction() {
    filesUnzipped = 0;
    bytesWritten = lastProgressPoint = 0;
    extracting = true;
    runProgramWritten = false;
    AbortPoint point;
    PushAbortPoint(point);
    int code = AbortSetJmp(point.resume);
    if (code == 0) {
        ui.SetWaitCursor(true);
        // A set starts again from disk 1; its ".ZIP" file holds Zip data only.
        if (multiDisk) SwitchDisk(1, exeNaming);
        PrepareUtf8Destination();
        ForgetCheckedFolders();
        if (!multiDisk || exeNaming) {
            if (platform.Seek(imageFile, sfxConfig.zipStart, kSeekSet) != sfxConfig.zipStart)
                FatalError(StringTableEntry(kMsgSeekError));
            // The volume table put the image's part of the set past zipStart.
            if (volumesBeside) volumeLeft -= sfxConfig.zipStart;
        }
        WalkRecords();
        if (ui.PollAbort(true)) RaiseAbort(AbortFailed);
    } else {
        // A new file stays on disk as written so far; a file that was to
        // replace another goes, and the other stays as it was.
        if (outputFile) platform.Close(outputFile);
        outputFile = 0;
        DiscardPendingFile();
        ReleaseLzmaWindow();
    }
    DisarmAbortPoint(point);
    ui.SetWaitCursor(false);
    extracting = false;
    return code;
}

void WalkRecords() {
    // A set's walk ends at its central directory, before any Zip64 end record.
    bool zip64 = (sfxConfig.flags & Zip64Records) && !multiDisk;
    for (;;) {
        uint8_t signature[kSignatureSize];
        ReadRecord(signature, kSignatureSize, 9);
        if (Matches(signature, localSignature)) {
            ReadLocalEntry();
        } else if (Matches(signature, centralSignature)) {
            // A set's central directory may lie on a later disk: the entries are all read.
            if (multiDisk) return;
            SkipCentralHeader();
        } else if (Matches(signature, endSignature)) {
            ReadEndRecord();
            return;
        } else if (zip64 && Matches(signature, zip64EndSignature)) {
            SkipZip64EndRecord();
        } else if (zip64 && Matches(signature, zip64LocatorSignature)) {
            SkipForward(kZip64LocatorSize - kSignatureSize);
        } else if (!Matches(signature, markerSignature) && !multiDisk) {
            // The spanning signature and anything unknown have no place in one
            // file; in a set they are passed over four bytes at a time.
            FatalError(StringTableEntry(kMsgInvalidHeader));
        }
    }
}

void ReadLocalEntry() {
    // The signature was read; the fields follow it, where the record's offsets say.
    uint8_t header[kLocalHeaderSize];
    ReadRecord(header + kSignatureSize, kLocalHeaderSize - kSignatureSize, 4);
    localEntry.versionNeeded = Le16(header + kLocalVersionNeeded);
    localEntry.flags = Le16(header + kLocalFlags);
    localEntry.method = Le16(header + kLocalMethod);
    localEntry.dosTime = Le16(header + kLocalTime);
    localEntry.dosDate = Le16(header + kLocalDate);
    localEntry.crc32 = Le32(header + kLocalCrc32);
    localEntry.compressedSize = Le32(header + kLocalCompressedSize);
    localEntry.uncompressedSize = Le32(header + kLocalUncompressedSize);
    localEntry.nameLength = Le16(header + kLocalNameLength);
    localEntry.extraLength = Le16(header + kLocalExtraLength);
    entryEncrypted = localEntry.flags & kFlagEncrypted;
    entryHasDescriptor = (localEntry.flags & kFlagDataDescriptor) != 0;
    entryZip64 = false;
    entryRead = true;

    if (localEntry.nameLength > kLongestEntryName) FatalError(StringTableEntry(kMsgNameTooLong));
    ReadEntryName(localEntry.nameLength);
    uint16_t n = ReadExtraField(localEntry.nameLength, localEntry.extraLength, localEntry.flags);
    // A size that stands for a Zip64 field needs one.
    if ((sfxConfig.flags & Zip64Records) && !entryZip64 &&
        (localEntry.compressedSize == kZip64Marker || localEntry.uncompressedSize == kZip64Marker))
        FatalError(StringTableEntry(kMsgInvalidHeader));
    CheckDuplicateEntry();
    CopyText(messagePath, sizeof messagePath, entryPath);

    if (n == 0) {
        // A nameless entry has nowhere to go: its data is passed over.
        SkipForward(localEntry.compressedSize);
    } else {
        // Folder and file entries alike: the whole name is judged (decoded, when
        // it is UTF-8), then joined to the destination, so that no name reaches
        // outside it.
        CheckEntryName(n);
        bool folderEntry = IsSeparator(entryPath[n - 1]);
        bool program = (sfxConfig.flags & RunAfterExtract) && NamesRunProgram(n);
        JoinDestination();
        MakeFolders();
        if (folderEntry) {
            if (FolderDataPassedOver(localEntry.uncompressedSize))
                SkipForward(localEntry.compressedSize);
        } else if (!ConfirmOverwrite()) {
            SkipForward(localEntry.compressedSize);
        } else {
            if (entryEncrypted && !TestPassword())
                FatalError(StringTableEntry(passwordHeld ? kMsgWrongPassword : kMsgNoPassword));
            if (IsDuplicateEntry())
                RecreateDuplicate();
            else
                DecodeEntry();
            if (program) runProgramWritten = true;
        }
    }
    if (entryHasDescriptor) SkipForward(DescriptorSize(entryZip64));
}

void SkipCentralHeader() {
    uint8_t header[kCentralHeaderSize];
    if (!ReadExact(header + kSignatureSize, kCentralHeaderSize - kSignatureSize)) ReadError(6);
    uint16_t nameLength = Le16(header + kCentralNameLength);
    if (nameLength > kLongestEntryName) FatalError(StringTableEntry(kMsgNameTooLong));
    ReadEntryName(nameLength);
    SkipForward(Le16(header + kCentralExtraLength));
    SkipForward(Le16(header + kCentralCommentLength));
}

void ReadEndRecord() {
    uint8_t record[kEndRecordSize];
    if (!ReadExact(record + kSignatureSize, kEndRecordSize - kSignatureSize)) ReadError(7);
    SkipForward(Le16(record + kEndCommentLength));
}
