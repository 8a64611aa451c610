// Files of the disc replaced by name: each change planned as the sectors it
// writes, the records it updates and the file it moves, then written
// through the caller's targets. The choices are told in velpack_disc.h.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "disc/sector_layout.h"
#include "disc/velpack_disc.h"

namespace velpack {

namespace {

constexpr size_t SYSTEM_AREA_SECTORS = 16;
constexpr uint8_t END_FLAGS = SUBMODE_END_OF_RECORD | SUBMODE_END_OF_FILE;
constexpr uint8_t FLAG_MULTI_EXTENT = 0x80; // the file goes on in the next record

uint32_t le32_at(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32_at(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// A 32-bit field recorded in both byte orders, little-endian first.
void put_both32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

// Rounds up; no bytes need no sectors. The result is cut to 32 bits, so `plan_file` still has to
// refuse sizes that do not fit a record.
uint32_t sectors_for(uint64_t bytes, size_t per_sector)
{
    return uint32_t((bytes + per_sector - 1) / per_sector);
}

// The bytes of a stored sector that its check data is computed from: what a
// change is told by. An .iso sector is all data.
size_t checked_part(const Sector& s)
{
    // For raw sectors the part starts at byte 0 and takes in the sync and address; the EDC and ECC
    // behind it are left out, so a difference in those alone is no change.
    switch (s.kind) {
    case SectorKind::mode1: return SUBHEADER_AT + FORM1_DATA_SIZE;
    case SectorKind::mode2_form1: return XA_DATA_AT + FORM1_DATA_SIZE;
    case SectorKind::mode2_form2: return XA_DATA_AT + FORM2_DATA_SIZE;
    default: return FORM1_DATA_SIZE;
    }
}

// True for a Form 2 sector whose EDC field is left at zero, so that a rewritten sector can leave
// it at zero too.
bool keeps_zero_edc(const Sector& s)
{
    return s.kind == SectorKind::mode2_form2 && check_sector(s) == SectorState::zero_edc;
}

// Whether the sector's ECC was computed over its real address rather than over a zeroed one. A
// rewrite follows the same convention as the sector it replaces.
bool keeps_header_ecc(const Sector& s)
{
    return s.kind == SectorKind::mode2_form1 && ecc_over_real_header(s.raw);
}

// `end` is the sector after the last one. The order, by first sector and then by end, is what
// `find_room` relies on when it sweeps over the runs.
struct Run {
    uint32_t first, end;
    bool operator<(const Run& o) const { return first < o.first || (first == o.first && end < o.end); }
};

// A sector being rewritten: what it held (when the image has it) and what
// it will hold.
struct Edit {
    // While this is false `before` holds nothing read from the image, and `emit` writes the sector
    // without comparing.
    bool existed = false;
    Sector before;
    Sector after;
    bool zero_edc = false; // the conventions its check data follows
    bool header_ecc = false;
};

// Plans changes against one image without writing to it: `find_used` first, then `plan_file` for
// each change, `plan_volume_space` once the moves are known, and `emit_all` last. The edits gather
// in two maps, so several changes to one sector end up in one write.
struct Planner {
    const DiscImage& disc;
    const FileSystem& fs;
    const ReplaceOptions& options;
    const Track& track;
    ReplacePlan& plan;
    // Must be sorted before `find_room` looks at it. Runs may overlap or repeat, as files can
    // share an extent.
    std::vector<Run> used;
    std::map<uint32_t, Edit> data;    // file sectors
    std::map<uint32_t, Edit> records; // directory sectors and the descriptor
    // Keyed by the record's sector and offset, so two spellings of one path count as the same
    // file.
    std::set<std::pair<uint32_t, uint32_t>> replaced; // records already changed
    std::string unknown_descriptor; // one whose sectors the plan cannot know, if any

    size_t stored_size() const { return stored_sector_size(track.mode); }
    uint32_t track_end() const { return track.lba + track.sectors; }

    // Stores the error and returns it, so that a caller can leave in one statement; `plan_replace`
    // looks at the stored one in the end.
    DiscError fail(DiscError error, std::string detail)
    {
        plan.error = error;
        plan.detail = std::move(detail);
        return error;
    }

    void use(uint32_t first, uint64_t count)
    {
        // The end is held at the 32-bit maximum. A damaged position near the top would otherwise
        // wrap to a small number and make occupied sectors look free.
        if (count > 0)
            used.push_back({first, uint32_t(std::min<uint64_t>(uint64_t(first) + count, UINT32_MAX))});
    }

    // The system area, the volume descriptors up to the set's end, the path
    // tables and every extent the records name.
    DiscError find_used()
    {
        use(track.lba, SYSTEM_AREA_SECTORS);
        Sector s;
        for (uint32_t i = 0; i < MOST_DESCRIPTORS; ++i) {
            uint32_t lba = track.lba + VOLUME_DESCRIPTORS_LBA + i;
            if (disc.read_sector(lba, s) != DiscError::none || s.data_size < FORM1_DATA_SIZE ||
                std::memcmp(s.data() + 1, ISO_STANDARD_ID, 5) != 0)
                break;
            use(lba, 1);
            uint8_t type = s.data()[0];
            if (type == DESCRIPTOR_SET_END)
                break;
            // Refused even for a change that would fit in place: the new size would still be
            // missing from the second tree's records.
            if (type == SUPPLEMENTARY_DESCRIPTOR)
                return fail(DiscError::cannot_replace,
                            "the disc has a second directory tree (a Joliet or other supplementary "
                            "volume descriptor at sector " + std::to_string(lba) +
                                "), whose records would still name the old extents and sizes");
            // Only noted, and only the first one. It does not hinder changes in place; `find_room`
            // refuses when a file has to move.
            if (type != PRIMARY_DESCRIPTOR && unknown_descriptor.empty())
                unknown_descriptor = "a volume descriptor of type " + std::to_string(type) +
                                     " at sector " + std::to_string(lba);
        }
        DiscError error = disc.read_sector(fs.volume.root.record_lba, s);
        if (error != DiscError::none)
            return fail(error, "the primary volume descriptor");
        const uint8_t* d = s.data();
        uint32_t table_sectors = sectors_for(le32_at(d + PVD_PATH_TABLE_SIZE), FORM1_DATA_SIZE);
        // Two positions recorded little-endian, then two big-endian. Zero means that the table is
        // absent and must not mark the track's start as used.
        const uint32_t tables[] = {le32_at(d + PVD_PATH_TABLES), le32_at(d + PVD_PATH_TABLES + 4),
                                   be32_at(d + PVD_PATH_TABLES + 8), be32_at(d + PVD_PATH_TABLES + 12)};
        for (uint32_t t : tables)
            if (t != 0)
                use(t, table_sectors);
        use(fs.volume.root.lba, fs.volume.root.sectors);
        for (const DiscEntry& e : fs.entries)
            use(e.lba, e.sectors);
        std::sort(used.begin(), used.end());
        return DiscError::none;
    }

    // Whether the data track may grow past its end with tracks after it: only
    // where each of them is in a file of its own, so that they keep their
    // bytes and only start later, and no record names their sectors.
    DiscError may_grow_past_tracks(const DiscEntry& e, uint32_t count)
    {
        for (const Track& t : disc.tracks()) {
            if (&t == &track || t.lba < track.lba)
                continue;
            // Growing must append to the data track's file. That takes a later track in another
            // file, and a data file that ends exactly where the data track does.
            if (t.source == track.source ||
                disc.source(track.source).size() != track.source_offset + uint64_t(track.sectors) * stored_size())
                return fail(DiscError::tracks_follow_data,
                            "'" + e.path + "' needs " + std::to_string(count) +
                                " free sectors; the data track has no such run, and track " +
                                std::to_string(t.number) +
                                " follows it in the same file (moving its bytes is not done)");
        }
        // Later tracks start at higher sectors once the data track grows, so a record that points
        // into them would name the wrong sectors.
        for (const DiscEntry& other : fs.entries)
            if (other.lba >= track_end() && other.sectors > 0 && other.lba < disc.sector_count())
                return fail(DiscError::tracks_follow_data,
                            "'" + e.path + "' would move the tracks after the data track, and the record of '" +
                                other.path + "' names their sectors");
        return DiscError::none;
    }

    // The first free run of `count` sectors in the data track, else the
    // sectors after its last used one when no track follows it.
    DiscError find_room(const DiscEntry& e, uint32_t count, uint32_t& at)
    {
        if (!fs.warnings.empty())
            return fail(DiscError::bad_file_system,
                        "'" + e.path + "' must move, and records of the disc were left out when "
                        "it was read: the sectors they hold cannot be told free");
        if (!unknown_descriptor.empty())
            return fail(DiscError::bad_file_system,
                        "'" + e.path + "' must move, and the disc has " + unknown_descriptor +
                            " (a boot record?): the sectors it names cannot be told free");
        // Sweeps over the sorted runs with `cursor` at the first sector not yet known to be used,
        // and takes the first gap that is large enough. With runs 0-20 and 25-30 (ends not
        // included) and 5 sectors wanted, the cursor goes to 20 and the gap 20-25 is taken.
        uint32_t cursor = track.lba;
        for (const Run& r : used) {
            if (r.first >= track_end())
                break;
            if (r.first > cursor && r.first - cursor >= count) {
                at = cursor;
                return DiscError::none;
            }
            // The maximum matters for nested runs: after 0-30, a run 5-10 must not pull the cursor
            // back into used sectors.
            cursor = std::max(cursor, r.end);
        }
        // The first test keeps the unsigned subtraction from wrapping when a run reaches past the
        // track.
        if (cursor < track_end() && track_end() - cursor >= count) {
            at = cursor;
            return DiscError::none;
        }
        DiscError error = may_grow_past_tracks(e, count);
        if (error != DiscError::none)
            return error;
        cursor = std::max(cursor, track.lba);
        // A record naming sectors the image lacks (a damaged path table
        // position, say): writing past them would leave a hole in the image.
        if (cursor > track_end())
            return fail(DiscError::bad_file_system,
                        "'" + e.path + "' must move past the data track, and the disc's records name "
                        "sectors up to " + std::to_string(cursor - 1) + ", past the track's last sector (" +
                        std::to_string(track_end() - 1) + ")");
        // The tracks after the data track are counted too, since they move back by as much as it
        // grows.
        if (uint64_t(cursor) + count + (disc.sector_count() - track_end()) > CD_SECTORS)
            return fail(DiscError::no_free_space,
                        "'" + e.path + "' would end past the last sector a disc can have");
        // Free sectors at the track's tail are used before it grows: if the last used run ends at
        // 990 and the track at 1000, a file of 30 sectors takes 990 to 1019.
        at = cursor;
        return DiscError::none;
    }

    // The sector at `lba` as it is now, to be edited; or, `whole`, one
    // written afresh whatever it held (a free sector a file moves to).
    DiscError begin_edit(std::map<uint32_t, Edit>& edits, uint32_t lba, bool whole, Edit*& out)
    {
        // A sector already being edited is handed out again with its changes. Two files recorded
        // in the same directory sector therefore both patch one copy, and neither undoes the
        // other.
        auto found = edits.find(lba);
        if (found != edits.end()) {
            out = &found->second;
            return DiscError::none;
        }
        Edit edit;
        if (!whole) {
            DiscError error = disc.read_sector(lba, edit.before);
            if (error != DiscError::none)
                return error;
            edit.existed = true;
            edit.after = edit.before;
            // The conventions are taken from the sector as it was, because the bytes they are
            // recognized by are about to be overwritten.
            edit.zero_edc = keeps_zero_edc(edit.before);
            edit.header_ecc = keeps_header_ecc(edit.before);
        }
        edit.after.lba = lba;
        // Elements of a `std::map` stay where they are when others are added, so the pointer
        // remains good through later edits.
        out = &edits.emplace(lba, edit).first->second;
        return DiscError::none;
    }

    // A Form 1 sector of a file: `sub` its sub-header for a Mode 2 track.
    void put_form1(Sector& s, uint32_t lba, const uint8_t* bytes, size_t length, const uint8_t sub[4])
    {
        uint8_t* raw = s.raw;
        size_t at = 0;
        switch (track.mode) {
        case TrackMode::mode1_2048:
            s.kind = SectorKind::cooked;
            break;
        case TrackMode::mode1_2352:
            write_sector_address(raw, lba, 1);
            s.kind = SectorKind::mode1;
            at = SUBHEADER_AT;
            break;
        default:
            write_sector_address(raw, lba, 2);
            // The sub-header is recorded twice in a row, and both copies must agree.
            for (size_t copy = 0; copy < 2; ++copy)
                std::memcpy(raw + SUBHEADER_AT + copy * 4, sub, 4);
            s.kind = SectorKind::mode2_form1;
            at = XA_DATA_AT;
            break;
        }
        std::memcpy(raw + at, bytes, length);
        // Clears the rest of the data area, so a shorter last piece does not leave bytes of the
        // old file behind it.
        std::memset(raw + at + length, 0, FORM1_DATA_SIZE - length);
        s.data_offset = at;
        s.data_size = FORM1_DATA_SIZE;
    }

    // A Form 2 or interleaved file's sector: its 2336 bytes as given.
    void put_xa(Sector& s, uint32_t lba, const uint8_t* bytes)
    {
        write_sector_address(s.raw, lba, 2);
        std::memcpy(s.raw + SUBHEADER_AT, bytes, XA_SECTOR_SIZE);
        // The form is decided for each sector by the submode byte it brings along, as an
        // interleaved file can mix Form 1 and Form 2 sectors.
        bool form2 = s.raw[SUBHEADER_AT + 2] & SUBMODE_FORM2;
        s.kind = form2 ? SectorKind::mode2_form2 : SectorKind::mode2_form1;
        s.data_offset = XA_DATA_AT;
        s.data_size = form2 ? FORM2_DATA_SIZE : FORM1_DATA_SIZE;
    }

    DiscError plan_file(const Replacement& r)
    {
        FoundEntry found = find_entry(fs, r.path);
        if (found.error != DiscError::none)
            return fail(found.error, "'" + r.path + "'" + (found.detail.empty() ? "" : ": " + found.detail));
        const DiscEntry& e = *found.entry;
        if (e.form == FileForm::directory || e.form == FileForm::cdda)
            return fail(DiscError::cannot_replace, "'" + e.path + "' is a " +
                                                       (e.form == FileForm::cdda ? "CD-DA track" : "directory"));
        if (e.flags & FLAG_MULTI_EXTENT)
            return fail(DiscError::cannot_replace, "'" + e.path + "' is recorded in several extents");
        if (!replaced.insert({e.record_lba, e.record_offset}).second)
            return fail(DiscError::cannot_replace, "'" + e.path + "' is named twice");
        bool xa = e.form == FileForm::form2 || e.form == FileForm::interleaved;
        if (xa && !disc.raw())
            return fail(DiscError::needs_raw_image, "'" + e.path + "'");
        if (xa && track.mode != TrackMode::mode2_2352)
            return fail(DiscError::cannot_replace, "'" + e.path + "': a Form 2 file on a Mode 1 track");
        // Such content has to be whole sectors of 2336 bytes, the layout that `read_entry`
        // extracts.
        if (xa && r.content.size() % XA_SECTOR_SIZE != 0)
            return fail(DiscError::bad_form2_size, "'" + e.path + "': " + std::to_string(r.content.size()) +
                                                       " bytes");
        uint64_t count = xa ? r.content.size() / XA_SECTOR_SIZE : sectors_for(r.content.size(), FORM1_DATA_SIZE);
        // A record counts 2048 bytes a sector whatever the form: 23360 bytes of Form 2 content are
        // 10 sectors and are recorded as 20480, from which reading gets 10 sectors again.
        uint64_t size = xa ? count * FORM1_DATA_SIZE : r.content.size();
        if (size > UINT32_MAX)
            return fail(DiscError::file_too_large, "'" + e.path + "'");
        uint32_t sectors = uint32_t(count);

        // The file's first sector gives a moved file its sub-header and check
        // convention; its last sector, the flags that end it.
        uint8_t sub[4] = {e.file_number, 0, SUBMODE_DATA, 0};
        uint8_t end_flags = END_FLAGS;
        bool zero_edc = false, header_ecc = false;
        // A file without sectors has nothing to copy from and keeps the defaults above.
        if (e.sectors > 0) {
            Sector first, last;
            DiscError error = disc.read_sector(e.lba, first);
            if (error == DiscError::none)
                error = disc.read_sector(e.lba + e.sectors - 1, last);
            if (error != DiscError::none)
                return fail(error, "'" + e.path + "'");
            if (first.kind == SectorKind::mode2_form1 || first.kind == SectorKind::mode2_form2)
                std::memcpy(sub, first.raw + SUBHEADER_AT, 4);
            if (last.kind == SectorKind::mode2_form1 || last.kind == SectorKind::mode2_form2)
                end_flags = last.submode() & END_FLAGS;
            zero_edc = keeps_zero_edc(first);
            header_ecc = keeps_header_ecc(first);
        }
        // The first sector of a one-sector file carries the end flags itself. They are removed
        // here so that they do not spread to every sector of a moved file.
        sub[2] = uint8_t(sub[2] & ~(END_FLAGS | SUBMODE_FORM2));

        uint32_t lba = e.lba;
        // Only a file that needs more sectors looks for another place. One that shrinks stays
        // where it is, and the sectors it no longer needs are not touched.
        if (sectors > e.sectors) {
            if (options.no_move)
                return fail(DiscError::no_free_space,
                            "'" + e.path + "' needs " + std::to_string(sectors) + " sectors and has " +
                                std::to_string(e.sectors) + ", and may not move");
            DiscError error = find_room(e, sectors, lba);
            if (error != DiscError::none)
                return error;
            // Reserves the new run against later changes in the same plan. The old run stays in
            // the list, so nothing planned after this is put over the file's former bytes.
            used.push_back({lba, lba + sectors});
            std::sort(used.begin(), used.end());
        }
        bool moved = lba != e.lba;
        for (uint32_t i = 0; i < sectors; ++i) {
            Edit* edit = nullptr;
            DiscError error = begin_edit(data, lba + i, moved, edit);
            if (error != DiscError::none)
                return fail(error, "'" + e.path + "': sector " + std::to_string(lba + i));
            Sector& s = edit->after;
            if (moved) {
                edit->zero_edc = zero_edc;
                edit->header_ecc = header_ecc;
            }
            if (xa) {
                put_xa(s, lba + i, r.content.data() + size_t(i) * XA_SECTOR_SIZE);
            } else {
                uint8_t own[4];
                // In place, a sector keeps its own sub-header; a moved one takes that of the
                // file's first sector. For Mode 1 and .iso sectors these 4 bytes mean nothing, and
                // `put_form1` ignores them.
                std::memcpy(own, moved ? sub : s.raw + SUBHEADER_AT, 4);
                own[2] = uint8_t(own[2] & ~(END_FLAGS | SUBMODE_FORM2));
                // Only the last sector ends the file: 5000 bytes make three sectors, and the third
                // gets the flags and 904 bytes of data.
                if (i + 1 == sectors)
                    own[2] |= end_flags;
                size_t from = size_t(i) * FORM1_DATA_SIZE;
                put_form1(s, lba + i, r.content.data() + from,
                          std::min(FORM1_DATA_SIZE, r.content.size() - from), own);
            }
        }
        Edit* dir = nullptr;
        DiscError error = begin_edit(records, e.record_lba, false, dir);
        if (error != DiscError::none)
            return fail(error, "the directory record of '" + e.path + "'");
        // The record's offset counts from the start of the user data, which in a raw sector lies
        // behind the headers. Only extent and size are patched; name, date and flags stay.
        uint8_t* record = dir->after.raw + dir->after.data_offset + e.record_offset;
        put_both32(record + RECORD_EXTENT, lba);
        put_both32(record + RECORD_SIZE, uint32_t(size));

        FileChange change;
        change.path = e.path;
        change.old_lba = e.lba;
        change.new_lba = lba;
        change.old_size = e.size;
        change.new_size = uint32_t(size);
        change.old_sectors = e.sectors;
        change.new_sectors = sectors;
        plan.files.push_back(change);
        // Counted from the start of the data track, and it only grows: a move into a gap below the
        // recorded end leaves it alone.
        if (moved)
            plan.new_volume_space = std::max<uint32_t>(plan.new_volume_space, lba + sectors - track.lba);
        // The furthest end counts, not the sum: with the track ending at 1000, files that end at
        // 1020 and 1035 shift the later tracks by 35.
        if (lba + sectors > track_end() && disc.sector_count() > track_end())
            plan.later_tracks_shift = std::max(plan.later_tracks_shift, lba + sectors - track_end());
        return DiscError::none;
    }

    // Runs after the last `plan_file`, when the final size is known. Without growth the descriptor
    // is not edited at all.
    DiscError plan_volume_space()
    {
        if (plan.new_volume_space == plan.old_volume_space)
            return DiscError::none;
        Edit* pvd = nullptr;
        DiscError error = begin_edit(records, fs.volume.root.record_lba, false, pvd);
        if (error != DiscError::none)
            return fail(error, "the primary volume descriptor");
        put_both32(pvd->after.raw + pvd->after.data_offset + PVD_VOLUME_SPACE, plan.new_volume_space);
        return DiscError::none;
    }

    // A sector whose bytes change, its check data computed, as a write.
    void emit(uint32_t lba, Edit& edit)
    {
        Sector& s = edit.after;
        size_t checked = checked_part(s);
        // The form is compared as well, through the length of the checked part, before the bytes
        // are.
        if (edit.existed && checked_part(edit.before) == checked &&
            std::memcmp(s.raw, edit.before.raw, checked) == 0)
            return; // its bytes as they were: left alone, check data and all
        if (disc.raw()) {
            if (edit.zero_edc && s.kind == SectorKind::mode2_form2)
                std::memset(s.raw + FORM2_EDC_AT, 0, 4); // whatever EDC the new bytes came with
            // Computed last, over the final header and data; any later change to `raw` would make
            // the check data wrong.
            write_sector_check(s.raw, edit.zero_edc, edit.header_ecc);
        }
        SectorWrite w;
        w.lba = lba;
        w.source = track.source;
        // For a sector 100 after the track's start and 2352 bytes stored per sector, this is the
        // track's offset plus 235200.
        w.offset = track.source_offset + uint64_t(lba - track.lba) * stored_size();
        w.bytes.assign(s.raw, s.raw + stored_size());
        plan.writes.push_back(std::move(w));
    }

    // File data, then directories, then the descriptor.
    void emit_all()
    {
        // New file data goes out before the record that points to it, so a run stopped in between
        // leaves a moved file's old record naming its old, untouched sectors. Within each map the
        // writes go by rising sector number.
        uint32_t pvd = fs.volume.root.record_lba;
        for (auto& entry : data)
            emit(entry.first, entry.second);
        for (auto& entry : records)
            if (entry.first != pvd)
                emit(entry.first, entry.second);
        auto descriptor = records.find(pvd);
        if (descriptor != records.end())
            emit(pvd, descriptor->second);
    }
};

} // namespace

std::vector<SectorRange> ReplacePlan::written_ranges() const
{
    std::vector<uint32_t> lbas;
    for (const SectorWrite& w : writes)
        lbas.push_back(w.lba);
    // The writes come in groups, not by sector, so they are sorted before neighbours are joined:
    // 20, 5, 6, 7 gives 5 with a count of 3 and 20 with a count of 1.
    std::sort(lbas.begin(), lbas.end());
    std::vector<SectorRange> ranges;
    for (uint32_t lba : lbas) {
        if (!ranges.empty() && ranges.back().first + ranges.back().count == lba)
            ++ranges.back().count;
        else
            ranges.push_back({lba, 1});
    }
    return ranges;
}

ReplacePlan plan_replace(const DiscImage& disc, const FileSystem& fs,
                         const std::vector<Replacement>& changes, const ReplaceOptions& options)
{
    ReplacePlan plan;
    const Track* track = disc.data_track();
    if (fs.error != DiscError::none || track == nullptr) {
        plan.error = fs.error != DiscError::none ? fs.error : DiscError::no_data_track;
        plan.detail = fs.detail;
        return plan;
    }
    plan.old_volume_space = plan.new_volume_space = fs.volume.volume_space;
    try {
        Planner p{disc, fs, options, *track, plan, {}, {}, {}, {}, {}};
        DiscError error = p.find_used();
        // Stops at the first change that fails: the plan is for all of the changes or for none.
        for (size_t i = 0; i < changes.size() && error == DiscError::none; ++i)
            error = p.plan_file(changes[i]);
        if (error == DiscError::none)
            error = p.plan_volume_space();
        if (error == DiscError::none)
            p.emit_all();
    } catch (const std::bad_alloc&) {
        plan.error = DiscError::out_of_memory;
    }
    if (plan.error != DiscError::none) {
        // A failed plan carries the error and its detail alone, so writes planned before the
        // failure cannot be applied by mistake.
        ReplacePlan failed;
        failed.error = plan.error;
        failed.detail = plan.detail;
        return failed;
    }
    return plan;
}

DiscError apply_plan(const ReplacePlan& plan, const std::vector<ByteTarget*>& targets)
{
    if (plan.error != DiscError::none)
        return plan.error;
    // All targets are looked up before the first write, so a missing one is found while nothing
    // has been changed.
    for (const SectorWrite& w : plan.writes)
        if (w.source >= targets.size() || targets[w.source] == nullptr)
            return DiscError::write_failed;
    // Keeps the plan's order, on which file data before records depends. When a write fails, those
    // before it stay in place; undoing them takes the journals made from the same plan beforehand.
    for (const SectorWrite& w : plan.writes)
        if (!targets[w.source]->write_at(w.offset, w.bytes.data(), w.bytes.size()))
            return DiscError::write_failed;
    return DiscError::none;
}

} // namespace velpack
