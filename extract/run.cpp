#include "extract/run.h"

#include <string.h>

#include "base/abort.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "extract/decode.h"
#include "extract/disk_set.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/output_file.h"
#include "extract/password.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

LocalEntry localEntry;
bool entryEncrypted;
bool entryHasDescriptor;
bool extracting;
uint32_t filesUnzipped;
bool overwriteWithoutPrompt;
char entryPath[kPathBufferSize];
char messagePath[kPathBufferSize];

char localSignature[5], centralSignature[5], endSignature[5], spanningSignature[5],
    markerSignature[5];

namespace {

// The stub holds only the tails, so that its own bytes never look like records.
const char kLocalTail[] = "\x4B\x03\x04";
const char kCentralTail[] = "\x4B\x01\x02";
const char kEndTail[] = "\x4B\x05\x06";
const char kMarkerTail[] = "\x4B\x30\x30";
const char kSpanningTail[] = "\x4B\x07\x08";

void AssembleSignature(char* signature, const char* tail) {
    signature[0] = 'P';
    memcpy(signature + 1, tail, 4);
}

bool ReadExact(void* buffer, uint32_t count) {
    return platform.Read(imageFile, buffer, count) == count;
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
    return memcmp(bytes, signature, 4) == 0;
}

} // namespace

void BuildSignatures() {
    AssembleSignature(localSignature, kLocalTail);
    AssembleSignature(centralSignature, kCentralTail);
    AssembleSignature(endSignature, kEndTail);
    AssembleSignature(markerSignature, kMarkerTail);
    AssembleSignature(spanningSignature, kSpanningTail);
}

int RunExtraction() {
    extracting = true;
    AbortPoint point;
    PushAbortPoint(point);
    int code = setjmp(point.resume);
    if (code == 0) {
        ui.SetWaitCursor(true);
        // A set starts again from disk 1; its ".ZIP" file holds Zip data only.
        if (multiDisk) SwitchDisk(1, exeNaming);
        PrepareUtf8Destination();
        if (!multiDisk || exeNaming)
            if (platform.Seek(imageFile, (int32_t)sfxConfig.zipStart, kSeekSet) !=
                sfxConfig.zipStart)
                FatalError(StringTableEntry(kMsgSeekError));
        WalkRecords();
    } else {
        // A new file stays on disk as written so far; a file that was to
        // replace another goes, and the other stays as it was.
        if (outputFile) platform.Close(outputFile);
        outputFile = 0;
        DiscardPendingFile();
    }
    DisarmAbortPoint(point);
    ui.SetWaitCursor(false);
    extracting = false;
    return code;
}

void WalkRecords() {
    for (;;) {
        uint8_t signature[4];
        ReadRecord(signature, 4, 9);
        if (Matches(signature, localSignature)) {
            ReadLocalEntry();
        } else if (Matches(signature, centralSignature)) {
            // A set's central directory may lie on a later disk: the entries are all read.
            if (multiDisk) return;
            SkipCentralHeader();
        } else if (Matches(signature, endSignature)) {
            ReadEndRecord();
            return;
        } else if (!Matches(signature, markerSignature) && !multiDisk) {
            // The spanning signature and anything unknown have no place in one
            // file; in a set they are passed over four bytes at a time.
            FatalError(StringTableEntry(kMsgInvalidHeader));
        }
    }
}

void ReadLocalEntry() {
    uint8_t header[26];
    ReadRecord(header, 26, 4);
    localEntry.versionNeeded = Le16(header);
    localEntry.flags = Le16(header + 2);
    localEntry.method = Le16(header + 4);
    localEntry.dosTime = Le16(header + 6);
    localEntry.dosDate = Le16(header + 8);
    localEntry.crc32 = Le32(header + 10);
    localEntry.compressedSize = Le32(header + 14);
    localEntry.uncompressedSize = Le32(header + 18);
    localEntry.nameLength = Le16(header + 22);
    localEntry.extraLength = Le16(header + 24);
    entryEncrypted = localEntry.flags & 1;
    entryHasDescriptor = (localEntry.flags & 8) != 0;

    if (localEntry.nameLength > kMaxNameLength) FatalError(StringTableEntry(kMsgNameTooLong));
    ReadEntryName(localEntry.nameLength);
    uint16_t n = ReadExtraField(localEntry.nameLength, localEntry.extraLength, localEntry.flags);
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
        JoinDestination();
        MakeFolders();
        if (folderEntry) {
            if (localEntry.uncompressedSize == 0) SkipForward(localEntry.compressedSize);
        } else if (!ConfirmOverwrite()) {
            SkipForward(localEntry.compressedSize);
        } else {
            if (entryEncrypted && !TestPassword())
                FatalError(StringTableEntry(passwordHeld ? kMsgWrongPassword : kMsgNoPassword));
            DecodeEntry();
        }
    }
    if (entryHasDescriptor) SkipForward(16);
}

void SkipCentralHeader() {
    uint8_t header[42];
    if (!ReadExact(header, 42)) ReadError(6);
    uint16_t nameLength = Le16(header + 24);
    if (nameLength > kMaxNameLength) FatalError(StringTableEntry(kMsgNameTooLong));
    ReadEntryName(nameLength);
    SkipForward(Le16(header + 26));
    SkipForward(Le16(header + 28));
}

void ReadEndRecord() {
    uint8_t record[18];
    if (!ReadExact(record, 18)) ReadError(7);
    SkipForward(Le16(record + 16));
}
