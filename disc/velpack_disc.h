// The disc library: PlayStation disc images as users hold them (.iso,
// raw .bin of 2352-byte sectors, .cue sheets), their sectors checked against
// their EDC and ECC, and the ISO 9660 file system with its CD-XA records, so
// that files are named, read and scanned by path.
//
// Like the codec it never touches a file: the caller hands it each image
// file as a ByteSource (a file it opened, a memory block, a browser's File)
// and gets errors back as values. Every reader is bounded by the image it is
// given: a damaged or hostile image gives an error or a warning, never a read
// outside it, a hang or a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32) && defined(VELPACK_SHARED_BUILD)
#define VELPACK_DISC_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VELPACK_DISC_API __attribute__((visibility("default")))
#else
#define VELPACK_DISC_API
#endif

namespace velpack {

// ---- Sizes of a CD sector and its parts

constexpr size_t RAW_SECTOR_SIZE = 2352;   // sync, header, sub-header, data, EDC, ECC
constexpr size_t FORM1_DATA_SIZE = 2048;   // Mode 1 and Mode 2 Form 1 user data; an .iso sector
constexpr size_t FORM2_DATA_SIZE = 2324;   // Mode 2 Form 2 user data
constexpr size_t XA_SECTOR_SIZE = 2336;    // a Mode 2 sector after its sync and header
constexpr size_t SYNC_SIZE = 12;
constexpr size_t HEADER_SIZE = 4;          // minute, second, frame (BCD), mode
constexpr size_t SUBHEADER_SIZE = 8;       // file, channel, submode, coding; twice
constexpr uint32_t LBA_TO_MSF = 150;       // a header's address is the LBA plus two seconds
constexpr uint32_t SECTORS_PER_SECOND = 75;

// The sub-header's submode bits.
constexpr uint8_t SUBMODE_END_OF_RECORD = 0x01;
constexpr uint8_t SUBMODE_VIDEO = 0x02;
constexpr uint8_t SUBMODE_AUDIO = 0x04;
constexpr uint8_t SUBMODE_DATA = 0x08;
constexpr uint8_t SUBMODE_TRIGGER = 0x10;
constexpr uint8_t SUBMODE_FORM2 = 0x20;
constexpr uint8_t SUBMODE_REAL_TIME = 0x40;
constexpr uint8_t SUBMODE_END_OF_FILE = 0x80;

// ---- Errors

enum class DiscError {
    none,
    read_failed,            // the caller's source could not give the bytes
    truncated_image,        // the image ends inside a sector
    not_a_disc_image,       // neither 2048-byte nor 2352-byte sectors of a data disc
    no_data_track,          // only audio
    bad_cue,                // a line of the .cue sheet that cannot be read
    cue_file_outside_folder,// a FILE of the .cue that names a file elsewhere
    cue_files_mismatch,     // fewer or more sources than the .cue names
    sector_out_of_range,    // an LBA the image does not hold
    bad_sector_header,      // a raw sector without sync, or whose address is not its LBA
    not_iso9660,            // no primary volume descriptor
    bad_file_system,        // a volume descriptor or directory that cannot be read
    path_not_found,
    ambiguous_path,         // two names that match only ignoring case
    not_a_file,             // a directory where a file was asked for
    needs_raw_image,        // Form 2 or audio data from an image of 2048-byte sectors
    file_too_large,         // more than the caller's limit, or than memory allows
    out_of_memory,
    // Writing (plan_replace, apply_plan):
    write_failed,           // the caller's target could not take the bytes
    cannot_replace,         // a directory or CD-DA file, or the same file named twice
    bad_form2_size,         // Form 2 or interleaved content that is not whole 2336-byte sectors
    no_free_space,          // no free run fits the file and it may not move, or the disc is full
    tracks_follow_data,     // growing past the data track would overwrite the tracks after it
    torn_journal,           // an undo journal that ends early or whose checksum does not match
};

// A sentence about the error, without a final period.
VELPACK_DISC_API const char* disc_error_message(DiscError error);

// ---- Where the bytes come from

// One image file (an .iso, or one .bin of a .cue). read_at may be called
// from several threads at once.
class VELPACK_DISC_API ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Exactly `length` bytes at `offset`; false when they cannot be read.
    virtual bool read_at(uint64_t offset, uint8_t* out, size_t length) = 0;
};

