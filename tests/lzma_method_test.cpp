// LZMA entries (Zip method 14): the builder's stream (its header, its
// dictionary, its end marker) read back by the codec's decoder; folders
// packed with each --method, in memory and streamed, the same on any number
// of threads; and the engine's run over LZMA entries, good and broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "codec/lzma_decode.h"
#include "extract/run.h"
#include "image/sfx_config.h"
#include "image/zip_records.h"
#include "platform/platform.h"
#include "tests/support/engine_harness.h"
#include "tests/support/folder_pack.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_files.h"
#include "tests/support/zip_maker.h"
#include "tests/support/zlib_streams.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/compression.h"
#include "tools/capsel-sfx/zip/folder_zip.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

namespace fs = std::filesystem;

struct Collected : InflateOutput {
    Bytes bytes;
};

void Collect(InflateOutput* output, const uint8_t* data, uint32_t count) {
    Bytes& b = static_cast<Collected*>(output)->bytes;
    b.insert(b.end(), data, data + count);
}

uint32_t NoMore(InflateInput*) {
    return 0;
}

// A method-14 entry's data decoded by the codec: its header, then exactly
// `size` bytes ending with the end marker when `endMarker`.
int DecodeEntryData(const Bytes& data, uint64_t size, bool endMarker, Bytes* out) {
    LzmaProperties p;
    if (data.size() < kLzmaHeaderSize ||
        Le16(data.data() + kLzmaHeaderPropertiesSize) != kLzmaPropertiesSize ||
        !ReadLzmaProperties(data.data() + kLzmaHeaderProperties, &p))
        return -1;
    uint32_t windowSize = LzmaWindowSize(p, size);
    if (windowSize == 0) return -2;
    std::vector<uint8_t> window(windowSize);
    auto decoder = std::make_unique<LzmaDecoder>();
    InflateInput in = {data.data() + kLzmaHeaderSize, (uint32_t)(data.size() - kLzmaHeaderSize),
                       NoMore};
    Collected sink;
    sink.flush = Collect;
    int r = LzmaDecode(decoder.get(), &in, &sink, p, size, endMarker, window.data(), windowSize);
    *out = sink.bytes;
    return r;
}

