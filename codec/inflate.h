// The Inflater: raw Deflate (RFC 1951) from an input cursor into an output
// flush through a 32 KiB sliding window. It knows no files and no globals of
// its callers: whoever calls it says where bytes come from and go to.
#pragma once
#include <stdint.h>

const uint32_t kWindowSize = 32768;

// The output area behind the window's history, flushed whenever it fills. The
// stub keeps it at 32 KiB; the POSIX build (CAPSEL_LARGE_BUFFERS) decodes into
// 256 KiB, so that flushes and moves down come eight times less often. Always a
// whole number of 32 KiB.
#ifdef CAPSEL_LARGE_BUFFERS
const uint32_t kOutputAreaSize = 8 * kWindowSize;
#else
const uint32_t kOutputAreaSize = kWindowSize;
#endif

// Where the compressed bytes come from: the decoder takes them from `next`,
// and calls refill when `available` is down to 0. Refill points next at the
// following bytes, sets available and answers it; at the end of the data it
// answers 0 (the cursor may stay as it is), and 0 again whenever it is asked
// after that. When the decoder returns, the cursor is at the bytes it did not
// take.
struct InflateInput {
    const uint8_t* next;
    uint32_t available;
    uint32_t (*refill)(InflateInput* input);
};

// Where the decoded bytes go: flush takes every full output area
// (kOutputAreaSize bytes) and, when the stream ends, the rest.
struct InflateOutput {
    void (*flush)(InflateOutput* output, const uint8_t* data, uint32_t count);
};

// Decodes one complete stream from input into output; 0 success, 1 invalid
// data, 2 type-3 block or over-subscribed code. Output already flushed stays
// flushed. One stream at a time: the window and tables are the process's.
int Inflate(InflateInput* input, InflateOutput* output);

#ifdef CAPSEL_THREADS
// Inflate with a decoder of the calling thread's own, for threads that decode
// beside the engine (codec/inflate_thread.cpp): the same code, its state per
// thread, so that the engine's own Inflate stays as the stub has it.
int InflateOnThisThread(InflateInput* input, InflateOutput* output);
#endif

// Memory to memory: decodes the stream in source[0..sourceSize) into dest,
// which has room for *destSize bytes, and sets *destSize to the bytes placed
// there. Output past the room is dropped, never written; the input ends at
// the block's end. The result is Inflate's.
int InflateMemory(uint8_t* dest, uint32_t* destSize, const uint8_t* source, uint32_t sourceSize);