// A source over bytes the caller keeps alive for as long as the source.
class VELPACK_DISC_API MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, uint8_t* out, size_t length) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// ---- .cue sheets

enum class TrackMode {
    mode1_2048, // an .iso: user data only
    mode1_2352,
    mode2_2352, // CD-XA: Form 1 and Form 2 sectors, each told by its sub-header
    audio,      // CD-DA, 2352 bytes of samples a sector
};

VELPACK_DISC_API const char* track_mode_name(TrackMode mode);

struct CueTrack {
    unsigned number = 0;
    TrackMode mode = TrackMode::mode2_2352;
    size_t file = 0;          // index into CueSheet::files
    uint32_t index0 = 0;      // sector of INDEX 00 in its file (the pregap held there)
    uint32_t index1 = 0;      // sector of INDEX 01 in its file: where the track starts
    bool has_index0 = false;
    uint32_t pregap = 0;      // PREGAP: sectors of silence that no file holds
    uint32_t postgap = 0;
};

struct CueSheet {
    std::vector<std::string> files; // as named, in order
    std::vector<CueTrack> tracks;
};

struct ParsedCue {
    DiscError error = DiscError::none;
    unsigned line = 0;       // of the error, from 1
    std::string detail;      // what on that line
    CueSheet sheet;
};

// Reads a .cue sheet. A FILE that is absolute or climbs out of the sheet's
// folder ("..") is refused: a sheet names the files beside it.
VELPACK_DISC_API ParsedCue parse_cue(const char* text, size_t length);

// ---- The disc: tracks over the caller's sources, sector by sector

struct Track {
    unsigned number = 1;
    TrackMode mode = TrackMode::mode2_2352;
    size_t source = 0;         // which of the image's sources holds it
    uint64_t source_offset = 0;// byte of its first sector (INDEX 01) there
    uint32_t lba = 0;          // its first sector on the disc (INDEX 01)
    uint32_t sectors = 0;      // from INDEX 01 to its end in the file
    uint32_t stored_pregap = 0;// sectors before INDEX 01 that its file holds (INDEX 00)
};

// What a sector holds once read: its mode and form from its own header and
// sub-header, and where its user data lies in `raw`.
enum class SectorKind { cooked, mode1, mode2_form1, mode2_form2, mode2_formless, audio };

struct VELPACK_DISC_API Sector {
    uint32_t lba = 0;
    SectorKind kind = SectorKind::cooked;
    uint8_t raw[RAW_SECTOR_SIZE] = {}; // as stored: 2048 bytes for an .iso
    size_t data_offset = 0;            // the user data in raw
    size_t data_size = 0;
    const uint8_t* data() const { return raw + data_offset; }
    // The first copy of a Mode 2 sector's sub-header (zeros otherwise).
    uint8_t file_number() const;
    uint8_t channel() const;
    uint8_t submode() const;
    uint8_t coding() const;
};

class VELPACK_DISC_API DiscImage {
public:
    DiscImage(std::vector<std::unique_ptr<ByteSource>> sources, std::vector<Track> tracks)
        : sources_(std::move(sources)), tracks_(std::move(tracks))
    {
    }

    // Which tracks the disc has; the first data track holds the file system.
    const std::vector<Track>& tracks() const { return tracks_; }
    const Track* data_track() const;
    // The sectors the image holds, from LBA 0 to the end of its last track.
    uint32_t sector_count() const;
    // Whether the image keeps whole 2352-byte sectors (else 2048-byte ones).
    bool raw() const;

    // The sector at `lba`, with its header checked against it.
    DiscError read_sector(uint32_t lba, Sector& out) const;

    // The track that holds `lba`, or null.
    const Track* track_of(uint32_t lba) const;

    ByteSource& source(size_t i) const { return *sources_[i]; }
    size_t source_count() const { return sources_.size(); }

private:
    std::vector<std::unique_ptr<ByteSource>> sources_;
    std::vector<Track> tracks_;
};

struct OpenedDisc {
    DiscError error = DiscError::none;
    std::string detail;
    std::unique_ptr<DiscImage> disc;
};

