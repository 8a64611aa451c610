// Disc images: tracks over the caller's sources, and each sector told apart
// by its own header and sub-header.
#include <algorithm>
#include <cstring>

#include "disc/sector_layout.h"
#include "disc/velpack_disc.h"

namespace velpack {

bool MemorySource::read_at(uint64_t offset, uint8_t* out, size_t length)
{
    // Written as a subtraction because offset + length could wrap round and pass. The read is all
    // or nothing; zero bytes exactly at the end succeed.
    if (offset > size_ || size_ - offset < length)
        return false;
    std::memcpy(out, data_ + offset, length);
    return true;
}

const char* disc_error_message(DiscError error)
{
    switch (error) {
    case DiscError::none: return "no error";
    case DiscError::read_failed: return "the image could not be read";
    case DiscError::truncated_image: return "the image ends inside a sector (a truncated copy?)";
    case DiscError::not_a_disc_image:
        return "not a disc image (neither 2048-byte sectors with an ISO 9660 volume nor raw "
               "2352-byte sectors)";
    case DiscError::no_data_track: return "the disc has no data track";
    case DiscError::bad_cue: return "the .cue sheet cannot be read";
    case DiscError::cue_file_outside_folder:
        return "the .cue sheet names a file outside its own folder";
    case DiscError::cue_files_mismatch: return "the .cue sheet's files were not all given";
    case DiscError::sector_out_of_range: return "the sector lies outside the image";
    case DiscError::bad_sector_header:
        return "a raw sector without its sync pattern, or whose header names another address";
    case DiscError::not_iso9660: return "no ISO 9660 file system (no primary volume descriptor)";
    case DiscError::bad_file_system: return "the file system's records cannot be read";
    case DiscError::path_not_found: return "no such file on the disc";
    case DiscError::ambiguous_path: return "the name matches two files that differ only in case";
    case DiscError::not_a_file: return "a directory, not a file";
    case DiscError::needs_raw_image:
        return "the image keeps only 2048 bytes of each sector: this file's sectors need a raw "
               "(.bin) image";
    case DiscError::file_too_large: return "the file is larger than can be read here";
    case DiscError::out_of_memory: return "not enough memory";
    case DiscError::write_failed: return "the image could not be written";
    case DiscError::cannot_replace:
        return "only a file can be replaced, once in a run (not a directory or a CD-DA track)";
    case DiscError::bad_form2_size:
        return "a Form 2 or interleaved file is replaced by whole 2336-byte sectors, and this "
               "content is not a multiple of 2336 bytes";
    case DiscError::no_free_space: return "no free run of sectors holds the file";
    case DiscError::tracks_follow_data:
        return "the file would have to move past the end of the data track, where the disc's "
               "next track starts";
    case DiscError::torn_journal:
        return "the undo journal is incomplete (its writing was stopped before the image was touched)";
    }
    // Reached only by a value that is none of the enumerators above.
    return "unknown error";
}

const char* track_mode_name(TrackMode mode)
{
    switch (mode) {
    case TrackMode::mode1_2048: return "MODE1/2048";
    case TrackMode::mode1_2352: return "MODE1/2352";
    case TrackMode::mode2_2352: return "MODE2/2352";
    case TrackMode::audio: return "AUDIO";
    }
    return "?";
}

// The bytes one sector takes up in the file, by which sector numbers become byte offsets. Audio
// takes the same 2352 bytes as raw data.
size_t stored_sector_size(TrackMode mode)
{
    return mode == TrackMode::mode1_2048 ? FORM1_DATA_SIZE : RAW_SECTOR_SIZE;
}

// Only the two Mode 2 forms have a sub-header. Other kinds give 0 here and in the three methods
// below, which a caller cannot tell from a stored 0 without looking at `kind`.
uint8_t Sector::file_number() const
{
    return kind == SectorKind::mode2_form1 || kind == SectorKind::mode2_form2 ? raw[SUBHEADER_AT] : 0;
}

uint8_t Sector::channel() const
{
    return kind == SectorKind::mode2_form1 || kind == SectorKind::mode2_form2 ? raw[SUBHEADER_AT + 1]
                                                                             : 0;
}

uint8_t Sector::submode() const
{
    return kind == SectorKind::mode2_form1 || kind == SectorKind::mode2_form2 ? raw[SUBHEADER_AT + 2]
                                                                             : 0;
}

uint8_t Sector::coding() const
{
    return kind == SectorKind::mode2_form1 || kind == SectorKind::mode2_form2 ? raw[SUBHEADER_AT + 3]
                                                                             : 0;
}

// The first in track order; null on a disc of audio alone. The pointer leads into the disc's own
// list and must not outlive it.
const Track* DiscImage::data_track() const
{
    for (const Track& t : tracks_)
        if (t.mode != TrackMode::audio)
            return &t;
    return nullptr;
}

// The furthest end of a track, not the sum of their lengths: gaps that no file holds count too,
// and read_sector refuses those.
uint32_t DiscImage::sector_count() const
{
    uint32_t end = 0;
    for (const Track& t : tracks_)
        end = std::max(end, t.lba + t.sectors);
    return end;
}

// Judged by the first track alone. A disc without tracks counts as raw.
bool DiscImage::raw() const
{
    return tracks_.empty() || tracks_.front().mode != TrackMode::mode1_2048;
}

const Track* DiscImage::track_of(uint32_t lba) const
{
    // A pregap stored in the file belongs to its track: one at LBA 1000 with 150 such sectors owns
    // 850 onwards. The pregap is added to `lba` rather than taken from t.lba, which could fall
    // below zero, and 64 bits keep the sums from wrapping.
    for (const Track& t : tracks_)
        if (uint64_t(lba) + t.stored_pregap >= t.lba && lba < uint64_t(t.lba) + t.sectors)
            return &t;
    return nullptr;
}

namespace {

uint8_t bcd(uint32_t v)
{
    // 42 becomes 0x42. Holds for values up to 99 only: 100 would give 0xA0, which bcd_value
    // refuses.
    return uint8_t((v / 10) << 4 | (v % 10));
}

} // namespace

void write_sector_address(uint8_t raw[RAW_SECTOR_SIZE], uint32_t lba, uint8_t mode)
{
    std::memcpy(raw, SYNC_PATTERN, SYNC_SIZE);
    // Header addresses count from the start of the lead-in gap, 150 sectors before LBA 0. LBA 16
    // is thus address 166, written 00:02:16. header_lba is the way back.
    uint32_t address = lba + LBA_TO_MSF;
    raw[HEADER_AT] = bcd(address / (60 * SECTORS_PER_SECOND));
    raw[HEADER_AT + 1] = bcd(address / SECTORS_PER_SECOND % 60);
    raw[HEADER_AT + 2] = bcd(address % SECTORS_PER_SECOND);
    raw[MODE_AT] = mode;
}

void build_mode2_sector(uint8_t raw[RAW_SECTOR_SIZE], uint32_t lba, const SubHeader& sub,
                        const uint8_t* data)
{
    // The order matters: write_sector_check comes last because it reads the mode byte and the
    // sub-header to find where the check data goes, and computes it over the bytes written here.
    write_sector_address(raw, lba, 2);
    // The four sub-header bytes are stored twice in a row. Readers here, such as classify, look at
    // the first copy.
    for (size_t copy = 0; copy < 2; ++copy) {
        uint8_t* h = raw + SUBHEADER_AT + copy * (SUBHEADER_SIZE / 2);
        h[0] = sub.file_number;
        h[1] = sub.channel;
        h[2] = sub.submode;
        h[3] = sub.coding;
    }
    // The submode decides how much is read from `data`, so the caller must supply that many bytes:
    // 2324 for Form 2, 2048 for Form 1.
    size_t size = (sub.submode & SUBMODE_FORM2) ? FORM2_DATA_SIZE : FORM1_DATA_SIZE;
    std::memcpy(raw + XA_DATA_AT, data, size);
    // Clears whatever a reused buffer held after the data. write_sector_check then fills in the
    // check fields.
    std::memset(raw + XA_DATA_AT + size, 0, RAW_SECTOR_SIZE - XA_DATA_AT - size);
    write_sector_check(raw);
}

namespace {

bool bcd_value(uint8_t byte, uint32_t& value)
{
    // A half-byte above 9 is no decimal digit; `value` is then left unset.
    if ((byte >> 4) > 9 || (byte & 0x0F) > 9)
        return false;
    value = (byte >> 4) * 10 + (byte & 0x0F);
    return true;
}

// Where the sector's header says it lies, as an LBA.
bool header_lba(const uint8_t* raw, uint32_t& lba)
{
    uint32_t minute, second, frame;
    if (!bcd_value(raw[HEADER_AT], minute) || !bcd_value(raw[HEADER_AT + 1], second) ||
        !bcd_value(raw[HEADER_AT + 2], frame) || second >= 60 || frame >= SECTORS_PER_SECOND)
        return false;
    uint32_t address = (minute * 60 + second) * SECTORS_PER_SECOND + frame;
    // Addresses below the offset lie before LBA 0 and would wrap to a huge unsigned number.
    if (address < LBA_TO_MSF)
        return false;
    lba = address - LBA_TO_MSF;
    return true;
}

// The kind of a raw data sector from its mode byte and sub-header, and
// where its user data lies.
DiscError classify(Sector& s)
{
    // Needs s.raw and s.lba filled in already, as read_sector does. On an error the kind, offset
    // and size keep their earlier values, so a caller reusing one Sector must look at the error
    // first.
    if (std::memcmp(s.raw, SYNC_PATTERN, SYNC_SIZE) != 0)
        return DiscError::bad_sector_header;
    uint32_t lba = 0;
    // The address in the header must be the one asked for, so a sector out of its place is an
    // error even when its contents are whole.
    if (!header_lba(s.raw, lba) || lba != s.lba)
        return DiscError::bad_sector_header;
    // The sector's own mode byte decides, not the track's mode, so one raw track may mix kinds.
    switch (s.raw[MODE_AT]) {
    case 0:
        // Mode 0 is handled like Mode 2 without forms: the 2336 bytes after the header count as
        // data, and check_sector leaves them unchecked.
        s.kind = SectorKind::mode2_formless;
        s.data_offset = SUBHEADER_AT;
        s.data_size = XA_SECTOR_SIZE;
        return DiscError::none;
    case 1:
        s.kind = SectorKind::mode1;
        // Mode 1 has no sub-header, so its data begins where Mode 2 would have one.
        s.data_offset = SUBHEADER_AT;
        s.data_size = FORM1_DATA_SIZE;
        return DiscError::none;
    case 2:
        s.data_offset = XA_DATA_AT;
        // The same bit of the same byte that is_form2 tests when the check data is located, so
        // both agree on the form.
        if (s.raw[SUBHEADER_AT + 2] & SUBMODE_FORM2) {
            s.kind = SectorKind::mode2_form2;
            s.data_size = FORM2_DATA_SIZE;
        } else {
            s.kind = SectorKind::mode2_form1;
            s.data_size = FORM1_DATA_SIZE;
        }
        return DiscError::none;
    default:
        return DiscError::bad_sector_header;
    }
}

} // namespace

DiscError DiscImage::read_sector(uint32_t lba, Sector& out) const
{
    // Set before the read because classify compares the header's address with it.
    out.lba = lba;
    const Track* track = track_of(lba);
    if (track == nullptr)
        return DiscError::sector_out_of_range;
    size_t size = stored_sector_size(track->mode);
    // Signed, because a sector in the stored pregap lies before the track's own start: LBA 990 of
    // a raw track at 1000 is -10 sectors, 23520 bytes before source_offset.
    uint64_t at = track->source_offset + (int64_t(lba) - int64_t(track->lba)) * int64_t(size);
    // Asks for the stored size only. For a 2048-byte track the rest of `raw` is not part of the
    // sector.
    if (!sources_[track->source]->read_at(at, out.raw, size))
        return DiscError::read_failed;
    switch (track->mode) {
    case TrackMode::mode1_2048:
        out.kind = SectorKind::cooked;
        out.data_offset = 0;
        out.data_size = FORM1_DATA_SIZE;
        return DiscError::none;
    // Audio has no sync pattern or header, so there is nothing to classify or to hold the address
    // against.
    case TrackMode::audio:
        out.kind = SectorKind::audio;
        out.data_offset = 0;
        out.data_size = RAW_SECTOR_SIZE;
        return DiscError::none;
    default:
        return classify(out);
    }
}

namespace {

bool starts_with_sync(ByteSource& source, uint64_t at)
{
    uint8_t sync[SYNC_SIZE];
    // A failed read, as past the end of a short source, counts as no sync pattern.
    return source.read_at(at, sync, SYNC_SIZE) && std::memcmp(sync, SYNC_PATTERN, SYNC_SIZE) == 0;
}

bool holds_iso_volume(ByteSource& source)
{
    // The descriptor's type byte, which is not looked at, then the five letters CD001. With
    // 2048-byte sectors the descriptors start at sector 16, byte 32768; a shorter source simply
    // fails the test.
    uint8_t id[6];
    return source.read_at(uint64_t(VOLUME_DESCRIPTORS_LBA) * FORM1_DATA_SIZE, id, sizeof id) &&
           std::memcmp(id + 1, ISO_STANDARD_ID, 5) == 0;
}

OpenedDisc opened(DiscError error, std::string detail = std::string())
{
    OpenedDisc result;
    result.error = error;
    result.detail = std::move(detail);
    return result;
}

OpenedDisc make_disc(std::vector<std::unique_ptr<ByteSource>> sources, std::vector<Track> tracks)
{
    // Takes over both lists. Each track's `source` is an index into `sources`, so their order must
    // stay as it was when the tracks were made.
    OpenedDisc result;
    try {
        result.disc.reset(new DiscImage(std::move(sources), std::move(tracks)));
    } catch (const std::bad_alloc&) {
        result.error = DiscError::out_of_memory;
    }
    return result;
}

} // namespace

OpenedDisc open_disc(std::unique_ptr<ByteSource> image)
{
    uint64_t size = image->size();
    Track track;
    // The sync pattern is tried before the ISO volume, and the length only after either has
    // matched, so that a cut-off copy is reported as truncated rather than as no disc image.
    if (size >= RAW_SECTOR_SIZE && starts_with_sync(*image, 0)) {
        if (size % RAW_SECTOR_SIZE != 0)
            return opened(DiscError::truncated_image);
        uint8_t mode = 0;
        if (!image->read_at(MODE_AT, &mode, 1))
            return opened(DiscError::read_failed);
        // The first sector's mode byte stands for the whole track, and anything but 1 is taken as
        // Mode 2. classify still judges the sectors one by one when they are read.
        track.mode = mode == 1 ? TrackMode::mode1_2352 : TrackMode::mode2_2352;
        // Capped before the cast, which would otherwise wrap a huge size to a small count.
        track.sectors = uint32_t(std::min<uint64_t>(size / RAW_SECTOR_SIZE, UINT32_MAX));
    } else if (holds_iso_volume(*image)) {
        if (size % FORM1_DATA_SIZE != 0)
            return opened(DiscError::truncated_image);
        track.mode = TrackMode::mode1_2048;
        track.sectors = uint32_t(std::min<uint64_t>(size / FORM1_DATA_SIZE, UINT32_MAX));
    } else {
        return opened(DiscError::not_a_disc_image);
    }
    std::vector<std::unique_ptr<ByteSource>> sources;
    sources.push_back(std::move(image));
    return make_disc(std::move(sources), {track});
}

// CD_SECTORS bounds the tracks: gaps are held by no file, so without it a
// small .bin could stand for billions of sectors.

OpenedDisc open_cue_disc(const CueSheet& sheet, std::vector<std::unique_ptr<ByteSource>> files)
{
    // Files are matched to the sheet by position, not by name: files[f] must be the one
    // sheet.files[f] names.
    if (files.size() != sheet.files.size())
        return opened(DiscError::cue_files_mismatch);
    std::vector<Track> tracks;
    uint64_t file_start = 0; // the disc's LBA where the current file begins
    uint64_t gaps = 0;       // PREGAP and POSTGAP sectors so far, which no file holds
    for (size_t f = 0; f < files.size(); ++f) {
        std::vector<const CueTrack*> in_file;
        for (const CueTrack& t : sheet.tracks)
            if (t.file == f)
                in_file.push_back(&t);
        // A file without tracks takes up no room on the disc but keeps its place in `files`, so
        // the other indexes stay right.
        if (in_file.empty())
            continue;
        // INDEX times become byte offsets by one multiplication, which works only if all sectors
        // of the file have one size. MODE1/2352 and AUDIO may share a file, MODE1/2048 and AUDIO
        // may not.
        size_t size = stored_sector_size(in_file.front()->mode);
        for (const CueTrack* t : in_file)
            if (stored_sector_size(t->mode) != size)
                return opened(DiscError::bad_cue, "tracks of one file with different sector sizes");
        uint64_t bytes = files[f]->size();
        if (bytes % size != 0)
            return opened(DiscError::truncated_image, sheet.files[f]);
        uint64_t frames = bytes / size;
        for (size_t i = 0; i < in_file.size(); ++i) {
            const CueTrack& c = *in_file[i];
            // A track's stretch of the file runs from its INDEX 00, or INDEX 01 without one, to
            // where the next track's stretch begins, or to the end of the file.
            uint64_t first = c.has_index0 ? c.index0 : c.index1;
            uint64_t end = i + 1 < in_file.size()
                               ? (in_file[i + 1]->has_index0 ? in_file[i + 1]->index0
                                                             : in_file[i + 1]->index1)
                               : frames;
            // Keeps the unsigned subtractions below from wrapping. It also refuses tracks whose
            // times run backwards, while a track of no sectors passes.
            if (c.index1 < first || end < c.index1 || end > frames)
                return opened(DiscError::bad_cue, "INDEX times past the end of " + sheet.files[f]);
            // PREGAP moves this track and those after it, so it is added before the LBA is worked
            // out; POSTGAP moves only later ones and is added after.
            gaps += c.pregap;
            Track t;
            t.number = c.number;
            t.mode = c.mode;
            t.source = f;
            t.source_offset = c.index1 * size;
            // Say a file of 5000 sectors holds track 1 at 0 and track 2 with INDEX 00 at 1000,
            // INDEX 01 at 1150 and no PREGAP. Track 1 gets 1000 sectors; track 2 gets LBA 1150,
            // 3850 sectors and a stored pregap of 150. A PREGAP of 150 on track 2 would move its
            // LBA to 1300 but leave its source_offset alone.
            uint64_t lba = file_start + gaps + c.index1;
            // Checked in 64 bits, before the casts below cut the values to 32.
            if (lba + (end - c.index1) > CD_SECTORS)
                return opened(DiscError::bad_cue, "a track past the last sector a disc can have");
            t.lba = uint32_t(lba);
            t.sectors = uint32_t(end - c.index1);
            t.stored_pregap = uint32_t(c.index1 - first);
            tracks.push_back(t);
            gaps += c.postgap;
        }
        // Counts stored sectors only; `gaps` is kept apart and added for each track.
        file_start += frames;
    }
    bool any_data = std::any_of(tracks.begin(), tracks.end(),
                                [](const Track& t) { return t.mode != TrackMode::audio; });
    if (!any_data)
        return opened(DiscError::no_data_track);
    // Looks at the first sector of each raw data track, which catches a wrong mode or INDEX time
    // on opening. Audio and 2048-byte sectors have no sync pattern, and an empty track has no
    // sector to look at.
    for (const Track& t : tracks)
        if (t.mode != TrackMode::audio && t.mode != TrackMode::mode1_2048 && t.sectors > 0 &&
            !starts_with_sync(*files[t.source], t.source_offset))
            return opened(DiscError::not_a_disc_image,
                          "track " + std::to_string(t.number) + " has no sync pattern");
    return make_disc(std::move(files), std::move(tracks));
}

} // namespace velpack
