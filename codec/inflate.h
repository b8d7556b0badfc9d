// The Inflater: raw Deflate (RFC 1951) from the InputSource into the OutputSink
// through a 32 KiB sliding window.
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

// Decodes one complete stream; 0 success, 1 invalid data, 2 type-3 block or
// over-subscribed code. Output already passed to the OutputSink stays there.
int InflateRun();
// Copies output bytes 0 to count-1 of the buffer into the OutputSink chunk.
void FlushWindow(uint32_t count);
