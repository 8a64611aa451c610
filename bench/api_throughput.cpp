// Time per call of the public decode and encode on one file, through
// velpack.h alone: the C++ side that python/bench.py sets the Python module
// against, measured the same way (median of runs, each run as many calls as
// fill a tenth of a second).
//
//   api_throughput FILE
//
// Prints "decode SECONDS" and "encode SECONDS", per call, one per line.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "codec/velpack.h"

template <typename Call>
static double seconds_per_call(Call call)
{
    using clock = std::chrono::steady_clock;
    std::vector<double> runs;
    for (int run = 0; run < 7; ++run) {
        size_t calls = 0;
        clock::time_point start = clock::now();
        double elapsed = 0;
        do {
            call();
            ++calls;
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < 0.1);
        runs.push_back(elapsed / double(calls));
    }
    return median(runs);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: api_throughput FILE\n");
        return 2;
    }
    Bytes plain = read_all(argv[1]);
    velpack::Result stream = velpack::encode(plain.data(), plain.size());
    if (!stream) {
        std::fprintf(stderr, "%s: %s\n", argv[1], stream.message());
        return 1;
    }
    size_t sink = 0;
    double decode = seconds_per_call([&] {
        sink += velpack::decode(stream.data(), stream.size()).size();
    });
    double encode = seconds_per_call([&] {
        sink += velpack::encode(plain.data(), plain.size()).size();
    });
    std::printf("decode %.9f\nencode %.9f\n", decode, encode);
    return sink == 0 && !plain.empty(); // keeps the calls from being dropped
}
