// The codec beside LZ4 and zstd in one process on one thread, each library
// called through its public interface with the output's memory ready
// beforehand where the interface takes it (ours decodes into the caller's
// block; our encoders allocate their stream, as they must):
//
//   inprocess [CORPUS_DIR] [ROUNDS] [MIN_SIZE]
//
// For every sample file of at least MIN_SIZE bytes (default 65536): our
// decoder against LZ4's on LZ4 HC level 9 streams of the same file; our
// greedy encoder against LZ4 HC level 9 and zstd level 3; our smallest-stream
// encoder; and a floor for decoding the format: LZ4's decoder doing the work
// our stream asks for (lz4_of_codes.h). The contestants of one comparison run in turns, ROUNDS times
// (default 7), each turn repeated for at least TURN_SECONDS; the figures are
// the medians of the turns, in MB/s of plain data (10^6 bytes a second).
// Last, the decoders on every file in turn, one call a file, so that no
// file's codes are decoded over and over.
// Pin it to one core: taskset -c N inprocess.
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/lz4_of_codes.h"
#include "codec/decoder.h"
#include "codec/velpack.h"

namespace {

constexpr double TURN_SECONDS = 0.05;

double seconds_now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// One contestant: a call that handles the whole file once and says whether
// it gave the right result.
struct Contestant {
    Contestant(const char* name_, std::function<bool()> call_) : name(name_), call(std::move(call_)) {}

    const char* name;
    std::function<bool()> call;
    unsigned repeats = 1;
    std::vector<double> rates;
};

// Enough calls a turn to last TURN_SECONDS, from the time of one.
unsigned repeats_for(const std::function<bool()>& call)
{
    double start = seconds_now();
    if (!call()) {
        std::fprintf(stderr, "inprocess: a call gave the wrong result\n");
        std::exit(1);
    }
    double once = seconds_now() - start;
    return once >= TURN_SECONDS ? 1u : unsigned(TURN_SECONDS / (once > 1e-7 ? once : 1e-7)) + 1;
}

// Runs the contestants in turns and keeps each one's median in MB/s.
std::vector<double> race(std::vector<Contestant> contestants, size_t plain_size, unsigned rounds)
{
    for (Contestant& c : contestants)
        c.repeats = repeats_for(c.call);
    for (unsigned round = 0; round < rounds; ++round)
        for (Contestant& c : contestants) {
            double start = seconds_now();
            bool right = true;
            for (unsigned i = 0; i < c.repeats; ++i)
                right &= c.call();
            double took = seconds_now() - start;
            if (!right) {
                std::fprintf(stderr, "inprocess: %s gave a wrong result\n", c.name);
                std::exit(1);
            }
            c.rates.push_back(double(plain_size) * c.repeats / took / 1e6);
        }
    std::vector<double> medians;
    for (const Contestant& c : contestants)
        medians.push_back(median(c.rates));
    return medians;
}

// Our stream's work as an LZ4 block, checked to decode to `plain`.
Bytes lz4_block_of_codes(const velpack::Result& ours, const Bytes& plain)
{
    Bytes block = lz4_of_codes::block_of(lz4_of_codes::work_of(ours.data(), ours.size()), plain.data(),
                                         plain.size());
    Bytes check(plain.size());
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                reinterpret_cast<char*>(check.data()), int(block.size()), int(check.size()));
    if (n != int(plain.size()) || check != plain) {
        std::fprintf(stderr, "inprocess: the LZ4 block of our codes does not decode to the file\n");
        std::exit(1);
    }
    return block;
}

double lowest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

bool lz4_decodes(const Bytes& block, Bytes& out)
{
    return LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                               int(block.size()), int(out.size())) == int(out.size());
}

struct Row {
    std::string name;
    size_t size;
    double ours_decode, lz4_decode, floor;
    double greedy, lz4hc, zstd3;
    double smallest;
};