TEST(LzmaMethod, TheDictionaryIsTheFilesSizeWithinTheLimit) {
    const struct {
        uint64_t size;
        uint32_t dictionary;
    } cases[] = {
        {0, 4096},
        {1, 4096},
        {4097, 4097},
        {1000000, 1000000},
        {kLzmaDictionaryLimit, kLzmaDictionaryLimit},
        {kLzmaDictionaryLimit + 1ull, kLzmaDictionaryLimit},
        {4000000000ull, kLzmaDictionaryLimit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LzmaDictionaryFor(c.size), c.dictionary) << c.size;
}

// The header as the Zip note has it, the properties liblzma's preset uses,
// and a stream that the codec decodes whole with its end marker: a decoder
// told that no marker follows, or a size one less, does not take it.
TEST(LzmaMethod, TheEntryDataIsHeaderAndStreamWithTheEndMarker) {
    for (const Bytes& data : {BytesOf("a"), Text(5000, "the walk stops at the end record\n"),
                              Noise(70000, 3), Text(300000, "0123456789abcdef")}) {
        SCOPED_TRACE(data.size());
        Bytes packed = LzmaCompress(data.data(), data.size());
        ASSERT_GE(packed.size(), kLzmaHeaderSize);
        EXPECT_EQ(Le16(packed.data() + kLzmaHeaderPropertiesSize), kLzmaPropertiesSize);
        LzmaProperties p;
        ASSERT_TRUE(ReadLzmaProperties(packed.data() + kLzmaHeaderProperties, &p));
        EXPECT_EQ(p.lc, 3);
        EXPECT_EQ(p.lp, 0);
        EXPECT_EQ(p.pb, 2);
        EXPECT_EQ(p.dictionarySize, LzmaDictionaryFor(data.size()));
        Bytes out;
        EXPECT_EQ(DecodeEntryData(packed, data.size(), true, &out), kLzmaDone);
        EXPECT_TRUE(out == data);
        EXPECT_NE(DecodeEntryData(packed, data.size() - 1, true, &out), kLzmaDone);
        // The marker follows the last byte: decoded without asking for it,
        // the stream still ends there.
        EXPECT_EQ(DecodeEntryData(packed, data.size(), false, &out), kLzmaDone);
    }
}

// Text LZMA wins on, noise nothing wins on, a tiny file Deflate wins on (LZMA's
// header and end marker cost more), empty files, folders, a repeated file,
// and large files that stream when the in-memory limit is lowered.
void MakeFolder(const std::string& dir) {
    WriteFile(dir + "/a-empty", {});
    WriteFile(dir + "/b-tiny.txt", Text(100, "tiny "));
    WriteFile(dir + "/c-noise.bin", Noise(40000, 1));
    WriteFile(dir + "/d-large.txt", Text(300000, "the record walk stops at the end record\n"));
    WriteFile(dir + "/e-large-noise.bin", Noise(200000, 2));
    WriteFile(dir + "/f/copy-of-large.txt",
              Text(300000, "the record walk stops at the end record\n"));
    fs::create_directories(dir + "/g-empty-folder");
    for (int i = 0; i < 6; i++)
        WriteFile(dir + "/h/part" + std::to_string(i) + ".txt",
                  Text(1000 + 7000 * i, "part " + std::to_string(i % 5) + " of the folder\n"));
}

const char* MethodLabel(PackMethod m) {
    switch (m) {
    case PackMethod::Deflate:
        return "deflate";
    case PackMethod::Lzma:
        return "lzma";
    case PackMethod::Auto:
        return "auto";
    default:
        return "store";
    }
}

// Each method, in memory and streamed, on one thread and on three: the same
// archive whatever the threads; each entry's method the one asked for (or
// stored), an LZMA entry with the end-marker flag and version 6.3; every file
// decodes to its bytes. Auto is never larger than either method alone.
TEST(LzmaMethod, FoldersPackWithEachMethodTheSameOnAnyNumberOfThreads) {
    Scratch s;
    const std::string dir = s.Path("in");
    MakeFolder(dir);
    for (uint64_t limit : {uint64_t(32) << 20, uint64_t(100000)}) {
        std::map<PackMethod, size_t> sizes;
        for (PackMethod method :
             {PackMethod::Deflate, PackMethod::Lzma, PackMethod::Auto, PackMethod::Store}) {
            SCOPED_TRACE(std::string(MethodLabel(method)) + ", in-memory limit " +
                         std::to_string(limit));
            FolderOptions options;
            options.method = method;
            options.inMemoryLimit = limit;
            options.jobs = 1;
            Bytes one = PackFolder(s, dir, options, "packed.zip");
            options.jobs = 3;
            Bytes bytes = PackFolder(s, dir, options, "packed.zip");
            EXPECT_TRUE(bytes == one);
            sizes[method] = bytes.size();
            InputFile in(s.Path("packed.zip"));
            ZipArchive archive = ReadZipArchive(in);
            std::set<uint16_t> methods;
            for (const ZipEntry& e : archive.entries) {
                SCOPED_TRACE(e.name);
                if (e.name.back() == '/') continue;
                methods.insert(e.method);
                Bytes data(bytes.begin() + (long)e.dataOffset,
                           bytes.begin() + (long)(e.dataOffset + e.compressedSize));
                Bytes content = ReadFile(dir + "/" + e.name), out;
                bool marker = (e.flags & kFlagLzmaEndMarker) != 0;
                EXPECT_EQ(marker, e.method == kMethodLzma);
                EXPECT_EQ((e.localFlags & kFlagLzmaEndMarker) != 0, marker);
                if (e.method == kMethodLzma) {
                    EXPECT_EQ(e.versionNeeded, kVersionNeededLzma);
                    ASSERT_EQ(DecodeEntryData(data, content.size(), true, &out), kLzmaDone);
                } else if (e.method == kMethodDeflate) {
                    out = RawInflate(data, e.uncompressedSize);
                } else {
                    out = data;
                }
                EXPECT_TRUE(out == content);
            }
            const std::map<PackMethod, std::set<uint16_t>> expected = {
                {PackMethod::Deflate, {kMethodStored, kMethodDeflate}},
                {PackMethod::Lzma, {kMethodStored, kMethodLzma}},
                {PackMethod::Auto, {kMethodStored, kMethodDeflate, kMethodLzma}},
                {PackMethod::Store, {kMethodStored}},
            };
            EXPECT_EQ(methods, expected.at(method));
        }
        EXPECT_LE(sizes[PackMethod::Auto], sizes[PackMethod::Lzma]);
        EXPECT_LT(sizes[PackMethod::Lzma], sizes[PackMethod::Deflate]);
        EXPECT_LT(sizes[PackMethod::Deflate], sizes[PackMethod::Store]);
    }
}

// An LZMA entry as the builder writes it, of `plain`.
TestEntry LzmaEntry(const std::string& name, const Bytes& plain) {
    TestEntry e{name, LzmaCompress(plain.data(), plain.size())};
    e.method = kMethodLzma;
    e.flags = kFlagLzmaEndMarker;
    e.plain = plain;
    return e;
}

const char kUnsupported[] = "Unsupported compression method";

// A run over an LZMA entry that is broken in one way, after a good one: the
// good one is written, then the run ends with the message.
TEST(LzmaMethod, TheEngineDecodesLzmaEntriesAndRefusesBrokenOnes) {
    const Bytes text = Text(90000, "the record walk stops at the end record\n");
    const struct {
        const char* what;
        std::function<void(TestEntry&)> breakIt;
        bool flagged;        // the image carries LzmaEntries
        const char* message; // nullptr: the run completes
    } cases[] = {
        {"whole", [](TestEntry&) {}, true, nullptr},
        {"without the flag", [](TestEntry&) {}, false, kUnsupported},
        {"properties size 4", [](TestEntry& e) { e.data[kLzmaHeaderPropertiesSize] = 4; }, true,
         "Bad CRC"},
        {"properties byte 225", [](TestEntry& e) { e.data[kLzmaHeaderProperties] = 225; }, true,
         "Bad CRC"},
        {"header cut short", [](TestEntry& e) { e.data.resize(6); }, true, "Bad CRC"},
        {"stream cut short", [](TestEntry& e) { e.data.resize(e.data.size() - 5); }, true,
         "Bad CRC"},
        {"bytes after the end marker", [](TestEntry& e) { e.data.push_back(0); }, true, "Bad CRC"},
        {"uncompressed size one more",
         [&](TestEntry& e) {
             Bytes longer = text;
             longer.push_back('\n');
             e.plain = longer;
         },
         true, "Bad CRC"},
        {"dictionary over the limit on a file over it",
         [](TestEntry& e) {
             uint32_t dictionary = kLzmaDictionaryLimit * 2;
             for (int i = 0; i < 4; i++)
                 e.data[kLzmaHeaderProperties + 1 + i] = (uint8_t)(dictionary >> (8 * i));
             e.plain = Bytes(kLzmaDictionaryLimit + 1, 'x');
         },
         true, kUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        TestEntry broken = LzmaEntry("b.txt", text);
        c.breakIt(broken);
        h.UseArchive(MakeZip({LzmaEntry("a.txt", Text(5000, "first\n")), broken}));
        if (c.flagged) sfxConfig.flags |= LzmaEntries;
        RunOutcome r = h.Run();
        if (!c.message) {
            EXPECT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
            EXPECT_TRUE(h.Read("out/b.txt") == text);
        } else {
            EXPECT_EQ(r.result, 2);
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find(c.message), std::string::npos) << r.messages[0];
        }
        if (c.flagged) {
            EXPECT_TRUE(h.Read("out/a.txt") == Text(5000, "first\n"));
        }
    }
}

// The window is the system's memory: when none is left the entry is refused
// as one the run cannot unpack, and the run leaves nothing allocated.
TEST(LzmaMethod, AWindowTheSystemCannotGiveRefusesTheEntry) {
    EngineHarness h;
    h.UseArchive(MakeZip({LzmaEntry("a.txt", Text(5000, "first\n"))}));
    sfxConfig.flags |= LzmaEntries;
    platform.Alloc = [](uint32_t) -> void* { return nullptr; };
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.messages, std::vector<std::string>{kUnsupported});
}

} // namespace
