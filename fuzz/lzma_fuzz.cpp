// Arbitrary bytes into the LZMA decoder: it must return one of its three
// results, read nothing outside its input, write nothing outside its window,
// flush no more than `size` bytes in all and no piece larger than the window,
// and on success exactly `size` bytes.
//
// Input: byte 0 the properties byte; byte 1 bit 0 the end marker asked for,
// bits 1-3 the size of the pieces the input comes in; bytes 2-3 the size
// (little-endian); byte 4 the window (0: LzmaWindowSize for a 64 KiB
// dictionary, else 37 bytes per unit, so tiny windows too); the rest the
// stream. Every piece of input and the window are exact-size heap blocks, so
// AddressSanitizer catches any access one byte past them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/lzma_decode.h"

namespace {

struct PieceInput : InflateInput {
    const uint8_t* rest;
    size_t left;
    size_t pieceSize;
    uint8_t* piece; // the current piece, a heap block of its own
};

uint32_t NextPiece(InflateInput* input) {
    PieceInput* source = static_cast<PieceInput*>(input);
    free(source->piece);
    source->piece = nullptr;
    size_t n = source->left < source->pieceSize ? source->left : source->pieceSize;
    if (!n) return 0;
    source->piece = (uint8_t*)malloc(n);
    memcpy(source->piece, source->rest, n);
    source->rest += n;
    source->left -= n;
    source->next = source->piece;
    source->available = (uint32_t)n;
    return (uint32_t)n;
}

struct CountingOutput : InflateOutput {
    uint64_t total;
    uint64_t size;
    uint32_t windowSize;
    uint32_t checksum;
};

void Count(InflateOutput* output, const uint8_t* data, uint32_t count) {
    CountingOutput* sink = static_cast<CountingOutput*>(output);
    if (count > sink->windowSize) abort();
    for (uint32_t i = 0; i < count; i++)
        sink->checksum += data[i]; // every flushed byte must be readable
    sink->total += count;
    if (sink->total > sink->size) abort();
}

LzmaDecoder decoder;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint8_t properties[kLzmaPropertiesSize] = {data[0], 0, 0, 1, 0};
    LzmaProperties props;
    if (!ReadLzmaProperties(properties, &props)) return 0;
    bool endMarker = data[1] & 1;
    static const size_t kPieces[8] = {1, 2, 3, 7, 64, 4096, 1 << 20, 5};
    uint64_t outSize = (uint64_t)data[2] | (uint64_t)data[3] << 8;
    uint32_t windowSize = data[4] ? data[4] * 37u : LzmaWindowSize(props, outSize);

    PieceInput input;
    input.rest = data + 5;
    input.left = size - 5;
    input.pieceSize = kPieces[(data[1] >> 1) & 7];
    input.piece = nullptr;
    input.next = nullptr;
    input.available = 0;
    input.refill = NextPiece;
    CountingOutput output;
    output.flush = Count;
    output.total = 0;
    output.size = outSize;
    output.windowSize = windowSize;
    output.checksum = 0;
    uint8_t* window = (uint8_t*)malloc(windowSize);
    int result =
        LzmaDecode(&decoder, &input, &output, props, outSize, endMarker, window, windowSize);
    if (result != kLzmaDone && result != kLzmaInvalid && result != kLzmaSizeMismatch) abort();
    if (result == kLzmaDone && output.total != outSize) abort();
    free(window);
    free(input.piece);
    return 0;
}
