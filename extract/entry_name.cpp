#include "extract/entry_name.h"

#include "base/abort.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "codec/crc32.h"
#include "extract/disk_set.h"
#include "extract/duplicate_entry.h"
#include "extract/messages.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/string_table.h"

TextCoding entryCoding;

namespace {

char utf8Folder[kPathBufferSize];
bool utf8FolderFits;

// Reads count bytes of the extra field; in a set, a field cut by a disk's end
// goes on at the next disk's start, as skipped bytes do.
void ReadExtraBytes(void* buffer, uint32_t count) {
    uint32_t got = ReadArchive(buffer, count);
    if (got == count) return;
    if (!multiDisk || got == kFileError) ReadError(1);
    NextDisk();
    if (ReadArchive((uint8_t*)buffer + got, count - got) != count - got) ReadError(1);
}

} // namespace

bool IsValidUtf8(const char* text, uint32_t length) {
    const uint8_t* p = (const uint8_t*)text;
    while (length) {
        uint32_t n = Utf8SequenceLength(p, length);
        if (n == 0) return false;
        p += n;
        length -= n;
    }
    return true;
}

uint16_t ReadExtraField(uint16_t nameLength, uint16_t extraLength, uint16_t flags) {
    entryCoding = (flags & kUtf8NameFlag) ? kUtf8Text : kAnsiText;
    ForgetDuplicateField();
    // Field by field: a four-byte header (id, size), then size bytes of data.
    // A size beyond the extra field's end is cut to it.
    while (extraLength >= 4) {
        uint8_t field[9];
        ReadExtraBytes(field, 4);
        uint16_t size = Le16(field + 2);
        extraLength -= 4;
        if (size > extraLength) size = extraLength;
        extraLength -= size;
        // A name marked as UTF-8 is the name; otherwise the first field that
        // carries version 1 and the stored name's CRC gives it.
        if (Le16(field) == kUnicodePathField && entryCoding == kAnsiText && size >= 5) {
            ReadExtraBytes(field + 4, 5);
            size -= 5;
            uint32_t crc = ~CrcUpdate(0xFFFFFFFFu, (const uint8_t*)entryPath, nameLength);
            if (field[4] == 1 && Le32(field + 5) == crc) {
                if (size > kLongestEntryName) FatalError(StringTableEntry(kMsgNameTooLong));
                // Other tools list the entry under its stored name: the field
                // may not drop the name, nor make a file of a folder or a folder
                // of a file, whose data would then be skipped or read as records.
                bool storedFolder = nameLength && IsSeparator(entryPath[nameLength - 1]);
                CopyText(messagePath, sizeof messagePath, entryPath);
                ReadExtraBytes(entryPath, size);
                entryPath[size] = 0;
                if (size == 0 || IsSeparator(entryPath[size - 1]) != storedFolder)
                    FatalMessage(kMsgUnicodeNameDisagrees, messagePath);
                nameLength = size;
                entryCoding = kUtf8Text;
                size = 0;
            }
        } else if (Le16(field) == kDuplicateField && (sfxConfig.flags & RecreateDuplicates)) {
            size -= ReadDuplicateField(size);
        } else if (Le16(field) == kZip64Field && !entryZip64 && (sfxConfig.flags & Zip64Records) &&
                   (localEntry.compressedSize == kZip64Marker ||
                    localEntry.uncompressedSize == kZip64Marker)) {
            // A local header's Zip64 field carries both sizes.
            if (size < kZip64LocalFieldSize) FatalError(StringTableEntry(kMsgInvalidHeader));
            uint8_t sizes[kZip64LocalFieldSize];
            ReadExtraBytes(sizes, sizeof sizes);
            size -= kZip64LocalFieldSize;
            localEntry.uncompressedSize = Le64(sizes);
            localEntry.compressedSize = Le64(sizes + 8);
            entryZip64 = true;
        }
        SkipForward(size);
    }
    SkipForward(extraLength);
    return nameLength;
}

void PrepareUtf8Destination() {
    utf8FolderFits = platform.AnsiToUtf8(defaultFolder, utf8Folder, sizeof utf8Folder);
}

const char* DestinationFolder() {
    if (entryCoding == kAnsiText) return defaultFolder;
    return utf8FolderFits ? utf8Folder : 0;
}
