/*
 * Builds small ISO 9660 discs with CD-XA attributes in memory and renders them as image bytes for
 * tests. build_disc turns the listed files into a tree of nodes, gives directories and then files
 * their sectors, and only then writes records, path tables, descriptors and file data, because
 * records need the final positions. Its result keeps sector data, submode and file number in
 * parallel arrays indexed by sector number; as_iso and as_raw turn these into 2048-byte or raw
 * sectors. The remaining helpers wrap a finished ISO in raw sectors, write a cue sheet, and serve
 * as in-memory source and target.
 */
#include "disc_builder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

using velpack::FileForm;

constexpr size_t SECTOR = velpack::FORM1_DATA_SIZE;
constexpr uint8_t DATA = velpack::SUBMODE_DATA;
constexpr uint8_t END_OF_RECORD = velpack::SUBMODE_END_OF_RECORD;
constexpr uint8_t END_OF_FILE = velpack::SUBMODE_END_OF_FILE;
constexpr uint8_t FORM2 = velpack::SUBMODE_FORM2;

void le16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// ISO 9660 stores many numbers twice, little-endian first and then big-endian: 0x0102 becomes 02
// 01 01 02. The field takes twice the width of the number.
void both16(uint8_t* p, uint32_t v)
{
    le16(p, v);
    be16(p + 2, v);
}

void both32(uint8_t* p, uint32_t v)
{
    le32(p, v);
    be32(p + 4, v);
}

// Descriptor text is padded with spaces and has no terminator. A longer string is cut to the
// field, and an empty one blanks it.
void text(uint8_t* p, size_t n, const std::string& s)
{
    std::memset(p, ' ', n);
    std::memcpy(p, s.data(), std::min(n, s.size()));
}

// "/A/B" gives "/A", and "/A" gives "/". The root is its own parent, which its parent record and
// its path table entry rely on.
std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Children are stored as paths, which are the keys of the node map in build_disc.
struct Node {
    std::string path;
    bool directory = false;
    // Points into the caller's TestDisc, so nodes must not outlive it. It is null for directories.
    const TestFile* file = nullptr;
    std::vector<std::string> children; // sorted paths
    uint32_t lba = 0;
    uint32_t sectors = 0;
    // The size written in the directory record, which for files not in Form 1 differs from the
    // length of their data.
    uint32_t size = 0;
};

// Fixed part of 33 bytes, the name, an optional pad byte, then 14 bytes of XA data. "A.TXT;1"
// gives 33 + 7 = 40 and so 54; "AB.TXT;1" gives 41, padded to 42, and so 56.
size_t record_length(const std::string& name)
{
    size_t n = 33 + name.size();
    n += n % 2; // a padding byte after an even name keeps the record even
    return n + 14;
}

std::string recorded_name(const Node& n)
{
    return n.directory ? leaf_of(n.path) : leaf_of(n.path) + ";1";
}

// The directory test must come first, since a directory has no file to take the form from.
uint16_t xa_attributes(const Node& n)
{
    if (n.directory)
        return 0x8D55;
    switch (n.file->form) {
    case FileForm::form2: return 0x1555;
    case FileForm::interleaved: return 0x2555;
    case FileForm::cdda: return 0x4555;
    default: return 0x0D55;
    }
}

// Bytes not set here, such as the pad byte, rely on the sector being zero-filled beforehand. Name,
// position and size are passed in because the same node is also recorded under the one-byte names
// for "this directory" and "parent".
void write_record(uint8_t* r, const Node& n, const std::string& name, uint32_t lba, uint32_t size)
{
    size_t length = record_length(name);
    r[0] = uint8_t(length);
    both32(r + 2, lba);
    both32(r + 10, size);
    // A fixed time stamp, so the same input yields the same disc bytes on each run.
    const uint8_t date[7] = {100, 1, 2, 3, 4, 5, 0};
    std::memcpy(r + 18, date, 7);
    r[25] = n.directory ? 0x02 : 0x00;
    both16(r + 28, 1);
    r[32] = uint8_t(name.size());
    std::memcpy(r + 33, name.data(), name.size());
    // Counted back from the record's end, so the position is right with or without a pad byte.
    uint8_t* xa = r + length - 14;
    be16(xa + 4, xa_attributes(n));
    xa[6] = 'X';
    xa[7] = 'A';
    xa[8] = n.directory ? 0 : n.file->file_number;
}

} // namespace

