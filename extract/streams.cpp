#include "extract/streams.h"

#include <string.h>

#include "base/abort.h"
#include "codec/crc32.h"
#include "codec/zip_crypto.h"
#include "extract/disk_set.h"
#include "extract/messages.h"
#include "extract/run_state.h"
#include "image/sfx_config.h"
#include "image/string_table.h"
#include "platform/platform.h"
#include "platform/ui_port.h"

namespace {

uint8_t inputBuffer[kReadSize + kStreamBufferSize - kChunkSize];

void TakeDecoded(InflateOutput*, const uint8_t* data, uint32_t count) {
    AppendOutput(data, count);
}

} // namespace

InflateInput input = {0, 0, RefillInput};
OutputSink output;
uint64_t bytesWritten;
uint64_t lastProgressPoint;

void StartEntryStreams() {
    input.available = 0;
    output.flush = TakeDecoded;
    output.count = 0;
    output.runningCrc = 0xFFFFFFFFu;
}

uint32_t RefillInput(InflateInput* source) {
    if (localEntry.compressedSize == 0) return 0;
    uint32_t n =
        localEntry.compressedSize < kReadSize ? (uint32_t)localEntry.compressedSize : kReadSize;
    uint32_t r = ReadArchive(inputBuffer, n);
    if (r != n) {
        if (!multiDisk || r == kFileError) ReadError(2);
        // The data goes on on the next disk: a short piece is this refill's,
        // an empty one is read again there (empty again ends the data).
        NextDisk();
        if (r == 0) {
            r = ReadArchive(inputBuffer, n);
            if (r == kFileError) ReadError(2);
            // Nothing there either: the entry's data ends here, and the CRC
            // comparison reports what is missing.
            if (r == 0) localEntry.compressedSize = 0;
        }
    }
    localEntry.compressedSize -= r;
    if (entryEncrypted) DecryptInPlace(inputBuffer, r);
    source->next = inputBuffer;
    source->available = r;
    return r;
}

void SkipForward(uint64_t count) {
    if (multiDisk) {
        SkipAcrossDisks(count);
        return;
    }
    // In steps, so that a huge size never turns into a seek backwards; a
    // move the system refuses goes to the end, where the next read comes up
    // short.
    const uint64_t kStep = 1ull << 62;
    while (count) {
        uint64_t step = count < kStep ? count : kStep;
        if (platform.Seek(imageFile, (int64_t)step, kSeekCurrent) == kSeekError) {
            platform.Seek(imageFile, 0, kSeekEnd);
            return;
        }
        count -= step;
    }
}

unsigned ProgressPercent() {
    // A record without a total cannot divide; show the meter as full then.
    uint64_t total64 = TotalUncompressed(sfxConfig);
    if (total64 == 0) return 100;
    // Past 4 GiB both sides lose their low bits alike, until they fit in 32
    // (the share moves by far less than a percent).
    uint64_t written64 = bytesWritten;
    while ((total64 | written64) >> 32) {
        total64 >>= 1;
        written64 >>= 1;
    }
    uint32_t total = (uint32_t)total64, written = (uint32_t)written64;
    if (total == 0) return 100;
    // bytesWritten * 100 / total, rounded down, without a 64-bit division
    // (which would pull a runtime helper into the stub): whole multiples of
    // the total first, then the remainder's share bit by bit (it is below 100).
    uint32_t whole = written / total;
    uint64_t rest = (uint64_t)(written % total) * 100;
    uint32_t share = 0;
    for (int bit = 6; bit >= 0; bit--) {
        uint64_t step = (uint64_t)total << bit;
        if (rest >= step) {
            rest -= step;
            share |= 1u << bit;
        }
    }
    return (uint16_t)(whole * 100 + share);
}

void AppendOutput(const uint8_t* data, uint32_t count) {
    while (count) {
        // Whole chunks while the chunk is empty are written straight from the
        // caller's bytes, up to kLargestWrite at once: one copy fewer.
        if (output.count == 0 && count >= kChunkSize) {
            uint32_t n = count < kLargestWrite ? count - count % kChunkSize : kLargestWrite;
            output.count = n;
            FlushChunk(data);
            data += n;
            count -= n;
            continue;
        }
        uint32_t piece = kChunkSize - output.count;
        if (piece > count) piece = count;
        memcpy(output.chunk + output.count, data, piece);
        output.count += piece;
        data += piece;
        count -= piece;
        if (output.count == kChunkSize) FlushChunk(output.chunk);
    }
}

void CheckWrite(uint32_t written) {
    if (written != output.count) FatalMessage(kMsgWriteError, messagePath);
    if (ui.PollAbort(false)) RaiseAbort(AbortFailed);
}

void WriteChunk(const uint8_t* bytes) {
    output.runningCrc = CrcUpdate(output.runningCrc, bytes, output.count);
    CheckWrite(platform.Write(outputFile, bytes, output.count));
}

void FlushChunk(const uint8_t* bytes) {
    bytesWritten += output.count;
    if (bytesWritten - lastProgressPoint >= 65536) {
        lastProgressPoint = bytesWritten;
        ui.Progress(ProgressPercent(), false);
    }
    WriteChunk(bytes);
    output.count = 0;
}
