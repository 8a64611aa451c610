// PPF 3.0. The header (60 bytes): "PPF30", the encoding 2, a description of
// 50 bytes padded with spaces, the image type (0 BIN, 1 GI), the block check
// flag, the undo flag and a spare byte; with the block check, the 1024 bytes
// of the original at 0x9320 (0x80A0 for a GI image) follow. Then records to
// the end: an offset (8 bytes, little-endian), a length (1 byte), the new
// bytes and, with the undo flag, the old ones. A FILE_ID.DIZ may close the
// patch: "@BEGIN_FILE_ID.DIZ", the text, "@END_FILE_ID.DIZ" and the text's
// length in 2 bytes. PPF carries no size: the image keeps its own.
#include "patch/ppf.h"

#include <algorithm>
#include <cstring>

#include "patch/streams.h"

namespace velpack {

namespace {

const char MAGIC[] = "PPF30";
constexpr uint8_t ENCODING = 2;
constexpr size_t DESCRIPTION_SIZE = 50;
constexpr size_t HEADER_SIZE = 60;
constexpr size_t BLOCK_SIZE = 1024;
constexpr uint64_t BIN_BLOCK_AT = 0x9320, GI_BLOCK_AT = 0x80A0;
constexpr size_t MAX_RECORD = 255;
constexpr size_t OFFSET_SIZE = 8;
const char DIZ_BEGIN[] = "@BEGIN_FILE_ID.DIZ";
const char DIZ_END[] = "@END_FILE_ID.DIZ";
constexpr size_t DIZ_BEGIN_SIZE = sizeof DIZ_BEGIN - 1, DIZ_END_SIZE = sizeof DIZ_END - 1;
constexpr size_t DIZ_TAIL = DIZ_END_SIZE + 2; // the end marker and the text's length

struct Header {
    std::string description;
    uint8_t image_type = 0;
    bool block_check = false, undo = false;
    uint8_t block[BLOCK_SIZE];
    uint64_t records_begin = HEADER_SIZE, records_end = 0;
    std::string file_id;
};

// Where a record's bytes are in the patch and in the image.
struct Record {
    uint64_t offset;   // in the image
    uint64_t data;     // in the patch: the new bytes, then (with undo) the old ones
    uint32_t index;    // the record's place in the patch: a later record wins where two overlap
    uint8_t length;
};

uint64_t block_offset(uint8_t image_type) { return image_type == 1 ? GI_BLOCK_AT : BIN_BLOCK_AT; }

std::string trimmed(const uint8_t* text, size_t size)
{
    while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == 0))
        --size;
    return std::string(reinterpret_cast<const char*>(text), size);
}

uint64_t get_le(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i > 0; --i)
        v = v << 8 | p[i - 1];
    return v;
}

// The FILE_ID.DIZ that closes the patch, if one does: records end before it.
PatchStatus read_file_id(ByteSource& patch, Header& h)
{
    uint64_t size = patch.size();
    h.records_end = size;
    if (size < h.records_begin + DIZ_BEGIN_SIZE + DIZ_END_SIZE + 2)
        return PatchStatus{};
    uint8_t tail[DIZ_TAIL];
    if (!patch.read_at(size - sizeof tail, tail, sizeof tail))
        return read_failure("the patch");
    if (std::memcmp(tail, DIZ_END, DIZ_END_SIZE) != 0)
        return PatchStatus{};
    uint64_t text_size = get_le(tail + DIZ_END_SIZE, 2);
    uint64_t whole = DIZ_BEGIN_SIZE + text_size + sizeof tail;
    if (whole > size - h.records_begin)
        return PatchStatus{}; // the bytes of a record that look like the end of one
    uint64_t begin = size - whole;
    std::vector<uint8_t> diz(size_t(whole - sizeof tail));
    if (!patch.read_at(begin, diz.data(), diz.size()))
        return read_failure("the patch");
    if (std::memcmp(diz.data(), DIZ_BEGIN, DIZ_BEGIN_SIZE) != 0)
        return PatchStatus{};
    h.file_id = trimmed(diz.data() + DIZ_BEGIN_SIZE, size_t(text_size));
    h.records_end = begin;
    return PatchStatus{};
}

