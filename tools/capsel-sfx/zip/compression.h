// Raw Deflate for the archives the builder makes from a folder. A file that
// fits in memory gets libdeflate at the chosen level (and, when asked for,
// zopfli, the smaller stream winning); a larger one streams through zlib at
// that level (9 at most), so that memory stays flat whatever the file's size.
// The Windows tool, built without libdeflate and zopfli, uses zlib for both,
// at the level or 9, whichever is lower. LZMA (Zip method 14) comes from
// liblzma, which only the POSIX tool has (CAPSEL_LIBLZMA).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

// How a folder's files are compressed (build --method).
enum class PackMethod {
    Deflate, // Deflate, stored when it does not make a file smaller
    Lzma,    // LZMA, stored when it does not make a file smaller
    Auto,    // the smaller of Deflate and LZMA, stored when neither helps
    Store,   // every file stored
};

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

#ifdef CAPSEL_LIBLZMA
// liblzma's preset 9 (with the dictionary set per file, presets 6 to 9 are
// the same settings). Its extreme search made the folders measured no smaller:
// on the README's folder (4 MB) it came to 0.02% more bytes, on the
// program folder (116 MB, 2,517 files) 0.05% more, in the same time.
extern const uint32_t kLzmaPreset;

// The dictionary an LZMA stream of `size` bytes is written with: the size
// itself (at least 4096, the smallest the format knows), at most
// kLzmaDictionaryLimit. The self-extractor allocates a window of that size
// for the entry, so no file, however large, asks it for more than the limit.
uint32_t LzmaDictionaryFor(uint64_t size);

// A Zip method-14 entry's data as a stream through liblzma: the entry's LZMA
// header (encoder version, properties), then the raw LZMA stream of the `size`
// bytes given through Add, ended by the end marker (general purpose bit 1).
// The output goes to `sink` as it is made.
class LzmaStream {
  public:
    LzmaStream(uint64_t size, std::function<void(const uint8_t*, size_t)> sink);
    ~LzmaStream();
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    void Add(const uint8_t* data, size_t size);
    // Ends the stream; no Add after it.
    void Finish();

  private:
    void Run(const uint8_t* data, size_t size, bool finish);

    std::function<void(const uint8_t*, size_t)> sink_;
    void* stream_; // lzma_stream, kept out of this header
    std::vector<uint8_t> out_;
};

// A whole buffer as a method-14 entry's data.
std::vector<uint8_t> LzmaCompress(const uint8_t* data, size_t size);
#endif
