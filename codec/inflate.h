// The Inflater: raw Deflate (RFC 1951) from the InputSource into the OutputSink
// through a 32 KiB sliding window.
#pragma once
#include <stdint.h>

const uint32_t kWindowSize = 32768;

// Decodes one complete stream; 0 success, 1 invalid data, 2 type-3 block or
// over-subscribed code. Output already passed to the OutputSink stays there.
int InflateRun();
// Copies output bytes 0 to count-1 of the buffer into the OutputSink chunk.
void FlushWindow(uint32_t count);
