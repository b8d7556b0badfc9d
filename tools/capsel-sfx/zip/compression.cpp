#include "tools/capsel-sfx/zip/compression.h"

#include <stdlib.h>

#include <algorithm>

#include <zlib.h>
#ifdef CAPSEL_LIBDEFLATE
#include <libdeflate.h>
#include <zopfli/zopfli.h>
#endif

#include "tools/capsel-sfx/host/tool_error.h"

namespace {

int ZlibLevel(int level) {
    return std::min(level, kZlibTopLevel);
}

#ifdef CAPSEL_LIBDEFLATE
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
#endif

} // namespace

Deflater::Deflater(int level, DeflateEffort effort) : level_(level), effort_(effort) {
#ifdef CAPSEL_LIBDEFLATE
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
    std::vector<uint8_t> best(libdeflate_deflate_compress_bound(c, size));
    size_t n = libdeflate_deflate_compress(c, data, size, best.data(), best.size());
    if (n == 0) throw ToolError("internal error: libdeflate found no room for its output");
    best.resize(n);
    if (effort_ == DeflateEffort::Best && size <= kZopfliLimit) {
        std::vector<uint8_t> other = Zopfli(data, size);
        if (!other.empty() && other.size() < best.size()) best = std::move(other);
    }
    return best;
#else
    std::vector<uint8_t> out;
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
        if (flush == Z_FINISH ? r == Z_STREAM_END : z->avail_out != 0) break;
    }
}

void DeflateStream::Add(const uint8_t* data, size_t size) {
    Run(data, size, Z_NO_FLUSH);
}

void DeflateStream::Finish() {
    Run(nullptr, 0, Z_FINISH);
}
