// The entry's streams: the input whose refill hands out an entry's compressed
// bytes (decrypted) from the archive, and the 2048-byte output chunk that
// collects decoded bytes, checksums them, writes them and reports progress.
// The Inflater takes them as its InflateInput and InflateOutput; stored
// entries use them directly.
#pragma once
#include <stdint.h>

#include "codec/inflate.h"

// The output chunk, the unit of writes, progress and abort polls.
const uint32_t kChunkSize = 2048;
const uint32_t kStreamBufferSize = 2068;
// The stub reads and writes 2048 bytes at a time. The POSIX build
// (CAPSEL_LARGE_BUFFERS) reads 64 KiB, and writes whole chunks straight from
// the decoder's output area, as many as it holds, in one call: the same bytes
// in far fewer system calls.
#ifdef CAPSEL_LARGE_BUFFERS
const uint32_t kReadSize = 65536;
const uint32_t kLargestWrite = kOutputAreaSize;
#else
const uint32_t kReadSize = kChunkSize;
const uint32_t kLargestWrite = kChunkSize;
#endif

// As the Inflater's output, it takes each flush through AppendOutput.
struct OutputSink : InflateOutput {
    uint8_t chunk[kStreamBufferSize];
    uint32_t count; // bytes in the current chunk, 0 to 2048
    uint32_t runningCrc;
};

// The entry's compressed bytes at next/available; its refill is RefillInput.
extern InflateInput input;
extern OutputSink output;

// Progress counters of one run, reset by whoever starts it.
extern uint64_t bytesWritten;
extern uint64_t lastProgressPoint;

// Readies both for a new entry: nothing buffered, an empty chunk, a fresh CRC.
void StartEntryStreams();

// Reads the next piece of the entry's data (decrypted) into the buffer, points
// the input at it and answers the bytes now available, 0 at the end of the
// data. Consumers take bytes from next/available and call this when they run
// out.
uint32_t RefillInput(InflateInput* source);

// Passes over count bytes of the archive.
void SkipForward(uint64_t count);

// Appends count bytes to the chunk, flushing every chunk that fills up.
void AppendOutput(const uint8_t* data, uint32_t count);
// Empties a full chunk, or output.count bytes of whole chunks, at `bytes` (the
// chunk buffer, or the caller's own): progress, CRC, write, abort poll.
void FlushChunk(const uint8_t* bytes);
// Runs the CRC over the chunk's count bytes at `bytes` and writes them (no
// progress).
void WriteChunk(const uint8_t* bytes);
// Checks one write of the chunk and polls for an abort.
void CheckWrite(uint32_t written);

// The meter percentage for bytesWritten, safe for a total of 0.
unsigned ProgressPercent();
