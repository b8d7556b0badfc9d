/*
 * Implements the Deflate and LZMA compressors that the builder packs a folder's files with.
 * Deflater compresses whole buffers through libdeflate when built with it, adding zopfli when
 * asked for and keeping the shorter stream; otherwise it runs the buffer through a DeflateStream.
 * DeflateStream and LzmaStream wrap zlib and liblzma streams held behind void pointers. Add feeds
 * input, Finish ends the stream, and each piece of output from their 64 KiB buffer goes to the
 * sink as soon as it is made. LzmaStream hands the Zip method-14 header to the sink in its
 * constructor, before any data.
 */
#include "tools/capsel-sfx/zip/compression.h"

#include <stdlib.h>

#include <algorithm>

#include <zlib.h>
#ifdef CAPSEL_LIBDEFLATE
#include <libdeflate.h>
#include <zopfli/zopfli.h>
#endif

#ifdef CAPSEL_LIBLZMA
#include <lzma.h>

#include "codec/lzma_decode.h"
#include "image/zip_records.h"
#endif

#include "tools/capsel-sfx/host/tool_error.h"

namespace {

int ZlibLevel(int level) {
    // zlib's levels stop at 9, so libdeflate's 10 to 12 map to 9: level 12 gives 9, while level 7
    // stays 7.
    return std::min(level, kZlibTopLevel);
}

#ifdef CAPSEL_LIBDEFLATE
std::vector<uint8_t> Zopfli(const uint8_t* data, size_t size) {
    ZopfliOptions options;
    ZopfliInitOptions(&options); // 15 iterations, block splitting
    unsigned char* out = nullptr;
    size_t n = 0;
    // zopfli allocates the output itself; it is copied into the vector and released with free.
    ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data, size, &out, &n);
    std::vector<uint8_t> stream(out, out + n);
    free(out);
    return stream;
}
#endif

} // namespace

Deflater::Deflater(int level, DeflateEffort effort) : level_(level), effort_(effort) {
#ifdef CAPSEL_LIBDEFLATE
    // libdeflate takes the level as given; a null compressor is reported as a lack of memory.
    compressor_ = libdeflate_alloc_compressor(level);
    if (!compressor_) throw ToolError("out of memory for the Deflate compressor");
#else
    (void)effort_; // the build refuses --best without zopfli
#endif
}

Deflater::~Deflater() {
#ifdef CAPSEL_LIBDEFLATE
    libdeflate_free_compressor((libdeflate_compressor*)compressor_);
#endif
}

