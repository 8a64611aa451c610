// Prints, per data type of the sample corpus, how much smaller the smallest-stream
// encoder's streams are than the greedy encoder's, and how fast each runs
// in process (medians of ROUNDS runs, taken in turns).
//
//   best_sizes CORPUS_DIR [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "codec/smallest_encoder.h"
#include "codec/greedy_encoder.h"

using namespace velpack;

// Returns the seconds of one encode call and leaves the stream's length in *size. The clock is
// stopped before out leaves its scope, so its destruction is not in the figure.
template <typename Encode>
static double timed(Encode encode, const Bytes& data, size_t* size)
{
    auto start = std::chrono::steady_clock::now();
    OutputBuffer out = encode(data.data(), data.size());
    auto stop = std::chrono::steady_clock::now();
    *size = out.pos;
    return std::chrono::duration<double>(stop - start).count();
}

// Sums over files: sizes in bytes, and for the times each file's median seconds. A row's rate is
// therefore total bytes over total time, in which slow and large files weigh most.
struct Totals {
    size_t files = 0, plain = 0, greedy = 0, best = 0;
    double greedy_s = 0, best_s = 0;
};

static void print_row(const std::string& name, const Totals& t)
{
    // The saving is relative to the greedy size: 1000 bytes greedy and 950 smallest print as 5.0%.
    std::printf("| %s | %zu | %zu | %zu | %zu | %.1f%% | %.1f | %.1f |\n", name.c_str(), t.files,
                t.plain, t.greedy, t.best, 100.0 * double(t.greedy - t.best) / double(t.greedy),
                double(t.plain) / t.greedy_s / 1e6, double(t.plain) / t.best_s / 1e6);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::map<std::string, Totals> by_type;
    std::vector<std::string> order;
    Totals all;
    std::vector<double> best_rates;
    for (const SampleFile& file : sample_files(dir)) {
        const std::string& type = file.type;
        const Bytes& data = file.data;
        std::vector<double> g, b;
        size_t gs = 0, bs = 0;
        // The encoders alternate within a round, so a machine that slows down or speeds up midway
        // affects both. gs and bs are overwritten each round and keep the last sizes.
        for (int r = 0; r < rounds; ++r) {
            g.push_back(timed([](const uint8_t* d, size_t n) { return encode_greedy_one_thread(d, n); }, data, &gs));
            b.push_back(timed(encode_best, data, &bs));
        }
        // Has to come before by_type[type] below, which creates the entry and would make every
        // type look known. order keeps the types as first met, where the map would sort them.
        if (!by_type.count(type))
            order.push_back(type);
        for (Totals* t : {&by_type[type], &all}) {
            t->files += 1;
            t->plain += data.size();
            t->greedy += gs;
            t->best += bs;
            t->greedy_s += median(g);
            t->best_s += median(b);
        }
        // Kept per file so that each counts equally. Files of 1, 1 and 10 MB taking a second each
        // have a median of 1 MB/s, while the "all" row shows 12 / 3 = 4.
        best_rates.push_back(double(data.size()) / median(b) / 1e6);
    }
    std::printf("| type | files | plain bytes | greedy bytes | smallest bytes | smaller by | greedy MB/s | smallest MB/s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& type : order)
        print_row(type, by_type[type]);
    print_row("all", all);
    std::printf("\nsmallest-stream encoder, median over the files: %.1f MB/s\n", median(best_rates));

    const size_t mib = 1 << 20;
    // 256 copies of the block fill the mebibyte exactly, and the fixed seed gives the same bytes
    // on each run.
    Bytes repeated = repeated_block(4096, mib, 7);
    struct Synthetic {
        const char* name;
        Bytes data;
    } synthetic[] = {{"1 MiB of zeros", Bytes(mib, 0)}, {"1 MiB of one 4096-byte block", repeated}};
    for (const Synthetic& s : synthetic) {
        std::vector<double> t;
        size_t size = 0;
        for (int r = 0; r < rounds; ++r)
            t.push_back(timed(encode_best, s.data, &size));
        std::printf("%s: %.1f MB/s\n", s.name, double(s.data.size()) / median(t) / 1e6);
    }
    return 0;
}
