// Undo journals: the bytes an in-place write is about to cover, kept so that
// a stopped run can be rolled back, and read back whole or not at all.
#include <algorithm>
#include <cstring>

#include "disc/velpack_disc.h"

namespace velpack {

namespace {

constexpr char JOURNAL_MAGIC[8] = {'V', 'E', 'L', 'U', 'N', 'D', 'O', '1'};

// Lowest byte first: 0x1234 in 4 bytes gives 34 12 00 00. Higher bytes of the value are dropped,
// so the counts and lengths written in 4 bytes must fit 32 bits.
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Reads fields in order; once anything runs past the end, every later read
// fails too.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), left_(length) {}

    // A refused read copies nothing and does not advance; `read_undo_journal` gives up at the
    // first one.
    bool take(void* out, size_t n)
    {
        if (n > left_)
            return false;
        std::memcpy(out, data_, n);
        data_ += n;
        left_ -= n;
        return true;
    }

    bool le(uint64_t& value, int bytes)
    {
        // Room for the widest field, so `bytes` may be at most 8.
        uint8_t b[8];
        if (!take(b, size_t(bytes)))
            return false;
        value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | b[i];
        return true;
    }

    // `n` bytes, refused before allocating when fewer are left.
    bool bytes(std::vector<uint8_t>& out, uint64_t n)
    {
        if (n > left_)
            return false;
        out.assign(data_, data_ + n);
        data_ += n;
        left_ -= size_t(n);
        return true;
    }

    size_t left() const { return left_; }

private:
    const uint8_t* data_;
    size_t left_;
};

} // namespace

std::vector<uint8_t> make_undo_journal(const UndoJournal& journal)
{
    // The layout, which `read_undo_journal` follows step by step: magic, old size (8 bytes), the
    // names with their count and lengths, the records with theirs, and a checksum. A field changed
    // here must change there too.
    std::vector<uint8_t> out(JOURNAL_MAGIC, JOURNAL_MAGIC + sizeof JOURNAL_MAGIC);
    put_le(out, journal.size_before, 8);
    put_le(out, journal.names.size(), 4);
    for (const std::string& name : journal.names) {
        put_le(out, name.size(), 4);
        out.insert(out.end(), name.begin(), name.end());
    }
    put_le(out, journal.records.size(), 4);
    for (const UndoRecord& r : journal.records) {
        put_le(out, r.offset, 8);
        put_le(out, r.old_bytes.size(), 4);
        out.insert(out.end(), r.old_bytes.begin(), r.old_bytes.end());
    }
    // Covers everything before it, the magic included, so it has to be appended last.
    put_le(out, sector_edc(out.data(), out.size()), 4);
    return out;
}

ReadJournal read_undo_journal(const uint8_t* data, size_t length)
{
    ReadJournal result;
    // Set first, so every early return reports a torn journal; only the end of the function clears
    // it. On failure `journal` may be partly filled and must not be used.
    result.error = DiscError::torn_journal;
    if (length < sizeof JOURNAL_MAGIC + 4)
        return result;
    uint64_t stored = 0;
    Reader check(data + length - 4, 4);
    check.le(stored, 4);
    if (std::memcmp(data, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC) != 0 ||
        sector_edc(data, length - 4) != uint32_t(stored))
        return result;
    // Starts after the magic and stops before the checksum, so no field can be read out of those 4
    // bytes.
    Reader in(data + sizeof JOURNAL_MAGIC, length - sizeof JOURNAL_MAGIC - 4);
    UndoJournal& j = result.journal;
    uint64_t count = 0, n = 0;
    if (!in.le(j.size_before, 8) || !in.le(count, 4))
        return result;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < count; ++i) {
        if (!in.le(n, 4) || !in.bytes(bytes, n))
            return result;
        j.names.emplace_back(bytes.begin(), bytes.end());
    }
    if (!in.le(count, 4))
        return result;
    for (uint64_t i = 0; i < count; ++i) {
        UndoRecord r;
        if (!in.le(r.offset, 8) || !in.le(n, 4) || !in.bytes(r.old_bytes, n))
            return result;
        j.records.push_back(std::move(r));
    }
    // Bytes left over mean that the counts and the contents disagree, though the checksum matched.
    if (in.left() != 0)
        return result;
    result.error = DiscError::none;
    return result;
}

// Has to run before the plan is applied, while `old` still holds the bytes to be covered. It
// leaves the journal's names empty.
PlanUndo plan_undo(const ReplacePlan& plan, size_t source, ByteSource& old)
{
    PlanUndo result;
    uint64_t size = old.size();
    result.journal.size_before = size;
    for (const SectorWrite& w : plan.writes) {
        if (w.source != source || w.offset >= size)
            continue; // past the old end: undone by cutting the file back
        UndoRecord r;
        r.offset = w.offset;
        // A write that straddles the old end keeps only the part that existed: with 10000 bytes, a
        // write of 2048 at 8192 saves 1808.
        r.old_bytes.resize(size_t(std::min<uint64_t>(w.bytes.size(), size - w.offset)));
        if (!old.read_at(r.offset, r.old_bytes.data(), r.old_bytes.size())) {
            result.error = DiscError::read_failed;
            return result;
        }
        result.journal.records.push_back(std::move(r));
    }
    return result;
}

} // namespace velpack
