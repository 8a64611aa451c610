// How fast velpack::scan goes through images shaped against it, beside
// random bytes: bytes of image a second, the median of a few runs.
//
//   markers: 0x01 bytes then one 0xFF, so that every offset is a stream
//            reaching the end code, none of them greedy;
//   runs:    01 (F1 FF 01)... FF, so that every third offset is a stream of
//            byte runs, each one greedy-looking and checked;
//   random:  random bytes (streams that decode cleanly now and then).
//
//   scan_shapes [LARGEST_MIB] [RUNS]    (defaults: 16, 3)
//
// A shape whose run took longer than 20 s is not tried at larger sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/velpack.h"

using Bytes = std::vector<uint8_t>;

static Bytes markers(size_t size)
{
    Bytes image(size, 0x01);
    image.back() = 0xFF;
    return image;
}

static Bytes runs(size_t size)
{
    Bytes image{0x01};
    while (image.size() + 3 < size)
        image.insert(image.end(), {0xF1, 0xFF, 0x01});
    image.push_back(0xFF);
    return image;
}

static Bytes random_image(size_t size)
{
    Bytes image(size);
    uint64_t state = 2024;
    for (auto& b : image) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = uint8_t(state >> 56);
    }
    return image;
}

static double seconds_of_scan(const Bytes& image, unsigned threads)
{
    velpack::ScanOptions options;
    options.threads = threads;
    auto start = std::chrono::steady_clock::now();
    velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
        std::fprintf(stderr, "scan failed: %s\n", velpack::error_message(r.error));
        std::exit(1);
    }
    return t;
}

int main(int argc, char** argv)
{
    size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16) << 20;
    int runs_each = argc > 2 ? std::atoi(argv[2]) : 3;
    struct Shape {
        const char* name;
        Bytes (*make)(size_t);
    };
    const Shape shapes[] = {{"markers", markers}, {"runs", runs}, {"random", random_image}};
    const double too_slow = 20;
    for (const Shape& shape : shapes) {
        for (unsigned threads : {1u, 4u}) {
            bool given_up = false;
            for (size_t size = size_t(16) << 10; size <= largest; size *= 4) {
                if (given_up) {
                    std::printf("%-8s %8zu KiB, %u thread%s:   not tried (too slow below)\n",
                                shape.name, size >> 10, threads, threads == 1 ? " " : "s");
                    continue;
                }
                Bytes image = shape.make(size);
                std::vector<double> times;
                for (int i = 0; i < runs_each && !given_up; ++i) {
                    times.push_back(seconds_of_scan(image, threads));
                    given_up = times.back() > too_slow;
                }
                std::sort(times.begin(), times.end());
                double median = times[times.size() / 2];
                std::printf("%-8s %8zu KiB, %u thread%s: %9.3f s, %10.2f MB/s (median of %zu)\n",
                            shape.name, size >> 10, threads, threads == 1 ? " " : "s", median,
                            double(size) / median / 1e6, times.size());
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
