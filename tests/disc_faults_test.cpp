// Faults that fuzz_disc and the cross-checks found in the disc library, each
// kept as the case that showed it.
#include <gtest/gtest.h>

#include "disc/velpack_disc.h"
#include "disc_builder.h"
#include "support.h"

namespace {

using namespace velpack;

// The sectors a CD addresses: its headers count to 99:59:74, two seconds
// of lead-in before LBA 0.
constexpr uint32_t CD_SECTORS = (99 * 60 + 59) * 75 + 74 + 1 - 150;

std::unique_ptr<ByteSource> memory(const Bytes& bytes)
{
    return std::unique_ptr<ByteSource>(new MemorySource(bytes.data(), bytes.size()));
}

// PREGAP and POSTGAP sectors are held by no file, so a sheet could make a
// disc of billions of sectors out of a small .bin, and checking it took
// minutes. A disc ends where its headers' addresses do.
TEST(DiscFaults, CueGapsPastTheLastAddressACdHasAreRefused)
{
    TestDisc spec;
    spec.files.push_back({"/A.BIN", random_bytes(100, 1)});
    Bytes bin = as_raw(build_disc(spec));
    Bytes audio(RAW_SECTOR_SIZE * 10, 0);
    struct Case {
        const char* name;
        const char* gap; // of each audio track
        unsigned tracks;
        bool opens;
    };
    const Case cases[] = {
        {"two_seconds", "PREGAP 00:02:00", 3, true},
        {"a_full_cd", "PREGAP 99:00:00", 1, true},
        {"past_the_last_address", "PREGAP 99:59:74", 1, false},
        {"postgaps_past_it", "POSTGAP 60:00:00", 3, false},
        {"many_long_gaps", "PREGAP 9999:00:00", 40, false},
    };
    for (const Case& c : cases) {
        std::string cue = "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
        for (unsigned t = 2; t < 2 + c.tracks; ++t)
            cue += "FILE \"a.bin\" BINARY\nTRACK " + std::to_string(t) + " AUDIO\n" + c.gap +
                   "\nINDEX 01 00:00:00\n";
        ParsedCue sheet = parse_cue(cue.data(), cue.size());
        ASSERT_EQ(sheet.error, DiscError::none) << c.name;
        std::vector<std::unique_ptr<ByteSource>> files;
        files.push_back(memory(bin));
        for (unsigned t = 0; t < c.tracks; ++t)
            files.push_back(memory(audio));
        OpenedDisc opened = open_cue_disc(sheet.sheet, std::move(files));
        if (c.opens) {
            ASSERT_EQ(opened.error, DiscError::none) << c.name << ": " << opened.detail;
            EXPECT_LE(opened.disc->sector_count(), CD_SECTORS) << c.name;
        } else {
            EXPECT_EQ(opened.error, DiscError::bad_cue) << c.name;
        }
    }
}

} // namespace
