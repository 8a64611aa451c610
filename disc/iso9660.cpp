// ISO 9660 with the CD-XA system-use field: the primary volume descriptor,
// every directory walked from the root, and a file's bytes as an extract
// gives them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "disc/sector_layout.h"
#include "disc/velpack_disc.h"

namespace velpack {

namespace {

// Tested before any sector of the directory is read, so a damaged size field cannot start a walk
// through gigabytes of image.
constexpr uint32_t LARGEST_DIRECTORY = 1 << 26; // bytes: 64 MiB of records
constexpr size_t MOST_ENTRIES = 1 << 20;
// The root is depth 0, so directories at depths 0 to 64 are read. The walk recurses, so this
// bounds its stack use as well.
constexpr unsigned DEEPEST = 64;                // directory levels

// The fields of a directory record.
constexpr size_t RECORD_DATE = 18;   // 7 bytes
constexpr size_t RECORD_FLAGS = 25;
constexpr size_t RECORD_NAME_LENGTH = 32;
constexpr size_t RECORD_NAME = 33;
constexpr uint8_t FLAG_DIRECTORY = 0x02;

// The CD-XA system-use field: group and user IDs, attributes (big-endian),
// "XA", the file number. Of the attributes, the form bits tell how a file's
// sectors are read; Form 1 (0x0800) and directory (0x8000) say nothing the
// record's own flags do not.
constexpr size_t XA_FIELD_SIZE = 14;
constexpr size_t XA_ATTRIBUTES = 4;
constexpr size_t XA_SIGNATURE = 6;
constexpr size_t XA_FILE_NUMBER = 8;
constexpr uint16_t XA_FORM2 = 0x1000;
constexpr uint16_t XA_INTERLEAVED = 0x2000;
constexpr uint16_t XA_CDDA = 0x4000;

// The primary volume descriptor's fields.
constexpr size_t PVD_SYSTEM_ID = 8, PVD_VOLUME_ID = 40, ID_SIZE = 32;
constexpr size_t PVD_BLOCK_SIZE = 128;
constexpr size_t PVD_ROOT = 156;

// Put together from single bytes, so `p` needs no alignment and the host's byte order does not
// matter.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Identifier fields have a fixed width and are padded on the right. Only the tail is cut: spaces
// inside the text stay, and a field of nothing but padding gives an empty string.
std::string trimmed(const uint8_t* p, size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Rounds up: 2048 bytes take 1 sector, 2049 take 2, and 0 take none. The sum is made in 64 bits
// because a size close to 4 GiB would wrap in 32 and give a tiny count.
uint32_t sectors_of(uint32_t size)
{
    return uint32_t((uint64_t(size) + FORM1_DATA_SIZE - 1) / FORM1_DATA_SIZE);
}

// The name as a path part: no ";1" version, no dot that ends a name
// without an extension.
std::string path_name(const std::string& recorded)
{
    // Without a ';' `find` gives npos and `substr` keeps the whole name. "README.;1" becomes
    // "README." here and "README" after the next step.
    std::string name = recorded.substr(0, recorded.find(';'));
    if (name.size() > 1 && name.back() == '.')
        name.pop_back();
    return name;
}

// Whether a path can name the record: a part that is not empty, "." or
// "..", holds no separator, and reads back as itself (a name like "A..;1"
// would be found as "A").
bool nameable(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of("/\\") == std::string::npos && path_name(part) == part;
}

// The order of the tests decides. The directory flag wins over any attribute, and the attributes
// count only when the XA field was found. With both 0x1000 and 0x2000 set (0x3000) the file is
// interleaved, not Form 2.
FileForm form_of(const DiscEntry& e)
{
    if (e.flags & FLAG_DIRECTORY)
        return FileForm::directory;
    if (!e.has_xa)
        return FileForm::form1;
    if (e.xa_attributes & XA_CDDA)
        return FileForm::cdda;
    if (e.xa_attributes & XA_INTERLEAVED)
        return FileForm::interleaved;
    if (e.xa_attributes & XA_FORM2)
        return FileForm::form2;
    return FileForm::form1;
}

// One record at `r` (its length byte first) of `length` bytes.
bool parse_record(const uint8_t* r, size_t length, DiscEntry& e)
{
    // The shortest record accepted has 34 bytes, a name of one byte included. The name's own
    // length is then held against the record's, so copying it cannot read past the record.
    if (length < RECORD_NAME + 1)
        return false;
    size_t name_length = r[RECORD_NAME_LENGTH];
    if (RECORD_NAME + name_length > length)
        return false;
    e.lba = le32(r + RECORD_EXTENT);
    e.size = le32(r + RECORD_SIZE);
    e.sectors = sectors_of(e.size);
    const uint8_t* d = r + RECORD_DATE;
    e.date = RecordDate{d[0], d[1], d[2], d[3], d[4], d[5], int8_t(d[6])};
    e.flags = r[RECORD_FLAGS];
    e.name.assign(reinterpret_cast<const char*>(r + RECORD_NAME), name_length);
    // A name of even length is followed by one pad byte, which puts the system-use field at an
    // even offset: 33 + 12 + 1 = 46 for a 12-byte name, 33 + 11 = 44 for an 11-byte one.
    size_t system_use = RECORD_NAME + name_length + (name_length % 2 == 0 ? 1 : 0);
    // A record without the field leaves the XA members as they were, so callers pass a fresh
    // entry.
    if (system_use + XA_FIELD_SIZE <= length &&
        std::memcmp(r + system_use + XA_SIGNATURE, "XA", 2) == 0) {
        e.has_xa = true;
        e.xa_attributes = uint16_t(r[system_use + XA_ATTRIBUTES] << 8 | r[system_use + XA_ATTRIBUTES + 1]);
        e.file_number = r[system_use + XA_FILE_NUMBER];
    }
    // Has to follow the flags and the XA fields, since `form_of` decides from both.
    e.form = form_of(e);
    return true;
}

// A Form 1 sector's user data, or an .iso's sector.
DiscError read_data_sector(const DiscImage& disc, uint32_t lba, Sector& s)
{
    DiscError error = disc.read_sector(lba, s);
    if (error == DiscError::none && s.data_size < FORM1_DATA_SIZE)
        return DiscError::bad_file_system;
    return error;
}

struct Walk {
    const DiscImage& disc;
    FileSystem& fs;
    std::set<uint32_t> visited; // directory extents, against loops
    // One buffer for all levels of the recursion. This works because `directory` copies what it
    // needs into `below` before it descends; reading records after a nested call would see another
    // directory's sector.
    Sector sector;

    // Not for display alone: `Planner::find_room` refuses to move a file while this list holds
    // anything, so adding a warning also restricts what can be replaced.
    void warn(std::string text) { fs.warnings.push_back(std::move(text)); }

    bool fits_on_disc(const DiscEntry& e) const
    {
        // Added in 64 bits, so an extent near the top of the 32-bit range cannot wrap round and
        // seem to fit.
        return uint64_t(e.lba) + e.sectors <= disc.sector_count();
    }

    // The records of one directory, in the order they are recorded.
    void directory(const DiscEntry& dir, const std::string& prefix, unsigned depth)
    {
        if (depth > DEEPEST) {
            warn("'" + prefix + "': directories nested deeper than " + std::to_string(DEEPEST) +
                 " levels left out");
            return;
        }
        // Keyed by the extent's first sector, not by name. The directory's own entry is already in
        // `fs.entries` when the test runs; it is the contents that are not listed again.
        if (!visited.insert(dir.lba).second) {
            warn("'" + prefix + "': a directory that is already listed (a loop) left out");
            return;
        }
        if (dir.size > LARGEST_DIRECTORY || !fits_on_disc(dir)) {
            warn("'" + prefix + "': a directory past the end of the image or too large left out");
            return;
        }
        std::vector<DiscEntry> below;
        for (uint32_t i = 0; i < dir.sectors; ++i) {
            uint32_t lba = dir.lba + i;
            DiscError error = read_data_sector(disc, lba, sector);
            if (error != DiscError::none) {
                warn("'" + prefix + "': the directory's sector " + std::to_string(lba) +
                     " cannot be read (" + disc_error_message(error) + ")");
                return;
            }
            const uint8_t* data = sector.data();
            // Where the records of this sector end. A directory of 3000 bytes has 2048 in its
            // first sector and 952 in its second.
            size_t end = std::min<uint64_t>(FORM1_DATA_SIZE, uint64_t(dir.size) - uint64_t(i) * FORM1_DATA_SIZE);
            for (size_t at = 0; at < end;) {
                size_t length = data[at];
                if (length == 0)
                    break; // the rest of the sector is padding: records never cross one
                if (at + length > end) {
                    warn("'" + prefix + "': a record that crosses its sector " +
                         std::to_string(lba) + " left out");
                    break;
                }
                DiscEntry e;
                if (!parse_record(data + at, length, e)) {
                    warn("'" + prefix + "': a damaged record in sector " + std::to_string(lba) +
                         " left out");
                    // The length was already found to fit the sector, so the next record can still
                    // be reached past a damaged one.
                    at += length;
                    continue;
                }
                e.record_lba = lba;
                e.record_offset = uint32_t(at);
                at += length;
                // Names of one byte, 0 or 1, stand for the directory itself and its parent.
                // Listing them would lead the walk back to where it came from.
                if (e.name.size() == 1 && (e.name[0] == '\0' || e.name[0] == '\1'))
                    continue; // "." and ".."
                std::string part = path_name(e.name);
                if (!nameable(part)) {
                    warn("'" + prefix + "': a record named '" + e.name +
                         "', which no path can name, left out");
                    continue;
                }
                e.path = prefix + "/" + part;
                if (!fits_on_disc(e)) {
                    warn("'" + e.path + "': its extent lies past the end of the image; left out");
                    continue;
                }
                if (fs.entries.size() + below.size() >= MOST_ENTRIES) {
                    warn("more than " + std::to_string(MOST_ENTRIES) + " entries: the rest left out");
                    return;
                }
                below.push_back(std::move(e));
            }
        }
        for (DiscEntry& e : below) {
            bool is_directory = e.form == FileForm::directory;
            // A copy goes into the list and the recursion works from the one in `below`: nested
            // calls append to `fs.entries`, and a reallocation there would leave a reference into
            // it dangling. The result is depth first, a directory just before its contents.
            fs.entries.push_back(e);
            if (is_directory)
                directory(e, e.path, depth + 1);
        }
    }
};

FileSystem failed(DiscError error, std::string detail)
{
    FileSystem fs;
    fs.error = error;
    fs.detail = std::move(detail);
    return fs;
}

} // namespace

const char* file_form_name(FileForm form)
{
    switch (form) {
    case FileForm::form1: return "1";
    case FileForm::form2: return "2";
    case FileForm::interleaved: return "interleaved";
    case FileForm::cdda: return "CD-DA";
    case FileForm::directory: return "directory";
    }
    return "?";
}

// The first primary descriptor settles the result, good or failed, from inside the loop.
// Descriptors of other types are stepped over; the set's end or a sector without the standard
// identifier stops the search.
FileSystem read_file_system(const DiscImage& disc)
{
    const Track* track = disc.data_track();
    if (track == nullptr)
        return failed(DiscError::no_data_track, "");
    Sector sector;
    for (uint32_t i = 0; i < MOST_DESCRIPTORS; ++i) {
        // Counted from the start of the data track, which need not be the disc's first sector.
        uint32_t lba = track->lba + VOLUME_DESCRIPTORS_LBA + i;
        DiscError error = read_data_sector(disc, lba, sector);
        // An image too short to reach the descriptors is reported as no ISO 9660 disc rather than
        // as a read error.
        if (error != DiscError::none)
            return failed(error == DiscError::sector_out_of_range ? DiscError::not_iso9660 : error,
                          "volume descriptor at sector " + std::to_string(lba));
        const uint8_t* d = sector.data();
        if (std::memcmp(d + 1, ISO_STANDARD_ID, 5) != 0)
            break;
        if (d[0] == DESCRIPTOR_SET_END)
            break;
        if (d[0] != PRIMARY_DESCRIPTOR)
            continue;
        // The rest of the code uses extent positions as sector numbers, which holds only while a
        // logical block is one 2048-byte sector.
        if (le16(d + PVD_BLOCK_SIZE) != FORM1_DATA_SIZE)
            return failed(DiscError::bad_file_system,
                          "a logical block of " + std::to_string(le16(d + PVD_BLOCK_SIZE)) +
                              " bytes (only 2048 is read)");
        FileSystem fs;
        Volume& v = fs.volume;
        v.system_id = trimmed(d + PVD_SYSTEM_ID, ID_SIZE);
        v.volume_id = trimmed(d + PVD_VOLUME_ID, ID_SIZE);
        v.volume_space = le32(d + PVD_VOLUME_SPACE);
        v.path_table_size = le32(d + PVD_PATH_TABLE_SIZE);
        v.path_table_lba = le32(d + PVD_PATH_TABLES);
        if (!parse_record(d + PVD_ROOT, d[PVD_ROOT], v.root) || v.root.form != FileForm::directory)
            return failed(DiscError::bad_file_system, "the root directory's record");
        // The root's record lies inside the descriptor, so this also tells where the descriptor
        // is; the planner in replace.cpp reads and rewrites it through this field.
        v.root.record_lba = lba;
        v.root.record_offset = uint32_t(PVD_ROOT);
        try {
            Walk walk{disc, fs, {}, {}};
            // The root gets no entry of its own, and the empty prefix makes its children's paths
            // "/NAME".
            walk.directory(v.root, "", 0);
        } catch (const std::bad_alloc&) {
            return failed(DiscError::out_of_memory, "");
        }
        return fs;
    }
    return failed(DiscError::not_iso9660, "");
}

namespace {

std::string folded(const std::string& s)
{
    std::string out = s;
    // `tolower` is undefined for negative values other than EOF, hence the cast for bytes above
    // 127.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// '/' separated, with a leading slash, without ";1".
std::string normal_path(const std::string& path)
{
    std::string out;
    size_t start = 0;
    // Empty parts are dropped, so "DATA\\FILE.BIN;1" and "/DATA//FILE.BIN" both give
    // "/DATA/FILE.BIN". An empty path stays empty and matches no entry, since recorded paths begin
    // with a slash.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty())
            out += "/" + path_name(part);
        start = end + 1;
    }
    return out;
}

} // namespace

// An exact match wins even if another path differs from it only in case; the second pass ignores
// case and takes a match only when it is the sole one. The entry returned points into
// `fs.entries`, so it lasts no longer than that vector stays unchanged.
FoundEntry find_entry(const FileSystem& fs, const std::string& path)
{
    FoundEntry found;
    std::string wanted = normal_path(path);
    for (const DiscEntry& e : fs.entries)
        if (e.path == wanted) {
            found.entry = &e;
            return found;
        }
    std::string wanted_folded = folded(wanted);
    for (const DiscEntry& e : fs.entries) {
        if (folded(e.path) != wanted_folded)
            continue;
        if (found.entry != nullptr) {
            found.error = DiscError::ambiguous_path;
            found.detail = "'" + found.entry->path + "' and '" + e.path + "'";
            found.entry = nullptr;
            return found;
        }
        found.entry = &e;
    }
    if (found.entry == nullptr)
        found.error = DiscError::path_not_found;
    return found;
}

// For Form 2, interleaved and CD-DA files the size comes from the sector count, because an extract
// gives more bytes per sector than the 2048 that the recorded size counts.
uint64_t extracted_size(const DiscEntry& e)
{
    switch (e.form) {
    case FileForm::form1: return e.size;
    case FileForm::form2:
    case FileForm::interleaved: return uint64_t(e.sectors) * XA_SECTOR_SIZE;
    case FileForm::cdda: return uint64_t(e.sectors) * RAW_SECTOR_SIZE;
    case FileForm::directory: return 0;
    }
    return 0;
}

FileBytes read_entry(const DiscImage& disc, const DiscEntry& e, uint64_t limit)
{
    FileBytes out;
    if (e.form == FileForm::directory) {
        out.error = DiscError::not_a_file;
        return out;
    }
    // The other forms need sub-headers or whole raw sectors, which an image of plain user data
    // does not hold.
    if (e.form != FileForm::form1 && !disc.raw()) {
        out.error = DiscError::needs_raw_image;
        return out;
    }
    uint64_t size = extracted_size(e);
    // Compared before anything is allocated, so a damaged size costs no memory.
    if (size > limit) {
        out.error = DiscError::file_too_large;
        return out;
    }
    try {
        out.bytes.reserve(size_t(size));
    } catch (const std::bad_alloc&) {
        out.error = DiscError::out_of_memory;
        return out;
    }
    Sector s;
    for (uint32_t i = 0; i < e.sectors; ++i) {
        uint32_t lba = e.lba + i;
        DiscError error = disc.read_sector(lba, s);
        if (error == DiscError::none && e.form == FileForm::form1 && s.data_size < FORM1_DATA_SIZE)
            error = DiscError::bad_sector_header; // a Form 1 file's sector with less data
        if (error != DiscError::none) {
            out.error = error;
            out.error_lba = lba;
            // No partial file is handed out: the caller gets the error and its sector, with no
            // bytes.
            out.bytes.clear();
            return out;
        }
        switch (e.form) {
        case FileForm::form1: {
            // The last sector gives only what is left: a file of 5000 bytes takes 2048, 2048 and
            // 904.
            size_t take = size_t(std::min<uint64_t>(FORM1_DATA_SIZE, size - out.bytes.size()));
            out.bytes.insert(out.bytes.end(), s.data(), s.data() + take);
            break;
        }
        case FileForm::form2:
        case FileForm::interleaved:
            // Everything after the sync and header: the sub-header, the data and the check bytes,
            // 2336 bytes a sector. `put_xa` takes the same layout back.
            out.bytes.insert(out.bytes.end(), s.raw + SUBHEADER_AT, s.raw + RAW_SECTOR_SIZE);
            break;
        default:
            out.bytes.insert(out.bytes.end(), s.raw, s.raw + RAW_SECTOR_SIZE);
            break;
        }
    }
    return out;
}

} // namespace velpack
