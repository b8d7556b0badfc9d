// Raw Deflate for the archives the builder makes from a folder. A file that
// fits in memory gets libdeflate's strongest level (and, when asked for,
// zopfli, the smaller stream winning); a larger one streams through zlib at
// level 9, so that memory stays flat whatever the file's size. The Windows
// tool, built without libdeflate and zopfli, uses zlib's level 9 for both.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

enum class DeflateEffort {
    Strong, // libdeflate level 12 (zlib level 9 without libdeflate)
    Best,   // also zopfli, for buffers up to kZopfliLimit; only with libdeflate
};

// The largest buffer zopfli is given: its time and memory grow fast with the
// input, and above this size it gains little over libdeflate.
const size_t kZopfliLimit = 8u << 20;

// The raw Deflate stream of the whole buffer.
std::vector<uint8_t> DeflateBuffer(const uint8_t* data, size_t size, DeflateEffort effort);

// Raw Deflate as a stream, zlib at level 9: input in pieces, output handed
// to `sink` as it is made.
class DeflateStream {
  public:
    explicit DeflateStream(std::function<void(const uint8_t*, size_t)> sink);
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    void Add(const uint8_t* data, size_t size);
    // Ends the stream; no Add after it.
    void Finish();

  private:
    void Run(const uint8_t* data, size_t size, int flush);

    std::function<void(const uint8_t*, size_t)> sink_;
    void* stream_; // z_stream, kept out of this header
    std::vector<uint8_t> out_;
};