PatchStatus read_header(ByteSource& patch, Header& h)
{
    uint8_t head[HEADER_SIZE];
    if (patch.size() < HEADER_SIZE)
        return patch_fail(PatchError::truncated_patch, "a PPF header has " + std::to_string(HEADER_SIZE) +
                                                           " bytes, the patch " + std::to_string(patch.size()));
    if (!patch.read_at(0, head, HEADER_SIZE))
        return read_failure("the patch");
    if (std::memcmp(head, MAGIC, 5) != 0)
        return patch_fail(PatchError::unsupported, "PPF " + std::string(1, char(head[3])) + "." +
                                                       std::string(1, char(head[4])) + ": only PPF 3.0 is read");
    if (head[5] != ENCODING)
        return patch_fail(PatchError::bad_patch, "a PPF 3.0 header with encoding " + std::to_string(head[5]) +
                                                     ", not " + std::to_string(ENCODING));
    h.description = trimmed(head + 6, DESCRIPTION_SIZE);
    h.image_type = head[56];
    if (h.image_type > 1)
        return patch_fail(PatchError::bad_patch, "image type " + std::to_string(h.image_type) +
                                                     " (0 is BIN, 1 is GI)");
    if (head[57] > 1 || head[58] > 1)
        return patch_fail(PatchError::bad_patch, "a block check or undo flag that is neither 0 nor 1");
    h.block_check = head[57] == 1;
    h.undo = head[58] == 1;
    if (h.block_check) {
        if (patch.size() < HEADER_SIZE + BLOCK_SIZE)
            return patch_fail(PatchError::truncated_patch, "the validation block is cut short");
        if (!patch.read_at(HEADER_SIZE, h.block, BLOCK_SIZE))
            return read_failure("the patch");
        h.records_begin = HEADER_SIZE + BLOCK_SIZE;
    }
    return read_file_id(patch, h);
}

// Every record, checked against an image of `image_size` bytes.
PatchStatus read_records(ByteSource& patch, const Header& h, uint64_t image_size, std::vector<Record>& records)
{
    SourceReader in(patch, h.records_begin, h.records_end);
    while (in.remaining() > 0) {
        uint8_t head[OFFSET_SIZE + 1];
        uint64_t at = in.position();
        if (!in.read(head, sizeof head))
            return in.failed() ? read_failure("the patch")
                               : patch_fail(PatchError::truncated_patch,
                                            "a record's offset and length at byte " + std::to_string(at));
        Record r;
        r.offset = get_le(head, OFFSET_SIZE);
        r.length = head[OFFSET_SIZE];
        r.data = in.position();
        r.index = uint32_t(records.size());
        if (!in.skip(uint64_t(r.length) * (h.undo ? 2 : 1)))
            return patch_fail(PatchError::truncated_patch, "record " + std::to_string(records.size() + 1) +
                                                               "'s bytes at byte " + std::to_string(r.data));
        if (r.offset > image_size || r.length > image_size - r.offset)
            return patch_fail(PatchError::bad_patch,
                              "record " + std::to_string(records.size() + 1) + " writes at offset " +
                                  std::to_string(r.offset) + ", past the end of the " +
                                  std::to_string(image_size) + "-byte image");
        if (records.size() == UINT32_MAX)
            return patch_fail(PatchError::too_large, "more than 4294967295 records");
        records.push_back(r);
    }
    return PatchStatus{};
}

// The check of the image the patch is applied to: the validation block
// (and the undo data, where there is some) when patching; the new bytes when
// reverting, since the image is then the patched one.
PatchStatus check_image(ByteSource& patch, ByteSource& image, const Header& h, const std::vector<Record>& records,
                        bool revert)
{
    if (!revert && h.block_check) {
        uint64_t at = block_offset(h.image_type);
        uint8_t block[BLOCK_SIZE];
        if (image.size() < at + BLOCK_SIZE)
            return patch_fail(PatchError::wrong_source, "the image ends before the validation block at " +
                                                            hex32(uint32_t(at)));
        if (!image.read_at(at, block, BLOCK_SIZE))
            return read_failure("the original");
        if (std::memcmp(block, h.block, BLOCK_SIZE) != 0)
            return patch_fail(PatchError::wrong_source, "the validation block at " + hex32(uint32_t(at)) +
                                                            " is not the image's");
    }
    if (!h.undo)
        return PatchStatus{};
    uint8_t expected[MAX_RECORD], found[MAX_RECORD];
    for (const Record& r : records) {
        if (r.length == 0)
            continue;
        if (!patch.read_at(r.data + (revert ? 0 : r.length), expected, r.length))
            return read_failure("the patch");
        if (!image.read_at(r.offset, found, r.length))
            return read_failure("the original");
        if (std::memcmp(expected, found, r.length) != 0)
            return patch_fail(PatchError::wrong_source,
                              "record " + std::to_string(r.index + 1) + "'s " + (revert ? "new" : "old") +
                                  " bytes at offset " + std::to_string(r.offset) + " are not the image's" +
                                  (revert ? ": it is not this patch's result" : ""));
    }
    return PatchStatus{};
}