Row measure(const SampleFile& file, unsigned rounds)
{
    const Bytes& plain = file.data;
    const int n = int(plain.size());
    Bytes block(plain.size());

    velpack::EncodeOptions one_thread;
    velpack::Result ours = velpack::encode(plain.data(), plain.size(), one_thread);
    Bytes lz4(size_t(LZ4_compressBound(n)));
    lz4.resize(size_t(LZ4_compress_HC(reinterpret_cast<const char*>(plain.data()),
                                      reinterpret_cast<char*>(lz4.data()), n, int(lz4.size()), 9)));
    Bytes lz4_codes = lz4_block_of_codes(ours, plain);
    Bytes lz4_out(size_t(LZ4_compressBound(n)));
    Bytes zstd_out(ZSTD_compressBound(plain.size()));
    ZSTD_CCtx* zstd = ZSTD_createCCtx();
    std::vector<char> lz4hc_state(static_cast<size_t>(LZ4_sizeofStateHC()));

    auto same_plain = [&] { return std::equal(plain.begin(), plain.end(), block.begin()); };
    std::vector<double> decode = race(
        {{"velpack decode_into",
          [&] {
              velpack::DecodedTo d =
                  velpack::decode_into(ours.data(), ours.size(), block.data(), block.size());
              return d.plain_size == plain.size() && d.warnings == 0;
          }},
         {"LZ4_decompress_safe", [&] { return lz4_decodes(lz4, block); }},
         {"LZ4_decompress_safe of our codes", [&] { return lz4_decodes(lz4_codes, block); }}},
        plain.size(), rounds);
    if (!same_plain()) {
        std::fprintf(stderr, "inprocess: %s: decoded bytes differ\n", file.name.c_str());
        std::exit(1);
    }
    std::vector<double> encode = race(
        {{"velpack encode",
          [&] {
              velpack::Result r = velpack::encode(plain.data(), plain.size(), one_thread);
              return r.size() == ours.size();
          }},
         {"LZ4_compress_HC 9",
          [&] {
              return LZ4_compress_HC_extStateHC(lz4hc_state.data(),
                                                reinterpret_cast<const char*>(plain.data()),
                                                reinterpret_cast<char*>(lz4_out.data()), n,
                                                int(lz4_out.size()), 9) == int(lz4.size());
          }},
         {"ZSTD_compressCCtx 3",
          [&] {
              return !ZSTD_isError(ZSTD_compressCCtx(zstd, zstd_out.data(), zstd_out.size(),
                                                     plain.data(), plain.size(), 3));
          }}},
        plain.size(), rounds);
    ZSTD_freeCCtx(zstd);
    size_t smallest_size = velpack::encode_smallest(plain.data(), plain.size(), one_thread).size();
    std::vector<double> smallest = race(
        {{"velpack encode_smallest",
          [&] {
              return velpack::encode_smallest(plain.data(), plain.size(), one_thread).size() ==
                     smallest_size;
          }}},
        plain.size(), rounds);
    return Row{file.name, plain.size(), decode[0], decode[1], decode[2], encode[0], encode[1], encode[2],
               smallest[0]};
}