BuiltDisc build_disc(const TestDisc& disc)
{
    std::map<std::string, Node> nodes;
    nodes["/"].path = "/";
    nodes["/"].directory = true;
    // A std::function, because the lambda calls itself to create missing parents. The recursion
    // ends at a known path, at the latest at the root inserted above.
    std::function<void(const std::string&)> add_directory = [&](const std::string& path) {
        if (nodes.count(path))
            return;
        add_directory(parent_of(path));
        Node& n = nodes[path];
        n.path = path;
        n.directory = true;
        nodes[parent_of(path)].children.push_back(path);
    };
    for (const std::string& d : disc.empty_directories)
        add_directory(d);
    for (const TestFile& f : disc.files) {
        add_directory(parent_of(f.path));
        Node& n = nodes[f.path];
        n.path = f.path;
        n.file = &f;
        nodes[parent_of(f.path)].children.push_back(f.path);
    }
    // Sorted by recorded name rather than path, because the version suffix affects the order:
    // "A.B;1" comes before "A;1", as '.' is less than ';', although the path "/A" sorts before
    // "/A.B".
    for (auto& entry : nodes)
        std::sort(entry.second.children.begin(), entry.second.children.end(),
                  [&](const std::string& a, const std::string& b) {
                      return recorded_name(nodes[a]) < recorded_name(nodes[b]);
                  });

    // Directories in the order of a walk from the root, as the path table
    // numbers them.
    std::vector<std::string> directories{"/"};
    // The vector serves as its own queue, giving a breadth-first walk in which parents precede
    // their children. It grows inside the loop, so it is walked by index; iterators could be
    // invalidated.
    for (size_t i = 0; i < directories.size(); ++i)
        for (const std::string& c : nodes[directories[i]].children)
            if (nodes[c].directory)
                directories.push_back(c);

    uint32_t next = 20; // 16 descriptor, 17 terminator, 18 and 19 path tables
    for (const std::string& d : directories) {
        Node& n = nodes[d];
        // Starts with the records for the directory itself and its parent, 48 bytes each.
        size_t used = 2 * record_length(std::string(1, '\0')), sectors = 1;
        for (const std::string& c : n.children) {
            size_t length = record_length(recorded_name(nodes[c]));
            // A record may not cross a sector boundary, so one that doesn't fit opens a new
            // sector. With 54-byte records, 96 + 36 * 54 = 2040 fits and the 37th moves on. The
            // put lambda below must follow the same rule, or records would land outside the
            // sectors counted here.
            if (used + length > SECTOR) {
                ++sectors;
                used = 0;
            }
            used += length;
        }
        n.lba = next;
        n.sectors = uint32_t(sectors);
        n.size = uint32_t(sectors * SECTOR);
        next += n.sectors;
    }
    for (const TestFile& f : disc.files) {
        Node& n = nodes[f.path];
        size_t per_sector = f.form == FileForm::form1 ? SECTOR : velpack::FORM2_DATA_SIZE;
        // Rounds up: 5000 bytes take 3 sectors in either form.
        n.sectors = uint32_t((f.data.size() + per_sector - 1) / per_sector);
        // Form 1 records the true length, 5000 in that example. Other forms record whole sectors
        // of 2048 bytes, here 6144, though each sector holds 2324 bytes of data.
        n.size = f.form == FileForm::form1 ? uint32_t(f.data.size()) : n.sectors * uint32_t(SECTOR);
        next += f.gap_before;
        // An empty file owns no sector and is recorded at position 0, but its gap still moves the
        // files after it.
        n.lba = n.sectors == 0 ? 0 : next;
        next += n.sectors;
    }
    uint32_t total = next + disc.extra_sectors;

    BuiltDisc built;
    built.sectors.assign(total, Bytes(SECTOR, 0));
    built.submode.assign(total, DATA);
    built.file_number.assign(total, 0);
    for (auto& entry : nodes)
        built.lba_of[entry.first] = entry.second.lba;
    built.root_lba = nodes["/"].lba;

    for (const std::string& d : directories) {
        Node& n = nodes[d];
        size_t sector = 0, at = 0;
        auto put = [&](const Node& child, const std::string& name, uint32_t lba, uint32_t size) {
            size_t length = record_length(name);
            if (at + length > SECTOR) {
                ++sector;
                at = 0;
            }
            write_record(built.sectors[n.lba + sector].data() + at, child, name, lba, size);
            at += length;
        };
        // For the root this is the root itself, so both of its first records point to the same
        // place.
        const Node& parent = nodes[parent_of(d)];
        put(n, std::string(1, '\0'), n.lba, n.size);
        put(parent, std::string(1, '\1'), parent.lba, parent.size);
        for (const std::string& c : n.children)
            put(nodes[c], recorded_name(nodes[c]), nodes[c].lba, nodes[c].size);
        // The end marks go on the directory's last sector; the earlier ones keep the plain data
        // submode.
        built.submode[n.lba + n.sectors - 1] = DATA | END_OF_RECORD | END_OF_FILE;
    }

    // Path tables: little-endian at 18, big-endian at 19.
    size_t table_size = 0;
    for (int big = 0; big < 2; ++big) {
        uint8_t* t = built.sectors[18 + big].data();
        size_t at = 0;
        for (size_t i = 0; i < directories.size(); ++i) {
            const Node& n = nodes[directories[i]];
            std::string name = i == 0 ? std::string(1, '\0') : leaf_of(n.path);
            // Path table numbers start at 1, hence the added one. The root finds itself and so
            // gets parent 1.
            size_t parent = std::find(directories.begin(), directories.end(), parent_of(n.path)) -
                            directories.begin() + 1;
            t[at] = uint8_t(name.size());
            (big ? be32 : le32)(t + at + 2, n.lba);
            (big ? be16 : le16)(t + at + 6, uint32_t(parent));
            std::memcpy(t + at + 8, name.data(), name.size());
            // Entries are padded to an even length: the root's takes 8 + 1 + 1 = 10 bytes.
            at += 8 + name.size() + name.size() % 2;
        }
        table_size = at;
        if (table_size > SECTOR)
            throw std::runtime_error("the test disc's path table needs one sector");
    }

    uint8_t* pvd = built.sectors[16].data();
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    text(pvd + 8, 32, "PLAYSTATION");
    text(pvd + 40, 32, disc.volume_id);
    both32(pvd + 80, total);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, SECTOR);
    both32(pvd + 132, uint32_t(table_size));
    // Unlike the fields above, each table position is stored in one byte order, matching the table
    // it points to.
    le32(pvd + 140, 18);
    be32(pvd + 148, 19);
    write_record(pvd + 156, nodes["/"], std::string(1, '\0'), nodes["/"].lba, nodes["/"].size);
    pvd[156] = 34; // the root's record carries no system-use field
    std::memset(pvd + 156 + 34 - 14 + 14, 0, 0);
    // Must come after the root record: write_record also wrote its 14 XA bytes, which start at
    // 190, and this blank field covers them.
    text(pvd + 190, 128, "");
    text(pvd + 318, 128, "");
    text(pvd + 446, 128, "");
    text(pvd + 574, 128, "");
    text(pvd + 702, 37, "");
    text(pvd + 739, 37, "");
    text(pvd + 776, 37, "");
    // Four dates of 17 bytes each. Sixteen '0' digits and a zero byte mean "not specified" in ISO
    // 9660.
    for (size_t date = 813; date < 881; date += 17)
        std::memcpy(pvd + date, "0000000000000000", 16);
    pvd[881] = 1;
    std::memcpy(pvd + 1024, "CD-XA001", 8);
    built.submode[16] = DATA | END_OF_RECORD;
    uint8_t* end = built.sectors[17].data();
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    built.submode[17] = DATA | END_OF_RECORD | END_OF_FILE;

    for (const TestFile& f : disc.files) {
        const Node& n = nodes[f.path];
        size_t per_sector = f.form == FileForm::form1 ? SECTOR : velpack::FORM2_DATA_SIZE;
        for (uint32_t i = 0; i < n.sectors; ++i) {
            Bytes& s = built.sectors[n.lba + i];
            // Resizes the sector to its form's data size and zeroes it, so a short last sector
            // ends in zeros.
            s.assign(per_sector, 0);
            size_t from = i * per_sector;
            // The rounded-up sector count keeps the start below the data size, so the subtraction
            // can't wrap. For 5000 bytes in Form 1 the third sector starts at 4096 and takes 904.
            size_t take = std::min(per_sector, f.data.size() - from);
            std::copy(f.data.begin() + from, f.data.begin() + from + take, s.begin());
            bool last = i + 1 == n.sectors;
            uint8_t mode = f.form == FileForm::form1 ? DATA : FORM2 | DATA;
            built.submode[n.lba + i] = last ? uint8_t(mode | END_OF_RECORD | END_OF_FILE) : mode;
            built.file_number[n.lba + i] = f.file_number;
        }
    }
    return built;
}

