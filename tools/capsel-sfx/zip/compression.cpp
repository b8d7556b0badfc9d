#include "tools/capsel-sfx/zip/compression.h"

#include <stdlib.h>

#include <zlib.h>
#ifdef CAPSEL_LIBDEFLATE
#include <libdeflate.h>
#include <zopfli/zopfli.h>
#endif

#include "tools/capsel-sfx/host/tool_error.h"

namespace {

#ifdef CAPSEL_LIBDEFLATE
std::vector<uint8_t> Libdeflate(const uint8_t* data, size_t size) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    if (!c) throw ToolError("out of memory for the Deflate compressor");
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, size));
    size_t n = libdeflate_deflate_compress(c, data, size, out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) throw ToolError("internal error: libdeflate found no room for its output");
    out.resize(n);
    return out;
}

std::vector<uint8_t> Zopfli(const uint8_t* data, size_t size) {
    ZopfliOptions options;
    ZopfliInitOptions(&options); // 15 iterations, block splitting
    unsigned char* out = nullptr;
    size_t n = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data, size, &out, &n);
    std::vector<uint8_t> stream(out, out + n);
    free(out);
    return stream;
}

#else
// Without libdeflate (the Windows tool), zlib's strongest level.
std::vector<uint8_t> Zlib(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    DeflateStream stream([&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    stream.Add(data, size);
    stream.Finish();
    return out;
}
#endif

} // namespace

std::vector<uint8_t> DeflateBuffer(const uint8_t* data, size_t size, DeflateEffort effort) {
#ifdef CAPSEL_LIBDEFLATE
    std::vector<uint8_t> best = Libdeflate(data, size);
    if (effort == DeflateEffort::Best && size <= kZopfliLimit) {
        std::vector<uint8_t> other = Zopfli(data, size);
        if (!other.empty() && other.size() < best.size()) best = std::move(other);
    }
    return best;
#else
    (void)effort; // the build refuses --best without zopfli
    return Zlib(data, size);
#endif
}

DeflateStream::DeflateStream(std::function<void(const uint8_t*, size_t)> sink)
    : sink_(std::move(sink)), stream_(new z_stream()), out_(1 << 16) {
    z_stream* z = (z_stream*)stream_;
    if (deflateInit2(z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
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
        if (flush == Z_FINISH ? r == Z_STREAM_END : z->avail_out != 0) break;
    }
}

void DeflateStream::Add(const uint8_t* data, size_t size) {
    Run(data, size, Z_NO_FLUSH);
}

void DeflateStream::Finish() {
    Run(nullptr, 0, Z_FINISH);
}