// The decoders on every file in turn, one call at a time: a file's codes
// are met once between the others' rather than over and over, as a host
// meets them, so the processor cannot learn a small file's branches by
// heart. Prints each file's MB/s (medians of `passes` calls) and the ratios.
void decode_in_turn(const std::vector<const SampleFile*>& files, unsigned passes)
{
    struct Streams {
        velpack::Result ours;
        Bytes lz4, lz4_codes;
        Bytes block;
        std::vector<double> ours_rates, lz4_rates, lz4_codes_rates;
    };
    std::vector<Streams> streams;
    for (const SampleFile* file : files) {
        const Bytes& plain = file->data;
        const int n = int(plain.size());
        Streams s;
        s.ours = velpack::encode(plain.data(), plain.size(), velpack::EncodeOptions());
        s.lz4.resize(size_t(LZ4_compressBound(n)));
        s.lz4.resize(size_t(LZ4_compress_HC(reinterpret_cast<const char*>(plain.data()),
                                            reinterpret_cast<char*>(s.lz4.data()), n,
                                            int(s.lz4.size()), 9)));
        s.lz4_codes = lz4_block_of_codes(s.ours, plain);
        s.block.resize(plain.size());
        streams.push_back(std::move(s));
    }
    auto rate = [](size_t bytes, double start) { return double(bytes) / (seconds_now() - start) / 1e6; };
    for (unsigned pass = 0; pass < passes; ++pass)
        for (Streams& s : streams) {
            double start = seconds_now();
            velpack::decode_into(s.ours.data(), s.ours.size(), s.block.data(), s.block.size());
            s.ours_rates.push_back(rate(s.block.size(), start));
            start = seconds_now();
            lz4_decodes(s.lz4, s.block);
            s.lz4_rates.push_back(rate(s.block.size(), start));
            start = seconds_now();
            lz4_decodes(s.lz4_codes, s.block);
            s.lz4_codes_rates.push_back(rate(s.block.size(), start));
        }
    std::printf("\n%-36s %9s | %8s %8s %6s %8s %6s %6s   (each file in turn, once a call)\n", "file",
                "bytes", "dec", "lz4 dec", "ratio", "floor", "/floor", "floor/lz4");
    std::vector<double> ratios, floor_ratios, floor_share;
    for (size_t i = 0; i < files.size(); ++i) {
        double ours = median(streams[i].ours_rates), lz4 = median(streams[i].lz4_rates),
               floor = median(streams[i].lz4_codes_rates);
        std::printf("%-36s %9zu | %8.0f %8.0f %6.2f %8.0f %6.2f %6.2f\n", files[i]->name.c_str(),
                    files[i]->data.size(), ours, lz4, ours / lz4, floor, ours / floor, floor / lz4);
        ratios.push_back(ours / lz4);
        floor_ratios.push_back(ours / floor);
        floor_share.push_back(floor / lz4);
    }
    std::printf("median: decode in turn %.2fx LZ4 (lowest %.2f); LZ4 on our codes' work %.2fx LZ4 on its "
                "own, ours %.2fx of that (medians of %u calls each)\n",
                median(ratios), lowest(ratios), median(floor_share), median(floor_ratios), passes);
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : VELPACK_CORPUS_DIR;
    unsigned rounds = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 7;
    size_t min_size = argc > 3 ? size_t(std::strtoull(argv[3], nullptr, 10)) : 65536;
    if (rounds == 0)
        rounds = 1;
    std::vector<Row> rows;
    const std::vector<SampleFile> files = sample_files(dir);
    std::vector<const SampleFile*> measured;
    for (const SampleFile& file : files)
        if (file.data.size() >= min_size) {
            rows.push_back(measure(file, rounds));
            measured.push_back(&file);
        }
    if (rows.empty()) {
        std::fprintf(stderr, "inprocess: no sample file of %zu bytes or more in %s\n", min_size,
                     dir.c_str());
        return 1;
    }
    std::printf("%-36s %9s | %8s %8s %6s %8s %6s | %7s %7s %7s %6s %6s | %8s\n", "file", "bytes",
                "dec", "lz4 dec", "ratio", "floor", "/floor", "greedy", "lz4hc9", "zstd3", "x hc9", "x zstd", "smallest");
    std::vector<double> floor_ratio, lz4_floor, decode_ratio, hc_ratio, zstd_ratio, smallest;
    for (const Row& r : rows) {
        std::printf("%-36s %9zu | %8.0f %8.0f %6.2f %8.0f %6.2f | %7.1f %7.1f %7.1f %6.2f %6.2f | %8.2f\n",
                    r.name.c_str(), r.size, r.ours_decode, r.lz4_decode,
                    r.ours_decode / r.lz4_decode, r.floor, r.ours_decode / r.floor, r.greedy, r.lz4hc, r.zstd3, r.greedy / r.lz4hc,
                    r.greedy / r.zstd3, r.smallest);
        decode_ratio.push_back(r.ours_decode / r.lz4_decode);
        floor_ratio.push_back(r.ours_decode / r.floor);
        lz4_floor.push_back(r.lz4_decode / r.floor);
        hc_ratio.push_back(r.greedy / r.lz4hc);
        zstd_ratio.push_back(r.greedy / r.zstd3);
        smallest.push_back(r.smallest);
    }
    std::printf("median: decode %.2fx LZ4 (lowest %.2f); greedy %.2fx LZ4 HC 9 (lowest %.2f), "
                "%.2fx zstd -3; smallest %.2f MB/s\n",
                median(decode_ratio), lowest(decode_ratio), median(hc_ratio), lowest(hc_ratio),
                median(zstd_ratio), median(smallest));
    std::printf("decode floor (LZ4's decoder on our codes' work): ours %.2fx of it, LZ4 on its own "
                "streams %.2fx of it (medians)\n",
                median(floor_ratio), median(lz4_floor));
    std::printf("(MB/s of plain data, medians of %u turns each, one thread)\n", rounds);
    const unsigned passes = 40 * rounds;
    decode_in_turn(measured, passes);
    return 0;
}
