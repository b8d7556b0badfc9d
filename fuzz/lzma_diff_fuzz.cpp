// Our LZMA decoder against liblzma's raw decoder on the same stream, with the
// same size, window and end-marker rule: every stream both accept gives the
// same bytes, every stream liblzma refuses we refuse, and what liblzma's own
// encoder wrote, unchanged, we accept.
//
// liblzma's side: with the end marker asked for, LZMA_FILTER_LZMA1 (the marker
// must come; the size is then compared); without, LZMA_FILTER_LZMA1EXT with the
// size and LZMA_LZMA1EXT_ALLOW_EOPM (a marker may follow the last byte). Its
// dictionary is our window, a multiple of 16 of at least 4096 bytes, as
// liblzma keeps it. It accepts a stream when it ends it, takes every input
// byte and gives exactly `size` bytes: we treat the input as the whole stream.
//
// Input: byte 0 bit 0 raw mode, bit 1 the end marker asked for, bit 2 the
// encoder's marker, bit 3 change the size; bits 4-6 the encoder's preset;
// byte 1 the properties byte; byte 2 the window in 4 KiB units (1-16);
// bytes 3-4 the size in raw mode, the size change (a signed byte) otherwise;
// bytes 5-6 a position and byte 7 a value XORed into the stream there (0:
// none); byte 8 a cut: bytes dropped from the stream's end (low 7 bits, bit 7
// set: appended instead). Raw mode: the rest is the stream. Otherwise the
// rest is data that liblzma's encoder compresses, with the properties (lc=3
// lp=0 pb=2 where they cannot be read), the window as its dictionary, and the end
// marker when bit 2 says, before the change, the XOR and the cut.
#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/lzma_decode.h"

namespace {

struct MemoryInput : InflateInput {
    bool given;
};

uint32_t NoMore(InflateInput*) {
    return 0;
}

struct VectorOutput : InflateOutput {
    std::vector<uint8_t>* bytes;
};

void Append(InflateOutput* output, const uint8_t* data, uint32_t count) {
    std::vector<uint8_t>* bytes = static_cast<VectorOutput*>(output)->bytes;
    bytes->insert(bytes->end(), data, data + count);
}

LzmaDecoder decoder;

bool Encode(const uint8_t* data, size_t size, lzma_options_lzma* options, bool marker,
            std::vector<uint8_t>* out) {
    options->ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) abort();
    out->resize(size + size / 2 + 64);
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = out->data();
    stream.avail_out = out->size();
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    out->resize(stream.total_out);
    lzma_end(&stream);
    return ret == LZMA_STREAM_END;
}

// liblzma's verdict: true with its bytes when it accepts the stream.
bool TheirDecode(const std::vector<uint8_t>& stream, const LzmaProperties& props,
                 uint32_t windowSize, uint64_t size, bool endMarker, std::vector<uint8_t>* out) {
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    options.dict_size = windowSize;
    options.lc = props.lc;
    options.lp = props.lp;
    options.pb = props.pb;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (!endMarker) {
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(options, size);
    }
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) abort();
    out->assign(size + 1, 0); // one byte more shows a stream that runs on
    static const uint8_t kNothing = 0;
    s.next_in = stream.empty() ? &kNothing : stream.data();
    s.avail_in = stream.size();
    s.next_out = out->data();
    s.avail_out = out->size();
    lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    out->resize(s.total_out);
    bool accepted = ret == LZMA_STREAM_END && s.avail_in == 0 && s.total_out == size;
    lzma_end(&s);
    return accepted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    bool raw = data[0] & 1;
    bool endMarker = data[0] & 2;
    bool encoderMarker = data[0] & 4;
    bool changeSize = data[0] & 8;
    uint32_t preset = (data[0] >> 4) & 7;
    uint8_t propertyBytes[kLzmaPropertiesSize] = {data[1], 0, 0, 1, 0};
    uint32_t windowSize = ((data[2] & 15) + 1) * 4096;
    uint32_t position = data[5] | data[6] << 8;
    uint8_t flip = data[7];
    uint8_t cut = data[8];
    const uint8_t* body = data + 9;
    size_t bodySize = size - 9;

    LzmaProperties props;
    bool propertiesRead = ReadLzmaProperties(propertyBytes, &props);
    std::vector<uint8_t> stream;
    uint64_t outSize;
    bool untouched = false;
    if (raw) {
        if (!propertiesRead) return 0; // liblzma refuses the same (lc + lp over 4)
        stream.assign(body, body + bodySize);
        outSize = data[3] | data[4] << 8;
    } else {
        if (!propertiesRead) {
            props.lc = 3;
            props.lp = 0;
            props.pb = 2;
        }
        lzma_options_lzma options;
        memset(&options, 0, sizeof options);
        if (lzma_lzma_preset(&options, preset)) abort();
        options.dict_size = windowSize;
        options.lc = props.lc;
        options.lp = props.lp;
        options.pb = props.pb;
        if (!Encode(body, bodySize, &options, encoderMarker, &stream)) abort();
        outSize = bodySize;
        untouched = !changeSize && !flip && (cut & 0x7F) == 0 && (encoderMarker || !endMarker);
        if (changeSize) {
            int delta = (int8_t)data[3];
            if (delta < 0 && (size_t)-delta > bodySize) delta = -(int)bodySize;
            outSize = bodySize + delta;
        }
    }
    if (flip && !stream.empty()) stream[position % stream.size()] ^= flip;
    if (cut & 0x80) {
        for (unsigned i = 0; i < (cut & 0x7Fu); i++)
            stream.push_back((uint8_t)(i * 37));
    } else {
        size_t drop = cut & 0x7Fu;
        stream.resize(stream.size() > drop ? stream.size() - drop : 0);
    }

    std::vector<uint8_t> theirs;
    bool theyAccept = TheirDecode(stream, props, windowSize, outSize, endMarker, &theirs);

    // Ours: the stream in one exact-size heap block, an exact-size window.
    uint8_t* source = (uint8_t*)malloc(stream.size() ? stream.size() : 1);
    if (!stream.empty()) memcpy(source, stream.data(), stream.size());
    MemoryInput input;
    input.next = source;
    input.available = (uint32_t)stream.size();
    input.refill = NoMore;
    std::vector<uint8_t> ours;
    VectorOutput output;
    output.flush = Append;
    output.bytes = &ours;
    uint8_t* window = (uint8_t*)malloc(windowSize);
    int result =
        LzmaDecode(&decoder, &input, &output, props, outSize, endMarker, window, windowSize);
    free(window);
    free(source);

    if (result != kLzmaDone && result != kLzmaInvalid && result != kLzmaSizeMismatch) abort();
    if (result == kLzmaDone && !theyAccept) abort(); // we accept what liblzma refuses
    if (result == kLzmaDone && ours != theirs) abort();
    if (untouched && result != kLzmaDone) abort(); // we refuse what liblzma wrote
    if (untouched &&
        (!theyAccept || theirs.size() != bodySize || memcmp(theirs.data(), body, bodySize) != 0))
        abort();
    return 0;
}