// One image file without a sheet: an .iso of 2048-byte sectors, or a raw
// .bin told from its sync pattern, taken as one data track from LBA 0.
VELPACK_DISC_API OpenedDisc open_disc(std::unique_ptr<ByteSource> image);

// The files a .cue names, in its order, as the caller opened them.
VELPACK_DISC_API OpenedDisc open_cue_disc(const CueSheet& sheet, std::vector<std::unique_ptr<ByteSource>> files);

// ---- EDC and ECC

// What a raw sector's own check data says of it.
enum class SectorState {
    valid,     // EDC (and ECC where the form has one) as computed
    zero_edc,  // a Form 2 sector mastered without EDC, or a data sector left so
    bad,       // check data that does not match, or a damaged header
    unchecked, // audio, or an .iso sector, which carries no check data
};

VELPACK_DISC_API const char* sector_state_name(SectorState state);

// The CRC-32 of a sector's EDC over `length` bytes.
VELPACK_DISC_API uint32_t sector_edc(const uint8_t* data, size_t length);

// Writes the EDC and, for Mode 1 and Form 1, the ECC of a raw sector whose
// sync, header, sub-header and user data are in place. A Mode 2 sector's
// ECC counts its header as zeros (ECMA-130), so that it holds wherever the
// sector is written. `keep_zero_edc` leaves a Form 2 sector's EDC at zero,
// and `ecc_over_header` computes a Form 1 sector's ECC over its real
// header, as some discs were mastered.
VELPACK_DISC_API void write_sector_check(uint8_t raw[RAW_SECTOR_SIZE], bool keep_zero_edc = false,
                                         bool ecc_over_header = false);

// Whether a Mode 2 Form 1 sector's ECC holds only when its header is
// counted as it is, not as zeros: one to rewrite with ecc_over_header.
VELPACK_DISC_API bool ecc_over_real_header(const uint8_t raw[RAW_SECTOR_SIZE]);

// The sub-header of a Mode 2 sector: file number, channel, submode (the
// SUBMODE_ bits), coding information.
struct SubHeader {
    uint8_t file_number = 0, channel = 0, submode = SUBMODE_DATA, coding = 0;
};

// Writes a whole raw Mode 2 sector for `lba`: sync, header, the sub-header
// twice, the user data (FORM2_DATA_SIZE bytes when the submode says Form 2,
// else FORM1_DATA_SIZE) and its EDC and ECC.
VELPACK_DISC_API void build_mode2_sector(uint8_t raw[RAW_SECTOR_SIZE], uint32_t lba,
                                         const SubHeader& sub, const uint8_t* data);

// Checks one raw sector's EDC and ECC (a sector kind as read_sector gives).
VELPACK_DISC_API SectorState check_sector(const Sector& sector);

struct DiscCheck {
    uint64_t valid = 0;
    uint64_t zero_edc = 0;
    uint64_t bad = 0;
    uint64_t unchecked = 0;
    std::vector<uint32_t> bad_lbas; // in order
    DiscError error = DiscError::none; // a sector that could not be read at all
    uint32_t error_lba = 0;
};

// Checks every sector of the image on up to `threads` threads (0: one per
// core).
VELPACK_DISC_API DiscCheck check_disc(const DiscImage& disc, unsigned threads);

// ---- ISO 9660 with CD-XA

enum class FileForm { form1, form2, interleaved, cdda, directory };

VELPACK_DISC_API const char* file_form_name(FileForm form);

struct RecordDate {
    uint8_t years_since_1900 = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int8_t gmt_offset = 0; // in 15-minute steps
};

// One directory record, as the file system holds it.
struct DiscEntry {
    std::string path;        // from the root, '/' separated, without ";1"
    std::string name;        // as recorded, ";1" kept
    uint32_t lba = 0;
    uint32_t size = 0;       // bytes, as the record says
    uint32_t sectors = 0;    // the sectors its extent covers
    FileForm form = FileForm::form1;
    bool has_xa = false;     // the record carries a CD-XA system-use field
    uint16_t xa_attributes = 0;
    uint8_t file_number = 0;
    uint8_t flags = 0;       // the record's file flags
    RecordDate date;
    // Where the record itself lies, for a writer that updates it.
    uint32_t record_lba = 0;
    uint32_t record_offset = 0;
};