// The image with each record laid over it in the patch's order, written
// front to back: a piece of the image at a time, with the records that
// reach into it.
PatchStatus write_patched(ByteSource& patch, ByteSource& image, std::vector<Record> records, bool revert,
                          ByteTarget& target, uint64_t& written)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.offset < b.offset; });
    TargetWriter out(target);
    SourceReader in(image, 0, image.size());
    std::vector<uint8_t> piece = step_buffer(image.size());
    std::vector<const Record*> reaching, carried;
    size_t next = 0;
    for (uint64_t at = 0; at < image.size();) {
        size_t n = size_t(std::min<uint64_t>(PATCH_STEP, image.size() - at));
        if (!in.read(piece.data(), n))
            return read_failure("the original");
        uint64_t end = at + n;
        reaching.swap(carried);
        carried.clear();
        for (; next < records.size() && records[next].offset < end; ++next)
            reaching.push_back(&records[next]);
        std::sort(reaching.begin(), reaching.end(),
                  [](const Record* a, const Record* b) { return a->index < b->index; });
        for (const Record* r : reaching) {
            uint64_t from = std::max(at, r->offset), to = std::min(end, r->offset + r->length);
            uint64_t data = r->data + (revert ? r->length : 0) + (from - r->offset);
            if (from < to && !patch.read_at(data, piece.data() + (from - at), size_t(to - from)))
                return read_failure("the patch");
            if (r->offset + r->length > end)
                carried.push_back(r);
        }
        if (!out.put(piece.data(), n))
            return write_failure();
        at = end;
    }
    if (!out.flush())
        return write_failure();
    written = out.written();
    return PatchStatus{};
}

// ---- Making

// A record's bytes: the new, then the old.
struct Pending {
    uint64_t offset = 0;
    std::vector<uint8_t> data, old;
};

// The records, written with the patch's last bytes kept: a patch must not
// end as a FILE_ID.DIZ does, or a reader would take its last record for one.
class RecordWriter {
public:
    RecordWriter(TargetWriter& out, bool undo) : out_(out), undo_(undo) {}

    PatchStatus put(const Pending& r)
    {
        uint8_t head[OFFSET_SIZE + 1];
        for (size_t i = 0; i < OFFSET_SIZE; ++i)
            head[i] = uint8_t(r.offset >> (8 * i));
        head[OFFSET_SIZE] = uint8_t(r.data.size());
        if (!put(head, sizeof head) || !put(r.data.data(), r.data.size()) ||
            (undo_ && !put(r.old.data(), r.old.size())))
            return write_failure();
        return PatchStatus{};
    }

    // An empty record after the last where the patch would end as a DIZ.
    PatchStatus finish()
    {
        if (tail_.size() == DIZ_TAIL && std::memcmp(tail_.data(), DIZ_END, DIZ_END_SIZE) == 0)
            return put(Pending{});
        return PatchStatus{};
    }

private:
    bool put(const uint8_t* data, size_t length)
    {
        tail_.append(reinterpret_cast<const char*>(data), length);
        if (tail_.size() > DIZ_TAIL)
            tail_.erase(0, tail_.size() - DIZ_TAIL);
        return out_.put(data, length);
    }

    TargetWriter& out_;
    bool undo_;
    std::string tail_; // the patch's last DIZ_TAIL bytes
};

