/*
 * Compresses a buffer into a raw Deflate stream twice, once with libdeflate at level 12 and once
 * with Zopfli, and keeps the smaller stream. Before a stream can count, libdeflate inflates it
 * back and compares the result with the input, so a faulty stream throws std::runtime_error
 * instead of being used. The result also records both encoders' sizes for comparison.
 */
#include "tools/pack-resources/strongest_deflate.h"

#include <stdlib.h>

#include <libdeflate.h>
#include <stdexcept>
#include <zopfli/zopfli.h>

namespace {

std::vector<uint8_t> Libdeflate(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) throw std::runtime_error("libdeflate: no compressor");
    // The buffer is sized by libdeflate's bound for this input. A return of 0 is treated as
    // failure.
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    if (n == 0) throw std::runtime_error("libdeflate: compression failed");
    out.resize(n);
    return out;
}

std::vector<uint8_t> Zopfli(const std::vector<uint8_t>& data, int iterations, int splitMax) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    // A limit of 1 turns block splitting off, so Zopfli writes a single block.
    options.blocksplitting = splitMax != 1;
    options.blocksplittingmax = splitMax;
    unsigned char* out = nullptr;
    size_t n = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data.data(), data.size(), &out, &n);
    std::vector<uint8_t> stream(out, out + n);
    free(out);
    return stream;
}

// True when `stream` is a complete raw Deflate stream of exactly `data`.
bool InflatesTo(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) throw std::runtime_error("libdeflate: no decompressor");
    // The extra byte lets a stream that inflates to more than `data` produce a longer output that
    // fails the comparison, rather than filling the buffer exactly.
    std::vector<uint8_t> back(data.size() + 1);
    size_t inUsed = 0, outUsed = 0;
    libdeflate_result r = libdeflate_deflate_decompress_ex(
        d, stream.data(), stream.size(), back.data(), back.size(), &inUsed, &outUsed);
    libdeflate_free_decompressor(d);
    back.resize(outUsed);
    // Requiring every input byte to be consumed rejects a stream that has trailing bytes after its
    // final block.
    return r == LIBDEFLATE_SUCCESS && inUsed == stream.size() && back == data;
}

} // namespace

CompressedStream CompressStrongest(const std::vector<uint8_t>& data) {
    CompressedStream best;
    auto consider = [&](std::vector<uint8_t> stream, const std::string& encoder) {
        if (!InflatesTo(stream, data))
            throw std::runtime_error(encoder + " made a stream that does not inflate back");
        // On a tie, the earlier stream, libdeflate's, is kept.
        if (best.bytes.empty() || stream.size() < best.bytes.size()) {
            best.bytes = std::move(stream);
            best.encoder = encoder;
        }
    };

    std::vector<uint8_t> stream = Libdeflate(data, 12);
    best.libdeflateSize = stream.size();
    consider(std::move(stream), "libdeflate 12");

    // Measured on our data: more iterations than 2000 or a block split
    // without a limit gain nothing, a single block loses 20 bytes, and every
    // setting costs build time on each fresh tree.
    stream = Zopfli(data, 2000, 15);
    best.zopfliSize = stream.size();
    consider(std::move(stream), "zopfli, 2000 iterations, at most 15 blocks");
    return best;
}