// Keeps the first 2048 bytes of each sector, so a Form 2 sector loses its last 276, as in a plain
// ISO image.
Bytes as_iso(const BuiltDisc& disc)
{
    Bytes out;
    for (const Bytes& s : disc.sectors)
        out.insert(out.end(), s.begin(), s.begin() + SECTOR);
    return out;
}

// Padding to the larger Form 2 size gives build_mode2_sector enough input for either form, even
// when the data is empty.
Bytes raw_sector(uint32_t lba, const Bytes& data, uint8_t submode, uint8_t file_number)
{
    Bytes raw(velpack::RAW_SECTOR_SIZE, 0);
    Bytes padded = data;
    padded.resize(velpack::FORM2_DATA_SIZE, 0);
    velpack::SubHeader sub;
    sub.file_number = file_number;
    sub.submode = submode;
    velpack::build_mode2_sector(raw.data(), lba, sub, padded.data());
    return raw;
}

Bytes as_raw(const BuiltDisc& disc, const std::vector<uint32_t>& zero_edc)
{
    Bytes out;
    out.reserve(disc.sectors.size() * velpack::RAW_SECTOR_SIZE);
    for (uint32_t lba = 0; lba < disc.sectors.size(); ++lba) {
        Bytes raw = raw_sector(lba, disc.sectors[lba], disc.submode[lba], disc.file_number[lba]);
        if (std::find(zero_edc.begin(), zero_edc.end(), lba) != zero_edc.end()) {
            bool form2 = disc.submode[lba] & FORM2;
            // Clears from the end of the user data: 24 + 2324 = 2348 in Form 2, 24 + 2048 = 2072
            // in Form 1, where the error correction bytes go too.
            std::fill(raw.begin() + (form2 ? 2348 : 2072), raw.end(), 0);
        }
        out.insert(out.end(), raw.begin(), raw.end());
    }
    return out;
}