std::vector<uint8_t> Deflater::Compress(const uint8_t* data, size_t size) {
#ifdef CAPSEL_LIBDEFLATE
    auto* c = (libdeflate_compressor*)compressor_;
    // The buffer has libdeflate's worst-case bound for this size, so a 0 return, which means no
    // room, is reported as an internal error.
    std::vector<uint8_t> best(libdeflate_deflate_compress_bound(c, size));
    size_t n = libdeflate_deflate_compress(c, data, size, best.data(), best.size());
    if (n == 0) throw ToolError("internal error: libdeflate found no room for its output");
    best.resize(n);
    // zopfli runs only when Best is asked for and the buffer is at most kZopfliLimit; its stream
    // replaces libdeflate's only when strictly shorter.
    if (effort_ == DeflateEffort::Best && size <= kZopfliLimit) {
        std::vector<uint8_t> other = Zopfli(data, size);
        if (!other.empty() && other.size() < best.size()) best = std::move(other);
    }
    return best;
#else
    std::vector<uint8_t> out;
    // Without libdeflate the whole buffer streams through zlib at the level capped at 9, the sink
    // gathering each piece into out.
    DeflateStream stream(level_,
                         [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    stream.Add(data, size);
    stream.Finish();
    return out;
#endif
}

DeflateStream::DeflateStream(int level, std::function<void(const uint8_t*, size_t)> sink)
    : sink_(std::move(sink)), stream_(new z_stream()), out_(1 << 16) {
    z_stream* z = (z_stream*)stream_;
    // windowBits -15 gives a raw Deflate stream with a 32 KiB window and no zlib header or
    // checksum, which is the form a Zip entry holds. The z_stream is freed here on failure, since
    // a throwing constructor never reaches the destructor.
    if (deflateInit2(z, ZlibLevel(level), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        throw ToolError("out of memory for the Deflate compressor");
    }
}

DeflateStream::~DeflateStream() {
    z_stream* z = (z_stream*)stream_;
    deflateEnd(z);
    delete z;
}

void DeflateStream::Run(const uint8_t* data, size_t size, int flush) {
    z_stream* z = (z_stream*)stream_;
    z->next_in = (Bytef*)data;
    z->avail_in = (uInt)size;
    for (;;) {
        z->next_out = out_.data();
        z->avail_out = (uInt)out_.size();
        int r = deflate(z, flush);
        if (r == Z_STREAM_ERROR) throw ToolError("internal error: zlib refused its input");
        size_t made = out_.size() - z->avail_out;
        if (made) sink_(out_.data(), made);
        // When finishing, the loop runs until zlib reports the stream's end; otherwise a pass that
        // leaves room in out_ has used all the input, while a full out_ may leave more output
        // waiting, so the loop goes round again.
        if (flush == Z_FINISH ? r == Z_STREAM_END : z->avail_out != 0) break;
    }
}

void DeflateStream::Add(const uint8_t* data, size_t size) {
    Run(data, size, Z_NO_FLUSH);
}

void DeflateStream::Finish() {
    // Null input with Z_FINISH flushes what zlib still holds and writes the final block.
    Run(nullptr, 0, Z_FINISH);
}

#ifdef CAPSEL_LIBLZMA
const uint32_t kLzmaPreset = 9;

uint32_t LzmaDictionaryFor(uint64_t size) {
    const uint64_t kSmallest = 4096;
    // Example: 100 bytes give 4096, a 1 MiB file gives 1 MiB, and a file above
    // kLzmaDictionaryLimit gives the limit, which keeps the value inside 32 bits before the cast.
    return (uint32_t)std::min<uint64_t>(std::max(size, kSmallest), kLzmaDictionaryLimit);
}

LzmaStream::LzmaStream(uint64_t size, std::function<void(const uint8_t*, size_t)> sink)
    : sink_(std::move(sink)), stream_(new lzma_stream()), out_(1 << 16) {
    lzma_stream* z = (lzma_stream*)stream_;
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure, hence the throw on a true result.
    if (lzma_lzma_preset(&options, kLzmaPreset)) {
        delete z;
        throw ToolError("internal error: liblzma does not know its own preset");
    }
    // Only the dictionary is changed from the preset, sized to this entry's data.
    options.dict_size = LzmaDictionaryFor(size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The raw LZMA1 encoder ends every stream with the end marker.
    if (lzma_raw_encoder(z, filters) != LZMA_OK) {
        delete z;
        throw ToolError("out of memory for the LZMA compressor");
    }
    // The Zip LZMA header: liblzma's major and minor version, then the properties' size as a
    // 16-bit little-endian count whose high byte is 0.
    uint8_t header[kLzmaHeaderSize] = {LZMA_VERSION_MAJOR, LZMA_VERSION_MINOR,
                                       (uint8_t)kLzmaPropertiesSize, 0};
    // The properties byte, then the dictionary size, little-endian.
    header[kLzmaHeaderProperties] = (uint8_t)((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; i++)
        header[kLzmaHeaderProperties + 1 + i] = (uint8_t)(options.dict_size >> (8 * i));
    // The header goes to the sink from the constructor, before any compressed byte.
    sink_(header, sizeof header);
}

LzmaStream::~LzmaStream() {
    lzma_stream* z = (lzma_stream*)stream_;
    lzma_end(z);
    delete z;
}

void LzmaStream::Run(const uint8_t* data, size_t size, bool finish) {
    lzma_stream* z = (lzma_stream*)stream_;
    z->next_in = data;
    z->avail_in = size;
    for (;;) {
        z->next_out = out_.data();
        z->avail_out = out_.size();
        lzma_ret r = lzma_code(z, finish ? LZMA_FINISH : LZMA_RUN);
        // LZMA_MEM_ERROR gets the out-of-memory message; any other failing code is shown by its
        // number.
        if (r != LZMA_OK && r != LZMA_STREAM_END) {
            if (r == LZMA_MEM_ERROR) throw ToolError("out of memory for the LZMA compressor");
            throw ToolError("internal error: liblzma refused its input (" + std::to_string(r) +
                            ")");
        }
        size_t made = out_.size() - z->avail_out;
        if (made) sink_(out_.data(), made);
        // While running, the loop stops once all input is taken and out_ was not filled; finishing
        // goes on until liblzma returns LZMA_STREAM_END, after it has written the end marker.
        if (finish ? r == LZMA_STREAM_END : z->avail_in == 0 && z->avail_out != 0) break;
    }
}

void LzmaStream::Add(const uint8_t* data, size_t size) {
    Run(data, size, false);
}

void LzmaStream::Finish() {
    Run(nullptr, 0, true);
}

std::vector<uint8_t> LzmaCompress(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    // The header and all stream output collect in out, so the result is the whole entry's data.
    LzmaStream stream(size, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    stream.Add(data, size);
    stream.Finish();
    return out;
}
#endif
