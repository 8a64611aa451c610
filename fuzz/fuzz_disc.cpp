// Arbitrary bytes as a disc image (.iso or raw .bin) and, behind the
// marker, as a .cue sheet over that image: opening, the file system, every
// listed path found and read, the sector check, and files replaced by
// smaller and larger content must give errors or warnings, never a read
// outside the image, a hang or a crash, and what they give must hold
// together.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/velpack_disc.h"
#include "fuzz_check.h"

using namespace velpack;


namespace {

// Where the image ends and the .cue sheet begins.
const char CUE_MARKER[] = "\n@cue@\n";

// A read_entry limit that keeps each run short yet lets whole small files
// through.
constexpr uint64_t READ_LIMIT = 64 << 10;

// An exact copy of the image, so that the sanitizer sees any read past its end.
struct CopySource : ByteSource {
    explicit CopySource(const std::vector<uint8_t>& b) : bytes(b) {}
    uint64_t size() const override { return bytes.size(); }
    bool read_at(uint64_t offset, uint8_t* out, size_t length) override
    {
        if (offset > bytes.size() || bytes.size() - offset < length)
            return false;
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    }
    std::vector<uint8_t> bytes;
};

std::string folded(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void check_sectors(const DiscImage& disc)
{
    uint32_t count = disc.sector_count();
    Sector s;
    for (uint32_t lba : {0u, 16u, count / 2, count - 1, count, UINT32_MAX}) {
        DiscError error = disc.read_sector(lba, s);
        if (lba >= count)
            FUZZ_CHECK(error == DiscError::sector_out_of_range);
        if (error == DiscError::none) {
            FUZZ_CHECK(s.lba == lba);
            FUZZ_CHECK(s.data_offset + s.data_size <= RAW_SECTOR_SIZE);
            check_sector(s);
        }
    }
    DiscCheck check = check_disc(disc, 2);
    FUZZ_CHECK(check.bad_lbas.size() == check.bad);
    FUZZ_CHECK(std::is_sorted(check.bad_lbas.begin(), check.bad_lbas.end()));
    if (check.error == DiscError::none)
        FUZZ_CHECK(check.valid + check.zero_edc + check.bad + check.unchecked == count);
}

void check_file_system(const DiscImage& disc)
{
    FileSystem fs = read_file_system(disc);
    if (fs.error != DiscError::none)
        return;
    for (const DiscEntry& e : fs.entries) {
        FUZZ_CHECK(uint64_t(e.lba) + e.sectors <= disc.sector_count());
        FUZZ_CHECK(!e.path.empty() && e.path[0] == '/');
        FoundEntry found = find_entry(fs, e.path);
        if (found.entry != nullptr)
            FUZZ_CHECK(folded(found.entry->path) == folded(e.path));
        FileBytes bytes = read_entry(disc, e, READ_LIMIT);
        if (bytes.error == DiscError::none)
            FUZZ_CHECK(bytes.bytes.size() == extracted_size(e));
        else
            FUZZ_CHECK(bytes.bytes.empty());
        if (e.form != FileForm::directory && extracted_size(e) > READ_LIMIT &&
            (disc.raw() || e.form == FileForm::form1))
            FUZZ_CHECK(bytes.error == DiscError::file_too_large);
    }
    for (const char* path : {"", "/", "\\", "//", "/;1", "/.", "/..", "/A/../B"})
        find_entry(fs, path);
}

// A copy of one source that the plan's writes go to.
struct CopyTarget : ByteTarget {
    std::vector<uint8_t> bytes;
    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override
    {
        FUZZ_CHECK(offset <= bytes.size()); // an image grows only from its end
        if (offset + length > bytes.size())
            bytes.resize(size_t(offset + length));
        std::memcpy(bytes.data() + offset, data, length);
        return true;
    }
};

// A few files each replaced by less, as much and more than they hold: a
// plan that holds together, written without a hole.
void check_replace(const DiscImage& disc)
{
    constexpr size_t MOST_FILES = 4;
    constexpr uint64_t MOST_BYTES = 64 << 10;
    FileSystem fs = read_file_system(disc);
    if (fs.error != DiscError::none)
        return;
    size_t tried = 0;
    for (const DiscEntry& e : fs.entries) {
        if (e.form == FileForm::directory || tried++ == MOST_FILES)
            continue;
        bool xa = e.form == FileForm::form2 || e.form == FileForm::interleaved;
        uint64_t unit = xa ? XA_SECTOR_SIZE : 1;
        uint64_t now = xa ? uint64_t(e.sectors) * XA_SECTOR_SIZE : e.size;
        for (uint64_t length : {uint64_t(0), now / 2 / unit * unit, now, now + 3 * 2048 * unit}) {
            if (length > MOST_BYTES)
                continue;
            std::vector<uint8_t> content(size_t(length), 0x5A);
            ReplacePlan plan = plan_replace(disc, fs, {{e.path, content}});
            if (plan.error != DiscError::none) {
                FUZZ_CHECK(plan.writes.empty() && plan.files.empty());
                continue;
            }
            FUZZ_CHECK(plan.files.size() == 1);
            const FileChange& c = plan.files[0];
            FUZZ_CHECK(c.new_size == (xa ? length / XA_SECTOR_SIZE * FORM1_DATA_SIZE : length));
            FUZZ_CHECK(c.moved() || c.new_sectors <= c.old_sectors);
            FUZZ_CHECK(plan.new_volume_space >= plan.old_volume_space);
            std::vector<CopyTarget> copies(disc.source_count());
            std::vector<ByteTarget*> targets;
            for (size_t i = 0; i < copies.size(); ++i) {
                copies[i].bytes.resize(size_t(disc.source(i).size()));
                FUZZ_CHECK(disc.source(i).read_at(0, copies[i].bytes.data(), copies[i].bytes.size()));
                targets.push_back(&copies[i]);
            }
            for (const SectorWrite& w : plan.writes)
                FUZZ_CHECK(w.bytes.size() == (disc.raw() ? RAW_SECTOR_SIZE : FORM1_DATA_SIZE));
            FUZZ_CHECK(apply_plan(plan, targets) == DiscError::none);
            FUZZ_CHECK(apply_plan(plan, {}) == (plan.writes.empty() ? DiscError::none
                                                                    : DiscError::write_failed));
        }
    }
}

void check_disc_image(const OpenedDisc& opened)
{
    if (opened.error != DiscError::none) {
        FUZZ_CHECK(opened.disc == nullptr);
        return;
    }
    FUZZ_CHECK(opened.disc != nullptr);
    check_file_system(*opened.disc);
    check_sectors(*opened.disc);
    check_replace(*opened.disc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* marker = std::search(data, data + size, CUE_MARKER, CUE_MARKER + sizeof CUE_MARKER - 1);
    std::vector<uint8_t> image(data, marker);
    check_disc_image(open_disc(std::unique_ptr<ByteSource>(new CopySource(image))));
    if (marker == data + size)
        return 0;

    const uint8_t* text = marker + sizeof CUE_MARKER - 1;
    ParsedCue cue = parse_cue(reinterpret_cast<const char*>(text), size_t(data + size - text));
    if (cue.error != DiscError::none)
        return 0;
    // Every file the sheet names holds the image; one file too few is refused.
    for (size_t given : {cue.sheet.files.size(), cue.sheet.files.size() - 1}) {
        std::vector<std::unique_ptr<ByteSource>> files;
        for (size_t i = 0; i < given; ++i)
            files.emplace_back(new CopySource(image));
        OpenedDisc opened = open_cue_disc(cue.sheet, std::move(files));
        if (given != cue.sheet.files.size())
            FUZZ_CHECK(opened.error == DiscError::cue_files_mismatch);
        check_disc_image(opened);
    }
    return 0;
}
