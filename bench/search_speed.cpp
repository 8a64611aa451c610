// Prints how much faster the encoder is with the fast copy search
// than with the exhaustive one, per sample file, and how the fast encoder's
// time per byte on hard synthetic inputs compares with the sample median.
//
//   search_speed CORPUS_DIR [ROUNDS]
//
// Both encoders run in turns, ROUNDS times each (default 3), so that drift of
// a shared machine hits both alike; the figures are medians.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "codec/greedy_encoder.h"

using namespace velpack;

static double seconds_to_encode(const Bytes& data, CopySearch search, size_t* size)
{
    auto start = std::chrono::steady_clock::now();
    OutputBuffer out = encode_greedy_one_thread(data.data(), data.size(), search);
    auto stop = std::chrono::steady_clock::now();
    *size = out.pos;
    return std::chrono::duration<double>(stop - start).count();
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    std::vector<double> fast_per_byte;
    std::printf("%-40s %9s %12s %12s %8s\n", "file", "bytes", "fast ns/B", "exhaust ns/B",
                "ratio");
    for (const SampleFile& file : sample_files(dir)) {
        const std::string& name = file.name;
        const Bytes& data = file.data;
        std::vector<double> fast, slow;
        size_t fast_size = 0, slow_size = 0;
        for (int r = 0; r < rounds; ++r) {
            fast.push_back(seconds_to_encode(data, SEARCH_FAST, &fast_size));
            slow.push_back(seconds_to_encode(data, SEARCH_EXHAUSTIVE, &slow_size));
        }
        if (fast_size != slow_size) {
            std::printf("%s: the two searches disagree\n", name.c_str());
            return 1;
        }
        double f = median(fast) * 1e9 / double(data.size());
        double s = median(slow) * 1e9 / double(data.size());
        fast_per_byte.push_back(f);
        std::printf("%-40s %9zu %12.1f %12.1f %7.0fx\n", name.c_str(), data.size(), f, s, s / f);
    }
    if (fast_per_byte.empty()) {
        std::fprintf(stderr, "no sample files in %s\n", dir.c_str());
        return 2;
    }
    double corpus_median = median(fast_per_byte);
    std::printf("\nfast encoder, corpus median: %.1f ns/B\n\n", corpus_median);

    const size_t mib = 1 << 20;
    Bytes repeated = repeated_block(4096, mib, 3);
    struct Synthetic {
        const char* name;
        Bytes data;
    } synthetic[] = {{"1 MiB random", pseudo_random(mib, 256, 1)},
                     {"1 MiB random, 2 symbols", pseudo_random(mib, 2, 2)},
                     {"1 MiB of one 4096-byte block", repeated},
                     {"1 MiB of zeros", Bytes(mib, 0)}};
    std::printf("%-40s %12s %16s\n", "input", "fast ns/B", "x corpus median");
    for (const Synthetic& s : synthetic) {
        std::vector<double> t;
        size_t size = 0;
        for (int r = 0; r < rounds; ++r)
            t.push_back(seconds_to_encode(s.data, SEARCH_FAST, &size));
        double f = median(t) * 1e9 / double(s.data.size());
        std::printf("%-40s %12.1f %15.2fx\n", s.name, f, f / corpus_median);
    }
    return 0;
}
