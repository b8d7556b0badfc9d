#include "extract/duplicate_entry.h"

#include <string.h>

#include "base/abort.h"
#include "base/little_endian.h"
#include "extract/decode.h"
#include "extract/disk_set.h"
#include "extract/messages.h"
#include "extract/password.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "image/zip_records.h"
#include "platform/platform.h"

namespace {

// Fields seen in the current entry's extra field, and the data of the one
// read (a field of another size is not read: the check refuses it).
uint8_t fieldsSeen;
bool fieldRead;
uint8_t field[kDuplicateFieldSize];

// The earlier entry, from its local header, once the check passed.
struct {
    uint64_t dataAt; // its data's first byte in the image file
    uint32_t compressedSize;
    uint16_t flags;
    uint16_t method;
    uint16_t dosTime;
} source;

uint64_t Position() {
    return platform.Seek(imageFile, 0, kSeekCurrent);
}

[[noreturn]] void Refuse() {
    FatalError(StringTableEntry(kMsgInvalidHeader));
}

void SeekTo(uint64_t at) {
    if (platform.Seek(imageFile, (int64_t)at, kSeekSet) != at) Refuse();
}

void ReadOrRefuse(void* buffer, uint32_t count) {
    if (platform.Read(imageFile, buffer, count) != count) Refuse();
}

} // namespace

void ForgetDuplicateField() {
    fieldsSeen = 0;
    fieldRead = false;
}

uint16_t ReadDuplicateField(uint16_t size) {
    fieldsSeen++;
    // In a set the field is refused (the builder makes none): nothing is read.
    if (size != kDuplicateFieldSize || multiDisk) return 0;
    if (platform.Read(imageFile, field, kDuplicateFieldSize) != kDuplicateFieldSize) ReadError(1);
    fieldRead = true;
    return kDuplicateFieldSize;
}

bool IsDuplicateEntry() {
    return fieldsSeen != 0;
}

void CheckDuplicateEntry() {
    if (!fieldsSeen) return;
    // The entry itself is an empty stored file; one field, of its size.
    if (fieldsSeen > 1 || !fieldRead || localEntry.compressedSize || localEntry.uncompressedSize ||
        entryEncrypted)
        Refuse();
    uint64_t resume = Position();
    // Offsets from the archive's first byte: this entry's header and the
    // earlier one's, which must lie before it, with all its data.
    uint64_t here = resume - kLocalHeaderSize - localEntry.nameLength - localEntry.extraLength -
                    sfxConfig.zipStart;
    uint32_t at = Le32(field + kDuplicateSourceOffset);
    if (at >= here) Refuse();
    SeekTo((uint64_t)sfxConfig.zipStart + at);
    uint8_t h[kLocalHeaderSize];
    ReadOrRefuse(h, kLocalHeaderSize);
    uint16_t nameLength = Le16(h + kLocalNameLength), extraLength = Le16(h + kLocalExtraLength);
    source.compressedSize = Le32(h + kLocalCompressedSize);
    uint64_t end =
        (uint64_t)at + kLocalHeaderSize + nameLength + extraLength + source.compressedSize;
    if (memcmp(h, localSignature, kSignatureSize) != 0 || end > here ||
        Le32(h + kLocalUncompressedSize) != Le32(field + kDuplicateSize) ||
        Le32(h + kLocalCrc32) != Le32(field + kDuplicateCrc32))
        Refuse();
    // The earlier entry is no duplicate itself: one step back, never a chain.
    SkipForward(nameLength);
    for (uint32_t left = extraLength; left >= 4;) {
        uint8_t head[4];
        ReadOrRefuse(head, 4);
        if (Le16(head) == kDuplicateField) Refuse();
        uint32_t size = Le16(head + 2);
        left -= 4;
        if (size > left) size = left;
        left -= size;
        SkipForward(size);
    }
    source.dataAt = (uint64_t)sfxConfig.zipStart + at + kLocalHeaderSize + nameLength + extraLength;
    source.flags = Le16(h + kLocalFlags);
    source.method = Le16(h + kLocalMethod);
    source.dosTime = Le16(h + kLocalTime);
    SeekTo(resume);
}

void RecreateDuplicate() {
    uint64_t resume = Position();
    LocalEntry own = localEntry;
    // The earlier entry's data, as its own header describes it; the password
    // check reads its encryption header.
    SeekTo(source.dataAt);
    localEntry.flags = source.flags;
    localEntry.method = source.method;
    localEntry.dosTime = source.dosTime;
    localEntry.crc32 = Le32(field + kDuplicateCrc32);
    localEntry.compressedSize = source.compressedSize;
    entryEncrypted = (source.flags & kFlagEncrypted) != 0;
    entryHasDescriptor = (source.flags & kFlagDataDescriptor) != 0;
    if (entryEncrypted && !TestPassword())
        FatalError(StringTableEntry(passwordHeld ? kMsgWrongPassword : kMsgNoPassword));
    // The file gets this entry's own time.
    localEntry.dosTime = own.dosTime;
    // The CRC was compared; the size too.
    if (DecodeEntry(false) != Le32(field + kDuplicateSize)) Refuse();
    localEntry = own;
    entryEncrypted = false;
    entryHasDescriptor = (own.flags & kFlagDataDescriptor) != 0;
    SeekTo(resume);
}
