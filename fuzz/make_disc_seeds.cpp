// Writes the seeds of fuzz_disc: small images the tests' builder makes, as
// .iso and as raw .bin, some with a .cue sheet behind the marker, and hostile
// ones (a directory loop, extents past the end, huge sizes, a record that
// crosses its sector, a sheet with gaps and audio tracks).
//   make_disc_seeds OUT_DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/disc_builder.h"

namespace {

const std::string CUE_MARKER = "\n@cue@\n";

TestDisc small_disc()
{
    TestDisc d;
    d.files.push_back({"/SYSTEM.CNF", {'B', 'O', 'O', 'T', '\n'}});
    d.files.push_back({"/EMPTY.DAT", {}});
    d.files.push_back({"/DATA/EXACT.BIN", Bytes(2048, 0x5A)});
    d.files.push_back({"/DATA/Mixed.Txt", Bytes(3000, 'x')});
    d.files.push_back({"/DATA/MIXED.TXT", Bytes(10, 'y')});
    d.files.push_back({"/MOVIE/INTRO.STR", Bytes(velpack::FORM2_DATA_SIZE * 2, 0x33),
                       velpack::FileForm::form2, 1});
    d.files.push_back({"/MOVIE/VOICE.XA", Bytes(velpack::FORM2_DATA_SIZE, 0x44),
                       velpack::FileForm::interleaved, 2});
    d.empty_directories.push_back("/NOTHING");
    return d;
}

void put32(Bytes& sector, size_t at, uint32_t v) // both byte orders
{
    for (int i = 0; i < 4; ++i) {
        sector[at + i] = uint8_t(v >> (8 * i));
        sector[at + 7 - i] = uint8_t(v >> (8 * i));
    }
}

// The offset of the record named `name` in a directory sector.
size_t record_of(const Bytes& sector, const std::string& name)
{
    for (size_t at = 0; at + 33 < sector.size() && sector[at] != 0; at += sector[at])
        if (sector[at + 32] == name.size() && std::memcmp(&sector[at + 33], name.data(), name.size()) == 0)
            return at;
    std::fprintf(stderr, "no record %s\n", name.c_str());
    std::exit(1);
}

void write(const std::string& dir, const std::string& name, const Bytes& data)
{
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

Bytes with_cue(const Bytes& image, const std::string& cue)
{
    Bytes out = image;
    out.insert(out.end(), CUE_MARKER.begin(), CUE_MARKER.end());
    out.insert(out.end(), cue.begin(), cue.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_disc_seeds OUT_DIR\n");
        return 2;
    }
    std::string out = argv[1];
    const BuiltDisc built = build_disc(small_disc());
    write(out, "small.iso", as_iso(built));
    write(out, "small.bin", as_raw(built));
    write(out, "zero_edc.bin", as_raw(built, {12, 13, 14, 15, built.lba_of.at("/MOVIE/INTRO.STR")}));
    write(out, "small.cue", with_cue(as_raw(built), cue_sheet("small.bin", {})));
    write(out, "audio.cue", with_cue(as_raw(built), cue_sheet("small.bin", {"t2.bin"}) +
                                                        "  PREGAP 00:02:00\n  POSTGAP 00:01:00\n"));
    write(out, "mode1.cue", with_cue(as_iso(built), "FILE \"a.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"));

    // Hostile: each a change to one record of the built volume.
    struct Change {
        const char* name;
        const char* directory;
        const char* record;
        uint32_t lba;  // 0: kept
        uint32_t size; // 0: kept
    };
    const uint32_t root = built.root_lba, total = uint32_t(built.sectors.size());
    const Change changes[] = {
        {"loop", "/", "NOTHING", root, 0}, // a subdirectory that is the root again
        {"extent_past_end", "/", "SYSTEM.CNF;1", total - 1, 5000},
        {"huge_size", "/DATA", "EXACT.BIN;1", 0, 0xFFFFFFFF},
        {"lba_overflow", "/", "SYSTEM.CNF;1", 0xFFFFFFF0, 0x100000},
        {"directory_huge", "/", "MOVIE", 0, 0xFFFFF800},
        {"directory_is_pvd", "/", "NOTHING", 16, 2048},
    };
    for (const Change& c : changes) {
        BuiltDisc hostile = built;
        Bytes& sector = hostile.sectors[hostile.lba_of.at(c.directory)];
        size_t at = record_of(sector, c.record);
        if (c.lba != 0)
            put32(sector, at + 2, c.lba);
        if (c.size != 0)
            put32(sector, at + 10, c.size);
        write(out, std::string(c.name) + ".iso", as_iso(hostile));
        write(out, std::string(c.name) + ".bin", as_raw(hostile));
    }
    {
        BuiltDisc crossing = built;
        Bytes& sector = crossing.sectors[root];
        size_t last = 0;
        for (size_t at = 0; sector[at] != 0; at += sector[at])
            last = at;
        // Long records from the last one on, the final one past the sector's end.
        for (size_t at = last; at < sector.size(); at += 254)
            sector[at] = 254;
        write(out, "record_crossing.iso", as_iso(crossing));
    }
    return 0;
}
