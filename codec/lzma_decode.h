// The LZMA decoder: one raw LZMA stream (the range-coded data that follows the
// properties in a method-14 entry) from an input cursor into an output flush,
// through a window the caller hands in. Like the Inflater it knows no files
// and no globals of its callers, and it allocates nothing.
#pragma once
#include <stdint.h>

#include "codec/inflate.h" // InflateInput (the refill cursor), InflateOutput (the flush)

// The properties before a stream: one byte (pb * 5 + lp) * 9 + lc, then the
// dictionary size, 32 bits little-endian.
const uint32_t kLzmaPropertiesSize = 5;
// The largest window the decoder is ever given.
const uint32_t kLzmaDictionaryLimit = 16u << 20;
// lc + lp at most: the literal coder's probabilities are kept for this many
// context bits (liblzma writes no more, and refuses more when it reads).
const unsigned kLzmaMaxContextBits = 4;

struct LzmaProperties {
    uint8_t lc; // literal context: high bits of the previous byte (0-8)
    uint8_t lp; // literal position: low bits of the output position (0-4)
    uint8_t pb; // position bits of the match and length coders (0-4)
    uint32_t dictionarySize;
};

// Reads the 5 property bytes. False when the first byte is 225 or more (lc,
// lp and pb out of range) or when lc + lp is over kLzmaMaxContextBits.
bool ReadLzmaProperties(const uint8_t* bytes, LzmaProperties* properties);

// The window a stream of `size` decoded bytes needs: the smaller of the
// dictionary size and `size`, at least 4096; or 0 when that is over
// kLzmaDictionaryLimit (the caller refuses the entry).
uint32_t LzmaWindowSize(const LzmaProperties& properties, uint64_t size);

// The probabilities, one 11-bit counter each, in one array: the match and rep
// flags, the distance coders, the two length coders, then the literal coder
// (0x300 per literal context, for at most kLzmaMaxContextBits context bits).
const uint32_t kLzmaProbabilityCount = 1847 + (0x300u << kLzmaMaxContextBits);

// All the decoder's state between calls: the probabilities (inside, nothing
// is allocated) and, while a stream decodes, where its input and output go.
// The range coder, the state, the four distances and the window position live
// in locals of LzmaDecode for the one call that decodes the whole stream. A
// caller may keep one per thread; one stream at a time on each.
struct LzmaDecoder {
    uint16_t probabilities[kLzmaProbabilityCount];
    InflateInput* input;
    const uint8_t* inputEnd; // the end of the input's current piece
};

enum LzmaResult {
    kLzmaDone = 0,        // exactly `size` bytes out, and the end marker where one was asked for
    kLzmaInvalid = 1,     // malformed: a distance past the bytes decoded or the window, a bad first
                          // byte, input that ends inside the stream, bytes after its end, ...
    kLzmaSizeMismatch = 2 // the stream's end marker comes before `size` bytes, or its symbols
                          // run on past them
};

// Decodes one raw LZMA stream of exactly `size` bytes. The input is the whole
// stream and nothing after it: refill answers 0 at its end, and any byte left
// after the stream's last symbol (in the cursor or from one more refill) is
// kLzmaInvalid. With `endMarker` the end marker must follow byte `size`;
// without it, it may (the stream ends either way). Output goes to
// output->flush in pieces of windowSize bytes whenever the window fills, and
// the rest at the end; window is windowSize bytes (LzmaWindowSize; any size
// from 1 works, a distance that reaches past it is kLzmaInvalid). On a
// failure the bytes already flushed stay flushed, those in the window are
// dropped. The cursor is left at the bytes not taken.
int LzmaDecode(LzmaDecoder* decoder, InflateInput* input, InflateOutput* output,
               const LzmaProperties& properties, uint64_t size, bool endMarker, uint8_t* window,
               uint32_t windowSize);
