// Raw Deflate for the archives the builder makes from a folder. A file that
// fits in memory gets libdeflate at the chosen level (and, when asked for,
// zopfli, the smaller stream winning); a larger one streams through zlib at
// that level (9 at most), so that memory stays flat whatever the file's size.
// The Windows tool, built without libdeflate and zopfli, uses zlib for both,
// at the level or 9, whichever is lower.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

enum class DeflateEffort {
    Level, // the level alone
    Best,  // also zopfli, for buffers up to kZopfliLimit; only with libdeflate
};

// libdeflate's levels; zlib's go up to kZlibTopLevel.
const int kLowestLevel = 1;
const int kHighestLevel = 12;
const int kZlibTopLevel = 9;
// The level a folder is packed at unless another is asked for: measured on a
// folder of C headers (131 MB, 2 cores), level 9 with 2 threads built in about
// a third of `zip -9`'s time at 3% more bytes than level 12, whose build took
// three times as long again.
const int kDefaultLevel = 9;

// The largest buffer zopfli is given: its time and memory grow fast with the
// input, and above this size it gains little over libdeflate.
const size_t kZopfliLimit = 8u << 20;

// Compresses whole buffers, one after another, at one level; one per thread.
class Deflater {
  public:
    Deflater(int level, DeflateEffort effort);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The raw Deflate stream of the whole buffer.
    std::vector<uint8_t> Compress(const uint8_t* data, size_t size);

  private:
    int level_;
    DeflateEffort effort_;
    void* compressor_ = nullptr; // libdeflate's, kept out of this header
};

// Raw Deflate as a stream through zlib, at `level` (9 at most): input in
// pieces, output handed to `sink` as it is made.
class DeflateStream {
  public:
    DeflateStream(int level, std::function<void(const uint8_t*, size_t)> sink);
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