struct Volume {
    std::string system_id;
    std::string volume_id;
    uint32_t volume_space = 0;   // sectors, as the primary descriptor says
    uint32_t path_table_size = 0;
    uint32_t path_table_lba = 0;
    DiscEntry root;
};

struct FileSystem {
    DiscError error = DiscError::none;
    std::string detail;
    Volume volume;
    std::vector<DiscEntry> entries;    // directories and files, depth first, by name
    std::vector<std::string> warnings; // records left out, and why
};

// Reads the primary volume descriptor and walks every directory. A loop in
// the tree, a record that crosses a sector, an extent past the image's end
// or a directory too large to be real leaves that part out with a warning.
VELPACK_DISC_API FileSystem read_file_system(const DiscImage& disc);

struct FoundEntry {
    DiscError error = DiscError::none;
    std::string detail;          // the two names, when ambiguous
    const DiscEntry* entry = nullptr;
};

// The entry at `path` ('/' or '\' separated, with or without a leading
// slash and ";1"), matched exactly and else ignoring case.
VELPACK_DISC_API FoundEntry find_entry(const FileSystem& fs, const std::string& path);

// The bytes of a file as an extract gives them: a Form 1 file's data
// (`size` bytes), a Form 2 or interleaved file's whole 2336-byte sectors,
// a CD-DA file's 2352-byte sectors. At most `limit` bytes, else
// file_too_large.
struct FileBytes {
    DiscError error = DiscError::none;
    uint32_t error_lba = 0;
    std::vector<uint8_t> bytes;
};
VELPACK_DISC_API FileBytes read_entry(const DiscImage& disc, const DiscEntry& entry, uint64_t limit);

// The size of what read_entry gives for `entry`.
VELPACK_DISC_API uint64_t extracted_size(const DiscEntry& entry);

// ---- Writing: a file of the disc replaced by name
//
// Changes are planned as values first: which stored sectors get which bytes,
// which records change and which files move. A dry run and a report come
// from the plan; apply_plan then writes exactly its sectors, through targets
// the caller gives (the library never opens a file). Planning reads the image
// and fails before anything is written: a plan with an error writes nothing.
//
// The choices a plan makes:
// - A file whose new content needs no more sectors than its extent has is
//   written in place: its extent keeps its LBA, its record's size changes.
//   Else it moves, alone, to the first free run of sectors that fits inside
//   the data track (free: held by no directory record's extent, volume
//   descriptor, path table or the system area), or past the data track's
//   last used sector when no track follows it in its file (the tracks after
//   it, each in a file of its own, then start later: later_tracks_shift); the
//   volume space in the primary volume descriptor grows to cover it. Only that file's record
//   changes (extent and size, both byte orders). A disc with a second
//   directory tree (Joliet) is refused: its records would go stale.
// - Sectors a file no longer uses (after it shrinks or moves) are left as
//   they were: no record points to them, so rewriting them would change
//   bytes and check data for nothing, and an interrupted write never touches
//   them. Sectors freed by a plan are not reused by the same plan, so the old
//   records stay true until the records themselves are written.
// - A Form 1 sector's sub-header keeps its file number, channel, coding and
//   submode (a moved file's sectors take its first sector's); the
//   end-of-record and end-of-file flags of its old last sector move to its
//   new last sector and are cleared on the others. Form 2 and interleaved
//   files are replaced by whole 2336-byte sectors as extract gives them,
//   sub-headers included.
// - Check data is computed only for sectors whose bytes change, with the
//   convention the sector had: a Form 2 sector with a zero EDC keeps it zero,
//   a Form 1 sector whose ECC was computed over its real header (not zeros)
//   gets it so again (a moved file's sectors follow its first sector). Form 1 sectors always
//   get their EDC and ECC: a drive reads them through it. A sector whose
//   user data and sub-header come out as they were is not written at all.
// - Writes are ordered: file data first, then directory sectors, then the
//   primary volume descriptor, so a write stopped before the records leaves
//   a moved file's old extent, and the volume, as they were.

