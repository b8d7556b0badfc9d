// Decompression speed of our LZMA decoder against liblzma's raw decoder.
//
//   capsel_lzma_bench FILE... [benchmark options]
//
// Each file is one kind of data (scripts/bench-lzma makes text, programs and
// the README's sample folder concatenated). Each is compressed once by
// liblzma as one raw LZMA1 stream with the end marker, at preset 9 with the
// dictionary no larger than the file, as the builder writes an entry. Both
// decoders then decode the whole stream into a buffer of the file's size: ours
// through its window and flush (the window as LzmaWindowSize gives it,
// allocated once), liblzma with one lzma_stream kept across runs. Each
// decoder's output is checked once before timing starts. The benchmarks report
// uncompressed bytes per second; scripts/bench-lzma prints the ratio.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/lzma_decode.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Sample {
    std::string name;
    Bytes plain;
    Bytes packed;
    LzmaProperties properties;
};

std::vector<Sample> samples;

bool Compress(Sample& s) {
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    if (lzma_lzma_preset(&options, 9)) return false;
    uint32_t dictionary = options.dict_size;
    if (dictionary > s.plain.size()) dictionary = (uint32_t)s.plain.size();
    if (dictionary < 4096) dictionary = 4096;
    if (dictionary > kLzmaDictionaryLimit) dictionary = kLzmaDictionaryLimit;
    options.dict_size = dictionary;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return false;
    s.packed.resize(s.plain.size() + s.plain.size() / 2 + 1024);
    stream.next_in = s.plain.data();
    stream.avail_in = s.plain.size();
    stream.next_out = s.packed.data();
    stream.avail_out = s.packed.size();
    bool ok = lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END;
    s.packed.resize(stream.total_out);
    lzma_end(&stream);
    s.properties = {(uint8_t)options.lc, (uint8_t)options.lp, (uint8_t)options.pb, dictionary};
    return ok;
}

uint32_t NoMoreInput(InflateInput*) {
    return 0;
}

struct BufferOutput : InflateOutput {
    uint8_t* at;
};

void CopyOut(InflateOutput* output, const uint8_t* data, uint32_t count) {
    BufferOutput* buffer = static_cast<BufferOutput*>(output);
    memcpy(buffer->at, data, count);
    buffer->at += count;
}

LzmaDecoder decoder;

bool DecodeOurs(const Sample& s, Bytes& window, Bytes& out) {
    InflateInput input = {s.packed.data(), (uint32_t)s.packed.size(), NoMoreInput};
    BufferOutput output;
    output.flush = CopyOut;
    output.at = out.data();
    int result = LzmaDecode(&decoder, &input, &output, s.properties, s.plain.size(), true,
                            window.data(), (uint32_t)window.size());
    return result == kLzmaDone && output.at == out.data() + s.plain.size();
}

bool DecodeLiblzma(const Sample& s, lzma_stream* stream, Bytes& out) {
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    options.dict_size = s.properties.dictionarySize;
    options.lc = s.properties.lc;
    options.lp = s.properties.lp;
    options.pb = s.properties.pb;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(stream, filters) != LZMA_OK) return false;
    stream->next_in = s.packed.data();
    stream->avail_in = s.packed.size();
    stream->next_out = out.data();
    stream->avail_out = out.size();
    return lzma_code(stream, LZMA_FINISH) == LZMA_STREAM_END && stream->avail_out == 0;
}

void Ours(benchmark::State& state, const Sample* s) {
    Bytes window(LzmaWindowSize(s->properties, s->plain.size()));
    Bytes out(s->plain.size());
    if (!DecodeOurs(*s, window, out) || out != s->plain) {
        state.SkipWithError("wrong output");
        return;
    }
    for (auto _ : state) {
        DecodeOurs(*s, window, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * s->plain.size()));
}

void Liblzma(benchmark::State& state, const Sample* s) {
    Bytes out(s->plain.size());
    lzma_stream stream = LZMA_STREAM_INIT;
    if (!DecodeLiblzma(*s, &stream, out) || out != s->plain) {
        state.SkipWithError("liblzma failed");
        return;
    }
    for (auto _ : state) {
        DecodeLiblzma(*s, &stream, out);
        benchmark::DoNotOptimize(out.data());
    }
    lzma_end(&stream);
    state.SetBytesProcessed((int64_t)(state.iterations() * s->plain.size()));
}

} // namespace

int main(int argc, char** argv) {
    int files = 1;
    while (files < argc && argv[files][0] != '-')
        files++;
    if (files == 1) {
        fprintf(stderr, "usage: %s FILE... [benchmark options]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < files; i++) {
        Sample s;
        std::string path = argv[i];
        s.name = path.substr(path.find_last_of('/') + 1);
        std::ifstream in(path, std::ios::binary);
        s.plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (s.plain.empty() || !Compress(s)) {
            fprintf(stderr, "cannot read or compress %s\n", argv[i]);
            return 2;
        }
        fprintf(stderr, "%s: %zu bytes -> %zu bytes (dictionary %u)\n", s.name.c_str(),
                s.plain.size(), s.packed.size(), s.properties.dictionarySize);
        samples.push_back(std::move(s));
    }
    for (const Sample& s : samples) {
        benchmark::RegisterBenchmark(("Ours/" + s.name).c_str(), Ours, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Liblzma/" + s.name).c_str(), Liblzma, &s)
            ->Unit(benchmark::kMillisecond);
    }
    argv[files - 1] = argv[0];
    argc -= files - 1;
    argv += files - 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