PatchStatus put_header(ByteSource& original, const MakeOptions& options, TargetWriter& out)
{
    uint8_t head[HEADER_SIZE];
    std::memcpy(head, MAGIC, 5);
    head[5] = ENCODING;
    std::memset(head + 6, ' ', DESCRIPTION_SIZE);
    std::memcpy(head + 6, options.description.data(), options.description.size());
    bool block_check = original.size() >= BIN_BLOCK_AT + BLOCK_SIZE;
    head[56] = 0; // BIN
    head[57] = block_check ? 1 : 0;
    head[58] = options.undo ? 1 : 0;
    head[59] = 0;
    if (!out.put(head, HEADER_SIZE))
        return write_failure();
    if (!block_check)
        return PatchStatus{};
    uint8_t block[BLOCK_SIZE];
    if (!original.read_at(BIN_BLOCK_AT, block, BLOCK_SIZE))
        return read_failure("the original");
    if (!out.put(block, BLOCK_SIZE))
        return write_failure();
    return PatchStatus{};
}

} // namespace

bool is_ppf(const uint8_t* first, size_t size)
{
    return size >= 5 && std::memcmp(first, "PPF", 3) == 0 && first[3] >= '0' && first[3] <= '9' &&
           first[4] >= '0' && first[4] <= '9';
}

PatchStatus make_ppf(ByteSource& original, ByteSource& modified, const MakeOptions& options, ByteTarget& patch,
                     uint64_t& written)
{
    if (original.size() != modified.size())
        return patch_fail(PatchError::unsupported,
                          "PPF keeps the image's size: the original has " + std::to_string(original.size()) +
                              " bytes, the modified image " + std::to_string(modified.size()) +
                              "; make a BPS or VCDIFF patch instead");
    if (options.description.size() > DESCRIPTION_SIZE)
        return patch_fail(PatchError::too_large, "the description has " + std::to_string(options.description.size()) +
                                                     " bytes, PPF holds " + std::to_string(DESCRIPTION_SIZE));
    TargetWriter out(patch);
    PatchStatus s = put_header(original, options, out);
    if (!s.ok())
        return s;
    // A record takes in an equal stretch shorter than a new record's head
    // would cost; with undo data the stretch is written twice.
    const uint64_t gap = options.undo ? OFFSET_SIZE / 2 : OFFSET_SIZE;
    uint64_t size = original.size();
    std::vector<uint8_t> a, b;
    Pending r;
    RecordWriter records(out, options.undo);
    for (uint64_t at = 0; at < size;) {
        // A piece of both, with room for a record that starts near its end.
        size_t n = size_t(std::min<uint64_t>(PATCH_STEP + MAX_RECORD, size - at));
        a.resize(n);
        b.resize(n);
        if (!original.read_at(at, a.data(), n))
            return read_failure("the original");
        if (!modified.read_at(at, b.data(), n))
            return read_failure("the modified image");
        size_t i = 0, stop = std::min(n, PATCH_STEP);
        while (i < stop) {
            if (a[i] == b[i]) {
                ++i;
                continue;
            }
            size_t end = i + 1;
            for (size_t j = i + 1; j < n && j < i + MAX_RECORD && j - end < gap; ++j)
                if (a[j] != b[j])
                    end = j + 1;
            r.offset = at + i;
            r.data.assign(b.begin() + i, b.begin() + end);
            r.old.assign(a.begin() + i, a.begin() + end);
            s = records.put(r);
            if (!s.ok())
                return s;
            i = end;
        }
        at += i;
    }
    if (!(s = records.finish()).ok())
        return s;
    if (!out.flush())
        return write_failure();
    written = out.written();
    return PatchStatus{};
}

PatchStatus apply_ppf(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                      uint64_t& written)
{
    Header h;
    PatchStatus s = read_header(patch, h);
    if (!s.ok())
        return s;
    if (options.revert && !h.undo)
        return patch_fail(PatchError::unsupported, "the patch carries no undo data, so it cannot be reverted");
    std::vector<Record> records;
    s = read_records(patch, h, original.size(), records);
    if (!s.ok())
        return s;
    if (!options.force) {
        s = check_image(patch, original, h, records, options.revert);
        if (!s.ok())
            return s;
    }
    return write_patched(patch, original, std::move(records), options.revert, out, written);
}

PatchStatus ppf_info(ByteSource& patch, PatchInfo& info)
{
    Header h;
    PatchStatus s = read_header(patch, h);
    if (!s.ok())
        return s;
    std::vector<Record> records;
    s = read_records(patch, h, UINT64_MAX, records);
    if (!s.ok())
        return s;
    info.format = PatchFormat::ppf;
    info.description = h.description;
    info.file_id = h.file_id;
    info.has_validation = h.block_check;
    info.has_undo = h.undo;
    info.windows = records.size();
    return PatchStatus{};
}

} // namespace velpack