// Where the bytes go: one target for each of the image's sources, in its
// order. Writing past the end grows the file (an image that grows is only
// ever written from its end onwards, in order).
class VELPACK_DISC_API ByteTarget {
public:
    virtual ~ByteTarget() = default;
    // All `length` bytes at `offset`; false when they could not be written.
    virtual bool write_at(uint64_t offset, const uint8_t* data, size_t length) = 0;
};

// A file's new content, as read_entry gives it: a Form 1 file's bytes, a
// Form 2 or interleaved file's whole 2336-byte sectors.
struct Replacement {
    std::string path;
    std::vector<uint8_t> content;
};

struct ReplaceOptions {
    bool no_move = false; // refuse a file that does not fit its extent
};

// One stored sector to write, whole: 2048 bytes in an .iso, 2352 in a raw
// image.
struct SectorWrite {
    uint32_t lba = 0;
    size_t source = 0;       // which of the image's sources
    uint64_t offset = 0;     // byte there
    std::vector<uint8_t> bytes;
};

struct FileChange {
    std::string path;
    uint32_t old_lba = 0, new_lba = 0;
    uint32_t old_size = 0, new_size = 0;   // as the record says
    uint32_t old_sectors = 0, new_sectors = 0;
    bool moved() const { return old_lba != new_lba; }
};

struct SectorRange {
    uint32_t first = 0, count = 0;
};

struct ReplacePlan {
    DiscError error = DiscError::none;
    std::string detail;               // which file, and why
    std::vector<FileChange> files;    // in the order they were asked for
    std::vector<SectorWrite> writes;  // in the order apply_plan writes them
    uint32_t old_volume_space = 0, new_volume_space = 0;
    // Sectors by which the tracks after the data track start later, each in
    // a file of its own that keeps its bytes (0: none move).
    uint32_t later_tracks_shift = 0;
    // The LBAs written, as runs in ascending order.
    std::vector<SectorRange> written_ranges() const;
};

// Plans every change of `changes` on `disc` (whose file system `fs` is) at
// once: all of them, or an error and no writes.
VELPACK_DISC_API ReplacePlan plan_replace(const DiscImage& disc, const FileSystem& fs,
                                          const std::vector<Replacement>& changes,
                                          const ReplaceOptions& options = ReplaceOptions());

// Writes a plan's sectors through `targets` (one for each source of the
// disc it was planned on). A plan with an error writes nothing.
VELPACK_DISC_API DiscError apply_plan(const ReplacePlan& plan, const std::vector<ByteTarget*>& targets);

// ---- Undo journals: what an in-place write overwrites, kept beside it
//
// Before a plan is written into the image files themselves, the caller keeps
// for each file the bytes its writes cover and its size, flushed to the disk
// beside it; a run that finds such a journal puts them back. The library
// makes and reads the journal's bytes; the caller keeps it as a file.
//
// The bytes, little-endian: "VELUNDO1"; the file's size before (u64); its
// name and the names of the files changed with it (u32 count, then each a
// u32 length and UTF-8 bytes, its own first); the records (u32 count, then
// each an offset u64, a length u32 and the old bytes); last a CRC-32 (the
// sector EDC's) of every byte before it. A journal that was being written
// when the run stopped fails the checksum: the files were not yet touched.

struct UndoRecord {
    uint64_t offset = 0;
    std::vector<uint8_t> old_bytes;
};

struct UndoJournal {
    uint64_t size_before = 0;
    // The image files changed together, each named as the caller chooses
    // (relative to the folder of the set): this one, then the others.
    std::vector<std::string> names;
    std::vector<UndoRecord> records;
};

VELPACK_DISC_API std::vector<uint8_t> make_undo_journal(const UndoJournal& journal);

struct ReadJournal {
    DiscError error = DiscError::none; // torn_journal
    UndoJournal journal;
};
VELPACK_DISC_API ReadJournal read_undo_journal(const uint8_t* data, size_t length);

// The journal of what `plan` overwrites in source `source` (read from
// `old`, that source as it is now): the old bytes of each sector written
// that lies inside it, and its size. `names` is left to the caller.
struct PlanUndo {
    DiscError error = DiscError::none; // read_failed
    UndoJournal journal;
};
VELPACK_DISC_API PlanUndo plan_undo(const ReplacePlan& plan, size_t source, ByteSource& old);

} // namespace velpack
