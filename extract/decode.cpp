#include "extract/decode.h"

#include "base/abort.h"
#include "base/format.h"
#include "base/little_endian.h"
#include "codec/inflate.h"
#include "codec/lzma_decode.h"
#include "extract/disk_set.h"
#include "extract/engine.h"
#include "extract/entry_name.h"
#include "extract/messages.h"
#include "extract/output_file.h"
#include "extract/run_state.h"
#include "extract/streams.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "image/zip_records.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

void ReadEntryName(uint16_t length) {
    if (ReadArchive(entryPath, length) != length) ReadError(1);
    entryPath[length] = 0;
}

void ClampDosDateTime(uint16_t* dosDate, uint16_t* dosTime) {
    uint16_t t = *dosTime, d = *dosDate;
    if ((t & 0x1F) > 29) t = (t & ~0x1F) | 29;
    if (((t >> 5) & 0x3F) > 59) t = (t & ~(0x3F << 5)) | (59 << 5);
    if ((t >> 11) > 23) t = (t & 0x07FF) | (23 << 11);
    if ((d & 0x1F) == 0) d |= 1;
    unsigned month = (d >> 5) & 0xF;
    if (month == 0) d = (d & ~(0xF << 5)) | (1 << 5);
    if (month > 12) d = (d & ~(0xF << 5)) | (12 << 5);
    // A day the month does not have (31 April) would make the conversion fail:
    // it becomes the month's last day.
    static const uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    month = (d >> 5) & 0xF;
    unsigned year = 1980 + (d >> 9);
    unsigned last = kDays[month - 1];
    if (month == 2 && (year % 4 != 0 || (year % 100 == 0 && year % 400 != 0))) last = 28;
    if ((d & 0x1F) > last) d = (d & ~0x1F) | last;
    *dosTime = t;
    *dosDate = d;
}

void SetEntryFileTime() {
    uint16_t date = localEntry.dosDate, time = localEntry.dosTime;
    ClampDosDateTime(&date, &time);
    platform.SetFileTimeFromDos(outputFile, date, time);
}

namespace {

// Stored data goes to the chunk straight from the input buffer, refill by refill.
void CopyStored() {
    while (input.available || RefillInput(&input)) {
        const uint8_t* data = input.next;
        uint32_t count = input.available;
        input.next += count;
        input.available = 0;
        AppendOutput(data, count);
    }
}

#ifdef CAPSEL_THREADS
const EntryHandoff* entryHandoff;
#endif

// The LZMA decoder's state, and the window of the entry it decodes: allocated
// for the entry, at most kLzmaDictionaryLimit, released when it ends (or by
// the run when it leaves through an abort).
LzmaDecoder lzmaDecoder;
uint8_t* lzmaWindow;

// The LZMA header in front of the stream, taken from the input; false when
// the data ends inside it.
bool TakeLzmaHeader(uint8_t* header) {
    for (uint32_t i = 0; i < kLzmaHeaderSize; i++) {
        if (!input.available && !RefillInput(&input)) return false;
        header[i] = *input.next++;
        input.available--;
    }
    return true;
}

// An LZMA entry: its header, then the stream through a window of the size it
// needs. A header that is not whole or not valid, and a stream that does not
// decode to exactly the entry's size, show as a CRC mismatch, as a broken
// Deflate stream does; a window larger than the limit, or one the system
// cannot give, is refused as a method the run cannot unpack.
void DecodeLzma() {
    uint8_t header[kLzmaHeaderSize];
    LzmaProperties properties;
    if (!TakeLzmaHeader(header) ||
        Le16(header + kLzmaHeaderPropertiesSize) != kLzmaPropertiesSize ||
        !ReadLzmaProperties(header + kLzmaHeaderProperties, &properties))
        return;
    uint32_t windowSize = LzmaWindowSize(properties, localEntry.uncompressedSize);
    lzmaWindow = windowSize ? (uint8_t*)platform.Alloc(windowSize) : 0;
    if (!lzmaWindow) FatalError(StringTableEntry(kMsgUnsupportedMethod));
    LzmaDecode(&lzmaDecoder, &input, &output, properties, localEntry.uncompressedSize,
               (localEntry.flags & kFlagLzmaEndMarker) != 0, lzmaWindow, windowSize);
    ReleaseLzmaWindow();
}

} // namespace

void ReleaseLzmaWindow() {
    if (lzmaWindow) platform.Free(lzmaWindow);
    lzmaWindow = 0;
}

bool MethodSupported(uint16_t method) {
    return method == kMethodStored || method == kMethodDeflate ||
           (method == kMethodLzma && (sfxConfig.flags & LzmaEntries));
}

#ifdef CAPSEL_THREADS
void HandEntriesTo(const EntryHandoff* handoff) {
    entryHandoff = handoff;
}
#endif

void BadCrc(uint32_t crc) {
    TextSpan given = FormatSlotMessage(kMsgBadCrc, messagePath, crc, localEntry.crc32);
    if (entryEncrypted) {
        uint32_t used = TextLength(messageBuffer);
        FormatText(messageBuffer + used, sizeof messageBuffer - used, "\n%s",
                   StringTableEntry(kMsgPasswordMayBeWrong));
    }
    FatalEntryError(given);
}

uint64_t DecodeEntry(bool mayHandOff) {
    StartEntryStreams();
#ifdef CAPSEL_THREADS
    if (entryHandoff) entryHandoff->beforeCreate();
#else
    (void)mayHandOff;
#endif
    CreateOutputFile();
    if (localEntry.compressedSize > 0 && !MethodSupported(localEntry.method))
        FatalError(StringTableEntry(kMsgUnsupportedMethod));
#ifdef CAPSEL_THREADS
    if (entryHandoff && entryHandoff->take(mayHandOff)) {
        filesUnzipped++;
        return 0;
    }
#endif
    uint64_t start = bytesWritten;
    if (localEntry.compressedSize > 0) {
        ui.EntryStatus(messagePath, entryCoding);
        if (localEntry.method == kMethodStored)
            CopyStored();
        else if (localEntry.method == kMethodLzma)
            DecodeLzma();
        else
            Inflate(&input, &output); // a failed stream shows as a CRC mismatch below
        // A stream that ended before its entry's data did leaves bytes behind:
        // pass over them, so that the walk goes on at the next record.
        SkipForward(localEntry.compressedSize);
    }
    filesUnzipped++;
    // The last partial chunk: written, but not counted in the progress.
    if (output.count > 0) WriteChunk(output.chunk);
    // Bytes the system table kept back are in the file before its time is set.
    if (!platform.Flush(outputFile)) FatalMessage(kMsgWriteError, messagePath);
    SetEntryFileTime();
    platform.Close(outputFile);
    outputFile = 0;
    uint32_t crc = ~output.runningCrc;
    if (crc != localEntry.crc32) {
        DiscardPendingFile();
        BadCrc(crc);
    }
    PlaceOutputFile();
    // Full chunks were counted as they went; the last one was not.
    return bytesWritten - start + output.count;
}
