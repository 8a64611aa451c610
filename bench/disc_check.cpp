// How fast the disc library checks a sector's EDC and ECC: a raw Mode 2
// image built in memory (Form 1 and Form 2 sectors mixed, their check data
// written by velpack::write_sector_check), checked whole by
// velpack::check_disc on one thread and on all; write_sector_check alone;
// and check_sector of Mode 1, Form 1 and Form 2 sectors on one core.
//
//   disc_check [SECTORS] [RUNS]    (defaults: 300000, about a 700 MB CD; 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "bench/bench_support.h"
#include "disc/velpack_disc.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median time of `runs` calls of `work`.
double median_seconds(unsigned runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (unsigned i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(seconds_since(start));
    }
    return median(times);
}

uint8_t bcd(uint32_t v)
{
    return uint8_t((v / 10) << 4 | (v % 10));
}

enum class Form { mode1, form1, form2 };

// Sync, header and sub-header of the sector at `lba`, its user data
// pseudo-random; the check data still to be written.
void frame_sector(uint8_t* raw, uint32_t lba, Form form, uint64_t& seed)
{
    std::memset(raw, 0, velpack::RAW_SECTOR_SIZE);
    std::memset(raw + 1, 0xFF, 10);
    uint32_t address = lba + velpack::LBA_TO_MSF;
    raw[12] = bcd(address / (60 * velpack::SECTORS_PER_SECOND));
    raw[13] = bcd(address / velpack::SECTORS_PER_SECOND % 60);
    raw[14] = bcd(address % velpack::SECTORS_PER_SECOND);
    raw[15] = form == Form::mode1 ? 1 : 2;
    size_t data_at = 16, data_size = velpack::FORM1_DATA_SIZE;
    if (form != Form::mode1) {
        uint8_t submode = form == Form::form2 ? velpack::SUBMODE_FORM2 | velpack::SUBMODE_AUDIO
                                              : velpack::SUBMODE_DATA;
        const uint8_t subheader[4] = {1, 0, submode, 0};
        std::memcpy(raw + 16, subheader, 4);
        std::memcpy(raw + 20, subheader, 4);
        data_at = 24;
        data_size = form == Form::form2 ? velpack::FORM2_DATA_SIZE : velpack::FORM1_DATA_SIZE;
    }
    for (size_t i = 0; i < data_size; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        raw[data_at + i] = uint8_t(seed >> 56);
    }
}

// A PlayStation-like mix: runs of Form 1 data, every fifth sector Form 2
// (streamed audio and video between the files).
Form mixed_form(uint32_t lba)
{
    return lba % 5 == 4 ? Form::form2 : Form::form1;
}

void print_rate(const char* what, uint64_t sectors, double seconds)
{
    std::printf("%-38s %9.1f ms  %10.0f sectors/s  %8.1f MB/s\n", what, seconds * 1e3,
                double(sectors) / seconds, double(sectors) * velpack::RAW_SECTOR_SIZE / seconds / 1e6);
}

// check_sector alone on `count` sectors of one form, read from the image
// they are built in (so that it is memory, not the cache, they come from).
void time_check_sector(Form form, const char* name, uint32_t count, unsigned runs)
{
    std::vector<velpack::Sector> sectors(count);
    uint64_t seed = 99;
    for (uint32_t i = 0; i < count; ++i) {
        velpack::Sector& s = sectors[i];
        s.lba = i;
        frame_sector(s.raw, i, form, seed);
        velpack::write_sector_check(s.raw);
        s.kind = form == Form::mode1   ? velpack::SectorKind::mode1
                 : form == Form::form1 ? velpack::SectorKind::mode2_form1
                                       : velpack::SectorKind::mode2_form2;
    }
    uint64_t valid = 0;
    double t = median_seconds(runs, [&] {
        for (const velpack::Sector& s : sectors)
            valid += velpack::check_sector(s) == velpack::SectorState::valid;
    });
    if (valid != uint64_t(count) * runs)
        std::printf("  (%s: %llu of %llu valid!)\n", name, (unsigned long long)valid,
                    (unsigned long long)count * runs);
    print_rate(name, count, t);
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t count = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 300000;
    unsigned runs = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 5;
    if (count == 0 || runs == 0) {
        std::fprintf(stderr, "usage: disc_check [SECTORS] [RUNS]\n");
        return 2;
    }
    Bytes image(size_t(count) * velpack::RAW_SECTOR_SIZE);
    uint64_t seed = 1;
    for (uint32_t lba = 0; lba < count; ++lba)
        frame_sector(&image[size_t(lba) * velpack::RAW_SECTOR_SIZE], lba, mixed_form(lba), seed);

    // The framed sectors kept, so that each run writes the same check data.
    Bytes framed = image;
    double write = median_seconds(runs, [&] {
        std::memcpy(image.data(), framed.data(), image.size());
        for (uint32_t lba = 0; lba < count; ++lba)
            velpack::write_sector_check(&image[size_t(lba) * velpack::RAW_SECTOR_SIZE]);
    });
    // The copy, timed alone, taken off.
    double copy = median_seconds(runs, [&] { std::memcpy(image.data(), framed.data(), image.size()); });
    for (uint32_t lba = 0; lba < count; ++lba)
        velpack::write_sector_check(&image[size_t(lba) * velpack::RAW_SECTOR_SIZE]);
    framed = Bytes();

    velpack::OpenedDisc opened = velpack::open_disc(
        std::unique_ptr<velpack::ByteSource>(new velpack::MemorySource(image.data(), image.size())));
    if (opened.error != velpack::DiscError::none) {
        std::fprintf(stderr, "%s\n", velpack::disc_error_message(opened.error));
        return 1;
    }
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("image: %u sectors (%.1f MB), 4 in 5 Form 1, 1 in 5 Form 2; %u cores; "
                "median of %u runs\n",
                count, double(image.size()) / 1e6, cores, runs);
    for (unsigned threads : {1u, cores}) {
        velpack::DiscCheck found;
        double t = median_seconds(runs, [&] { found = velpack::check_disc(*opened.disc, threads); });
        if (found.valid != count || found.error != velpack::DiscError::none)
            std::printf("  (only %llu of %u sectors valid!)\n", (unsigned long long)found.valid, count);
        char what[64];
        std::snprintf(what, sizeof what, "check_disc, %u thread%s", threads, threads == 1 ? "" : "s");
        print_rate(what, count, t);
    }
    print_rate("write_sector_check, 1 thread", count, write - copy);

    uint32_t each = std::min<uint32_t>(count, 20000);
    time_check_sector(Form::mode1, "check_sector Mode 1, 1 thread", each, runs);
    time_check_sector(Form::form1, "check_sector Mode 2 Form 1, 1 thread", each, runs);
    time_check_sector(Form::form2, "check_sector Mode 2 Form 2, 1 thread", each, runs);
    return 0;
}
