// Disc images for the tests, written here rather than taken from any game:
// an ISO 9660 volume with CD-XA records laid out sector by sector, then kept
// as 2048-byte sectors (.iso) or wrapped into raw 2352-byte Mode 2 sectors
// with their sub-headers, EDC and ECC (.bin).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/velpack_disc.h"
#include "support.h"

struct TestFile {
    std::string path;             // '/' separated, without ";1"
    Bytes data;                   // Form 1: the bytes; Form 2: 2324 bytes a sector
    velpack::FileForm form = velpack::FileForm::form1;
    uint8_t file_number = 0;
    uint32_t gap_before = 0;      // free sectors left before the file
};

struct TestDisc {
    std::vector<TestFile> files;
    std::string volume_id = "TESTDISC";
    std::vector<std::string> empty_directories;
    uint32_t extra_sectors = 0;   // free sectors after the last file
};

// Where the builder put things, for tests that look at sectors.
struct BuiltDisc {
    std::vector<Bytes> sectors;   // 2048 bytes each, or the 2324 of a Form 2 sector
    std::vector<uint8_t> submode; // each sector's sub-header submode byte
    std::vector<uint8_t> file_number;
    std::map<std::string, uint32_t> lba_of; // file and directory paths
    uint32_t root_lba = 0;
};

BuiltDisc build_disc(const TestDisc& disc);

// The 2048-byte view (an .iso); Form 2 sectors are cut to 2048 bytes.
Bytes as_iso(const BuiltDisc& disc);

// Raw Mode 2 sectors. Sectors listed in `zero_edc` keep a zero EDC (and,
// for Form 1, zero ECC), as some discs were mastered.
Bytes as_raw(const BuiltDisc& disc, const std::vector<uint32_t>& zero_edc = {});

// An .iso's sectors wrapped into raw ones of a Mode 1 or Mode 2 track
// (Form 1, as data sectors), each with its EDC and ECC.
Bytes wrapped_in_raw_sectors(const Bytes& iso, velpack::TrackMode mode);

// One raw sector, as as_raw builds it.
Bytes raw_sector(uint32_t lba, const Bytes& data, uint8_t submode, uint8_t file_number);

// A source over its own copy of `bytes`, so that no test can leave one
// pointing at a temporary.
std::unique_ptr<velpack::ByteSource> memory(const Bytes& bytes);

// A file held in memory that grows only from its end, as the libraries
// promise to write their results: a write that would leave a hole fails.
// It writes into `bytes`, its own or one it is given.
class VectorTarget : public velpack::ByteTarget {
public:
    VectorTarget() : bytes(own_) {}
    explicit VectorTarget(Bytes& into) : bytes(into) {}
    VectorTarget(const VectorTarget&) = delete;
    VectorTarget& operator=(const VectorTarget&) = delete;
    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override;

private:
    Bytes own_;

public:
    Bytes& bytes;
};

// The .cue sheet of a data track in `bin` followed by audio tracks in
// files of their own.
std::string cue_sheet(const std::string& bin, const std::vector<std::string>& audio_files);