namespace {

// The view is built from the pointer to bytes, so bytes must be declared before it: members are
// initialised in declaration order.
struct OwnedSource : velpack::ByteSource {
    explicit OwnedSource(Bytes b) : bytes(std::move(b)), view(bytes.data(), bytes.size()) {}
    uint64_t size() const override { return view.size(); }
    bool read_at(uint64_t offset, uint8_t* out, size_t length) override
    {
        return view.read_at(offset, out, length);
    }
    Bytes bytes;
    velpack::MemorySource view;
};

} // namespace

bool VectorTarget::write_at(uint64_t offset, const uint8_t* data, size_t length)
{
    if (offset > bytes.size())
        return false; // a hole: the writer skipped bytes
    // Writing may overlap the end: 4 bytes at offset 8 of a 10-byte target overwrite two and grow
    // it to 12.
    if (offset + length > bytes.size())
        bytes.resize(size_t(offset + length));
    if (length != 0)
        std::memcpy(bytes.data() + offset, data, length);
    return true;
}

// Copies the bytes, so the source stays valid after the caller's vector is gone.
std::unique_ptr<velpack::ByteSource> memory(const Bytes& bytes)
{
    return std::unique_ptr<velpack::ByteSource>(new OwnedSource(bytes));
}

// The ISO must be a whole number of 2048-byte sectors, since a full sector is copied on each pass.
Bytes wrapped_in_raw_sectors(const Bytes& iso, velpack::TrackMode mode)
{
    Bytes raw;
    raw.reserve(iso.size() / velpack::FORM1_DATA_SIZE * velpack::RAW_SECTOR_SIZE);
    for (uint32_t lba = 0; lba * velpack::FORM1_DATA_SIZE < iso.size(); ++lba) {
        auto data = iso.begin() + lba * velpack::FORM1_DATA_SIZE;
        Bytes sector;
        if (mode == velpack::TrackMode::mode2_2352) {
            sector = raw_sector(lba, Bytes(data, data + velpack::FORM1_DATA_SIZE), DATA, 0);
        } else {
            sector = raw_sector(lba, Bytes(), 0, 0); // its sync and address
            const size_t user_data = velpack::SYNC_SIZE + velpack::HEADER_SIZE;
            sector[user_data - 1] = 1;
            // Mode 1 data starts right after the header, where Mode 2 has its subheader, so
            // everything behind the header is cleared before the data goes in.
            std::fill(sector.begin() + user_data, sector.end(), 0);
            std::copy(data, data + SECTOR, sector.begin() + user_data);
            // Comes last because the check bytes are computed from the finished sector.
            velpack::write_sector_check(sector.data());
        }
        raw.insert(raw.end(), sector.begin(), sector.end());
    }
    return raw;
}

// Audio tracks are numbered from 02, each in its own file. Index 01 at 00:02:00 leaves two
// seconds, or 150 sectors, of pregap at the start of that file.
std::string cue_sheet(const std::string& bin, const std::vector<std::string>& audio_files)
{
    std::string cue = "FILE \"" + bin + "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    unsigned track = 2;
    for (const std::string& audio : audio_files) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02u AUDIO\r\n", track++);
        cue += "FILE \"" + audio + "\" BINARY\r\n" + line +
               "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n";
    }
    return cue;
}
