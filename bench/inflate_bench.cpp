// Decompression speed of the Inflater against zlib and libdeflate, and the
// speed of the CRC-32 paths against zlib's crc32.
//
//   capsel_bench CORPUS [benchmark options]
//
// The corpus is cut into 1 MB pieces, each compressed as raw Deflate by zlib
// at levels 6 and 9. Every benchmark decompresses all pieces of one level and
// reports the uncompressed bytes per second. Ours runs memory to memory into a
// buffer of the piece's size, as the stub unpacks its resources; each piece's
// output is checked once before timing starts.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "codec/crc32.h"
#include "codec/inflate.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Piece {
    Bytes plain;
    Bytes packed;
};

const size_t kPieceSize = 1 << 20;
std::vector<Piece> levels[10];
std::vector<uint8_t> corpus;

Bytes Deflate(const Bytes& data, int level) {
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, (uLong)data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool InflateOurs(const Piece& p, Bytes& out) {
    uint32_t produced = (uint32_t)p.plain.size();
    int result = InflateMemory(out.data(), &produced, p.packed.data(), (uint32_t)p.packed.size());
    return result == 0 && produced == p.plain.size();
}

void Ours(benchmark::State& state) {
    const std::vector<Piece>& pieces = levels[state.range(0)];
    Bytes out(kPieceSize);
    for (const Piece& p : pieces) {
        if (!InflateOurs(p, out) || memcmp(out.data(), p.plain.data(), p.plain.size()) != 0) {
            state.SkipWithError("wrong output");
            return;
        }
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Piece& p : pieces) {
            InflateOurs(p, out);
            bytes += p.plain.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)bytes);
}

void Zlib(benchmark::State& state) {
    const std::vector<Piece>& pieces = levels[state.range(0)];
    Bytes out(kPieceSize);
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -15);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Piece& p : pieces) {
            inflateReset(&z);
            z.next_in = const_cast<uint8_t*>(p.packed.data());
            z.avail_in = (uInt)p.packed.size();
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
            bytes += p.plain.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    state.SetBytesProcessed((int64_t)bytes);
}

void Libdeflate(benchmark::State& state) {
    const std::vector<Piece>& pieces = levels[state.range(0)];
    Bytes out(kPieceSize);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Piece& p : pieces) {
            size_t got;
            if (libdeflate_deflate_decompress(d, p.packed.data(), p.packed.size(), out.data(),
                                              out.size(), &got) != LIBDEFLATE_SUCCESS)
                state.SkipWithError("libdeflate failed");
            bytes += p.plain.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed((int64_t)bytes);
}

// CRC-32 over the whole corpus in 2048-byte pieces, as the output chunk runs
// it: byte by byte (the step alone), slicing by eight, the folding path where
// the processor has it (the dispatching CrcUpdate), and zlib's crc32.
void CrcRun(benchmark::State& state, uint32_t (*update)(uint32_t, const uint8_t*, uint32_t)) {
    const Bytes& data = corpus;
    uint32_t crc = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += 2048) {
            uint32_t n = (uint32_t)std::min<size_t>(2048, data.size() - at);
            crc = update(crc, data.data() + at, n);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * data.size()));
}

uint32_t CrcBytewise(uint32_t crc, const uint8_t* data, uint32_t count) {
    while (count--)
        crc = CrcStep(crc, *data++);
    return crc;
}

uint32_t CrcZlib(uint32_t crc, const uint8_t* data, uint32_t count) {
    return (uint32_t)crc32(crc, data, count);
}

void CrcBytes(benchmark::State& state) {
    CrcRun(state, CrcBytewise);
}
void CrcSlicing(benchmark::State& state) {
    CrcRun(state, CrcUpdateTables);
}
void CrcBest(benchmark::State& state) {
    CrcRun(state, CrcUpdate);
}
void CrcOfZlib(benchmark::State& state) {
    CrcRun(state, CrcZlib);
}

BENCHMARK(CrcBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(CrcSlicing)->Unit(benchmark::kMillisecond);
BENCHMARK(CrcBest)->Unit(benchmark::kMillisecond);
BENCHMARK(CrcOfZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(Zlib)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(Libdeflate)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s CORPUS [benchmark options]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    corpus.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (corpus.empty()) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    size_t packed[10] = {};
    for (int level : {6, 9}) {
        for (size_t at = 0; at < corpus.size(); at += kPieceSize) {
            Piece p;
            p.plain.assign(corpus.begin() + at,
                           corpus.begin() + std::min(corpus.size(), at + kPieceSize));
            p.packed = Deflate(p.plain, level);
            packed[level] += p.packed.size();
            levels[level].push_back(std::move(p));
        }
        fprintf(stderr, "level %d: %zu bytes -> %zu bytes in %zu pieces\n", level, corpus.size(),
                packed[level], levels[level].size());
    }
    BuildCrcTable();
    argv[1] = argv[0];
    argc--;
    argv++;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
