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
// The level a folder is packed at unless another is asked for: the smallest
// output that builds in at most half of `zip -9`'s time on each folder
// measured. On C headers (119 MB, 7,976 files) level 9 took 0.55 of zip -9's
// processor time on one thread and made 3.0% more bytes than level 12, which
// took 5.4 times as long; level 10 came within 0.3% of level 12 but took 1.6
// times zip -9's processor time. On a small folder of generated text and
// number tables (4.3 MB) level 9 took 0.65 of zip -9's time on two threads
// and level 7 0.33, for 0.08% more bytes; on a program folder of libraries
// and documents (116 MB) level 7 took 0.5 of level 9's time for 0.15% more
// bytes, and on the C headers with links followed half its time for 0.5%.
const int kDefaultLevel = 7;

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
