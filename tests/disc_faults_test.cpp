// Faults that fuzz_disc and the cross-checks found in the disc library, each
// kept as the case that showed it.
#include <gtest/gtest.h>

#include "disc/velpack_disc.h"
#include "disc_builder.h"
#include "support.h"

#include <cstring>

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
    TestDisc layout;
    layout.files.push_back({"/A.BIN", random_bytes(100, 1)});
    Bytes bin = as_raw(build_disc(layout));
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

// A record whose name a path cannot give back (empty, "." or "..", holding
// a slash, or a dot left after the ";1" and the separating dot go) was
// listed under a path that find_entry reads as another entry's: an empty
// name in /DATA listed as "/DATA/", found as /DATA itself, and ".." a way
// out of an extract's folder.
TEST(DiscFaults, RecordsWhoseNamesNoPathGivesBackAreLeftOut)
{
    TestDisc layout;
    layout.files.push_back({"/DATA/ABCDEFGH.BIN", random_bytes(100, 1)});
    layout.files.push_back({"/DATA/KEPT.BIN", random_bytes(10, 2)});
    layout.files.push_back({"/X", random_bytes(10, 3)});
    BuiltDisc built = build_disc(layout);
    const std::string recorded = "ABCDEFGH.BIN;1";
    for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                    std::string("../../X;1"), std::string("A/B;1"),
                                    std::string("A\\B;1"), std::string("X..;1")}) {
        BuiltDisc hostile = built;
        Bytes& sector = hostile.sectors[hostile.lba_of.at("/DATA")];
        size_t at = 0;
        while (sector[at + 32] != recorded.size() ||
               std::memcmp(&sector[at + 33], recorded.data(), recorded.size()) != 0)
            at += sector[at];
        sector[at + 32] = uint8_t(name.size()); // the record keeps its length
        std::memcpy(&sector[at + 33], name.data(), name.size());
        Bytes iso = as_iso(hostile);
        OpenedDisc opened = open_disc(memory(iso));
        ASSERT_EQ(opened.error, DiscError::none);
        FileSystem fs = read_file_system(*opened.disc);
        ASSERT_EQ(fs.error, DiscError::none);
        EXPECT_EQ(fs.entries.size(), 3u) << "'" << name << "'"; // /DATA, its KEPT.BIN, /X
        EXPECT_EQ(fs.warnings.size(), 1u) << "'" << name << "'";
        for (const DiscEntry& e : fs.entries)
            EXPECT_EQ(find_entry(fs, e.path).entry, &e) << "'" << name << "': " << e.path;
    }
}

void le32_to(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

void be32_to(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * (3 - i)));
}

constexpr uint32_t L_TABLE = 18, M_TABLE = 19; // where the test disc's path tables lie

// The path table repeats what the directories say; a hostile or damaged one
// (an entry naming another directory's sector, a table said to lie past the
// image) must not change what is listed or found. The file system is read
// from the directory records alone, so each of these lists the same.
TEST(DiscFaults, APathTableThatDisagreesWithTheDirectoriesChangesNothing)
{
    TestDisc layout;
    layout.files.push_back({"/DATA/ONE.BIN", random_bytes(5000, 1)});
    layout.files.push_back({"/DATA/SUB/TWO.BIN", random_bytes(100, 2)});
    layout.files.push_back({"/MAP/THREE.BIN", random_bytes(3000, 3)});
    BuiltDisc built = build_disc(layout);
    auto listing = [](const BuiltDisc& disc) {
        Bytes iso = as_iso(disc);
        OpenedDisc opened = open_disc(memory(iso));
        EXPECT_EQ(opened.error, DiscError::none);
        FileSystem fs = read_file_system(*opened.disc);
        EXPECT_EQ(fs.error, DiscError::none);
        std::vector<std::string> rows;
        for (const DiscEntry& e : fs.entries) {
            EXPECT_EQ(find_entry(fs, e.path).entry, &e) << e.path;
            rows.push_back(e.path + " " + std::to_string(e.lba) + " " + std::to_string(e.size));
        }
        return rows;
    };
    const std::vector<std::string> expected = listing(built);
    ASSERT_EQ(expected.size(), 6u); // three directories, three files
    struct Case {
        const char* name;
        void (*damage)(BuiltDisc&);
    };
    const Case cases[] = {
        {"entries_naming_another_directory",
         [](BuiltDisc& d) {
             // Each entry: name length, extended length, LBA, parent, name.
             for (size_t at = 0; at + 8 <= 2048 && d.sectors[L_TABLE][at] != 0;
                  at += 8 + d.sectors[L_TABLE][at] + (d.sectors[L_TABLE][at] & 1)) {
                 le32_to(d.sectors[L_TABLE], at + 2, d.lba_of.at("/MAP"));
                 be32_to(d.sectors[M_TABLE], at + 2, d.lba_of.at("/MAP"));
             }
         }},
        {"garbage", [](BuiltDisc& d) {
             d.sectors[L_TABLE] = random_bytes(2048, 7);
             d.sectors[M_TABLE] = random_bytes(2048, 8);
         }},
        {"said_to_lie_past_the_image",
         [](BuiltDisc& d) {
             Bytes& pvd = d.sectors[16];
             le32_to(pvd, 132, 0xFFFFFFF0u); // its size
             be32_to(pvd, 136, 0xFFFFFFF0u);
             le32_to(pvd, 140, 0xFFFFFFF0u); // where the L and the M tables start
             be32_to(pvd, 148, 0xFFFFFFF0u);
         }},
    };
    for (const Case& c : cases) {
        BuiltDisc damaged = built;
        c.damage(damaged);
        ASSERT_NE(as_iso(damaged), as_iso(built)) << c.name;
        EXPECT_EQ(listing(damaged), expected) << c.name;
    }
}

} // namespace
