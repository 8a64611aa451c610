// How fast velpack::scan goes through a disc-sized image: the sample files'
// greedy streams placed on sectors between stretches of random bytes and of
// zeros (as in a disc image), scanned aligned and unaligned, on one thread
// and on all.
//
//   scan_speed [CORPUS_DIR] [MEGABYTES]    (defaults: ../shared/corpus, 700)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_support.h"
#include "codec/velpack.h"

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "../shared/corpus";
    size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 700;
    std::vector<Bytes> streams;
    for (SampleFile& f : sample_files(dir)) {
        velpack::Result r = velpack::encode(f.data.data(), f.data.size());
        streams.push_back(r.bytes.to_vector());
    }
    if (streams.empty()) {
        std::fprintf(stderr, "no sample files in %s\n", dir.c_str());
        return 1;
    }
    // Random bytes, with a zeroed sector every so often and a stream wherever
    // one fits on a sector boundary after 64 KiB of other data.
    Bytes image(megabytes << 20);
    uint64_t state = 12345;
    for (auto& b : image) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = uint8_t(state >> 56);
    }
    size_t placed = 0;
    for (size_t at = 65536, i = 0; at < image.size(); ++i) {
        const Bytes& s = streams[i % streams.size()];
        if (at + s.size() > image.size())
            break;
        std::copy(s.begin(), s.end(), image.begin() + long(at));
        std::fill(image.begin() + long(at + s.size()),
                  image.begin() + long(std::min(image.size(), at + s.size() + 4096)), 0);
        at = (at + s.size() + 4096 + 65536 + 2047) / 2048 * 2048;
        ++placed;
    }
    std::printf("image: %zu MiB, %zu streams placed\n", megabytes, placed);
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (size_t align : {size_t(2048), size_t(1)}) {
        for (unsigned threads : {1u, cores}) {
            velpack::ScanOptions o;
            o.align = align;
            o.threads = threads;
            auto start = std::chrono::steady_clock::now();
            velpack::ScanResult r = velpack::scan(image.data(), image.size(), o);
            double t = seconds_since(start);
            size_t greedy = 0;
            for (const auto& f : r.streams)
                greedy += f.greedy;
            std::printf("align %5zu, %2u threads: %8zu candidates, %6zu streams (%zu greedy), "
                        "%6.2f s, %7.1f MB/s\n",
                        align, threads, r.candidates, r.streams.size(), greedy, t,
                        double(image.size()) / t / 1e6);
        }
    }
    return 0;
}
