// In-process throughput of the greedy and the smallest-stream encoder and of the
// decoder on every sample file,
// beside memcpy of the same number of bytes (the physical reference for the
// decoder). Figures are bytes of plain data per second.
//
//   codec_bench [--corpus=DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "codec/smallest_encoder.h"
#include "codec/decoder.h"
#include "codec/greedy_encoder.h"
#include "codec/greedy_threads.h"
#include "codec/threads.h"

using namespace velpack;

namespace {

// A file's plain bytes and their greedy stream. The encoders and memcpy read plain; bench_decode
// reads packed, so it measures decoding of greedy streams only.
struct Sample {
    std::string name;
    Bytes plain;
    Bytes packed;
};

// The one list that load_samples fills and main registers from. The benchmarks hold pointers to
// its elements, so nothing may be added once registration has begun.
std::vector<Sample>& samples()
{
    static std::vector<Sample> all;
    return all;
}

void load_samples(const std::string& dir)
{
    for (SampleFile& file : sample_files(dir)) {
        Sample s;
        s.name = file.name;
        // The bytes are moved, not copied, and this must precede the encoding, which reads them
        // from s.plain.
        s.plain = std::move(file.data);
        OutputBuffer out = encode_greedy_one_thread(s.plain.data(), s.plain.size());
        // Only the first out.pos bytes are the stream.
        s.packed.assign(out.base, out.base + out.pos);
        samples().push_back(std::move(s));
    }
}

// Each iteration makes and drops its own output buffer, so that cost is part of the rate.
// DoNotOptimize keeps the compiler from discarding a result nobody reads.
void bench_encode(benchmark::State& state, const Sample* s)
{
    for (auto _ : state) {
        OutputBuffer out = encode_greedy_one_thread(s->plain.data(), s->plain.size());
        benchmark::DoNotOptimize(out.base);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->plain.size()));
}

// The sample files end to end: one input large enough to share among
// threads.
const Bytes& all_samples()
{
    // Joined on the first call and reused by later ones, so load_samples must have run before. The
    // callers fetch it ahead of their timed loop, which keeps the joining out of the figures.
    static Bytes all;
    if (all.empty())
        for (const Sample& s : samples())
            all.insert(all.end(), s.plain.begin(), s.plain.end());
    return all;
}

// The greedy encoder in blocks on range(0) threads (0: one per core) with
// blocks of range(1) positions, against encode/all_samples on one thread.
void bench_encode_blocks(benchmark::State& state)
{
    const Bytes& all = all_samples();
    // Settled once before the loop, so that only the encoding is timed.
    unsigned threads = threads_for(unsigned(state.range(0)));
    for (auto _ : state) {
        OutputBuffer out = encode_greedy_blocks(all.data(), all.size(), threads, size_t(state.range(1)));
        benchmark::DoNotOptimize(out.base);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(all.size()));
}

// The baseline for bench_encode_blocks: same input, but through the one-thread encoder.
void bench_encode_all(benchmark::State& state)
{
    const Bytes& all = all_samples();
    for (auto _ : state) {
        OutputBuffer out = encode_greedy_one_thread(all.data(), all.size());
        benchmark::DoNotOptimize(out.base);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(all.size()));
}

void bench_encode_best(benchmark::State& state, const Sample* s)
{
    for (auto _ : state) {
        OutputBuffer out = encode_best(s->plain.data(), s->plain.size());
        benchmark::DoNotOptimize(out.base);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->plain.size()));
}

void bench_decode(benchmark::State& state, const Sample* s)
{
    for (auto _ : state) {
        DecodeResult r = decode_block(s->packed.data(), s->packed.size());
        benchmark::DoNotOptimize(r.output.base);
    }
    // Counts plain bytes, not the packed ones read, so that the rate can be set directly against
    // memcpy and the encoders.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->plain.size()));
}

void bench_memcpy(benchmark::State& state, const Sample* s)
{
    // Allocated once outside the loop, so that the iterations time the copy alone.
    Bytes target(s->plain.size());
    for (auto _ : state) {
        std::memcpy(target.data(), s->plain.data(), s->plain.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the written bytes as observed; otherwise it could drop copies
        // that the next iteration overwrites.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->plain.size()));
}

} // namespace

int main(int argc, char** argv)
{
    std::string corpus = VELPACK_CORPUS_DIR;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // Our own flag is taken out here and the rest, program name included, goes on to Google
        // Benchmark. If the flag is given twice, the last one wins.
        if (std::strncmp(argv[i], "--corpus=", 9) == 0)
            corpus = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }
    load_samples(corpus);
    if (samples().empty()) {
        std::fprintf(stderr, "no sample files in %s\n", corpus.c_str());
        return 2;
    }
    // Iterates by reference because &s is kept until the benchmarks run; the address of a loop
    // copy would dangle by then.
    for (const Sample& s : samples()) {
        benchmark::RegisterBenchmark(("encode/" + s.name).c_str(), bench_encode, &s);
        benchmark::RegisterBenchmark(("encode_best/" + s.name).c_str(), bench_encode_best, &s);
        benchmark::RegisterBenchmark(("decode/" + s.name).c_str(), bench_decode, &s);
        benchmark::RegisterBenchmark(("memcpy/" + s.name).c_str(), bench_memcpy, &s);
    }
    // Wall-clock time, as for the block encoder below: by default the rate rests on the main
    // thread's CPU time, which misses work done on other threads. Both need the same clock to be
    // comparable.
    benchmark::RegisterBenchmark("encode/all_samples", bench_encode_all)->UseRealTime();
    // The product of the two lists gives two runs, threads 1 and threads 0, both with blocks of
    // GREEDY_BLOCK. The first shows what splitting into blocks costs by itself, the second what
    // the threads gain.
    benchmark::RegisterBenchmark("encode_blocks/all_samples", bench_encode_blocks)
        ->ArgNames({"threads", "block"})
        ->ArgsProduct({{1, 0}, {int64_t(GREEDY_BLOCK)}})
        ->UseRealTime();
    int count = int(rest.size());
    // Removes the flags it recognises from rest and lowers count to match. It has to come before
    // the run, which obeys those flags, such as a filter on the names registered above.
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
