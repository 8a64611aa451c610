// BPS. "BPS1", the original's size, the result's size and the metadata's
// size as numbers, the metadata, actions up to the last 12 bytes, then the
// CRC-32 of the original, of the result and of the patch before it (each
// 4 bytes, little-endian). A number is 7 bits a byte, low first, the top bit
// set on its last byte, and each byte after the first counts one more than
// its bits say (so that no number has two spellings). An action is a number:
// its low 2 bits the kind, the rest the length less one.
//   SourceRead: the original's bytes at the result's offset.
//   TargetRead: the next `length` bytes of the patch.
//   SourceCopy, TargetCopy: a signed number (the low bit the sign) moves an
//   offset into the original, or into the result so far, and `length` bytes
//   are copied from it; the offset ends past them. A TargetCopy may overlap
//   its own output, a byte at a time.
#include "patch/bps.h"

#include <algorithm>
#include <cstring>

#include "patch/streams.h"

namespace velpack {

namespace {

const char MAGIC[] = "BPS1";
constexpr size_t MAGIC_SIZE = 4;
constexpr size_t FOOTER_SIZE = 12;
enum Kind : unsigned { SOURCE_READ, TARGET_READ, SOURCE_COPY, TARGET_COPY };
const char* const KIND_NAMES[] = {"SourceRead", "TargetRead", "SourceCopy", "TargetCopy"};

uint32_t get_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

enum class Number { ok, ended, overflow };

Number get_number(SourceReader& in, uint64_t& value)
{
    value = 0;
    uint64_t shift = 1;
    for (;;) {
        uint8_t x;
        if (!in.byte(x))
            return Number::ended;
        uint64_t part = x & 0x7F;
        if (part > (UINT64_MAX - value) / shift)
            return Number::overflow;
        value += part * shift;
        if (x & 0x80)
            return Number::ok;
        if (shift > UINT64_MAX >> 7)
            return Number::overflow;
        shift <<= 7;
        if (value > UINT64_MAX - shift)
            return Number::overflow;
        value += shift;
    }
}

bool put_number(TargetWriter& out, uint64_t value)
{
    uint8_t bytes[10];
    size_t n = 0;
    for (;;) {
        uint8_t x = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            bytes[n++] = uint8_t(0x80 | x);
            break;
        }
        bytes[n++] = x;
        --value;
    }
    return out.put(bytes, n);
}

PatchStatus number_failure(SourceReader& in, Number got, const char* what)
{
    if (in.failed())
        return read_failure("the patch");
    if (got == Number::overflow)
        return patch_fail(PatchError::bad_patch, std::string(what) + " at byte " + std::to_string(in.position()) +
                                                     " overflows 64 bits");
    return patch_fail(PatchError::truncated_patch, std::string("the patch ends inside ") + what);
}

// ---- Reading

struct Header {
    uint64_t source_size = 0, target_size = 0;
    std::string metadata;
    uint64_t actions_begin = 0, actions_end = 0;
    uint32_t source_crc = 0, target_crc = 0, patch_crc = 0;
};

PatchStatus read_header(ByteSource& patch, Header& h)
{
    uint64_t size = patch.size();
    if (size < MAGIC_SIZE + 3 + FOOTER_SIZE)
        return patch_fail(PatchError::truncated_patch, "a BPS patch has at least " +
                                                           std::to_string(MAGIC_SIZE + 3 + FOOTER_SIZE) + " bytes, this one " +
                                                           std::to_string(size));
    h.actions_end = size - FOOTER_SIZE;
    uint8_t footer[FOOTER_SIZE];
    if (!patch.read_at(h.actions_end, footer, FOOTER_SIZE))
        return read_failure("the patch");
    h.source_crc = get_le32(footer);
    h.target_crc = get_le32(footer + 4);
    h.patch_crc = get_le32(footer + 8);
    SourceReader in(patch, MAGIC_SIZE, h.actions_end);
    uint64_t metadata_size = 0;
    Number got;
    if ((got = get_number(in, h.source_size)) != Number::ok)
        return number_failure(in, got, "the original's size");
    if ((got = get_number(in, h.target_size)) != Number::ok)
        return number_failure(in, got, "the result's size");
    if ((got = get_number(in, metadata_size)) != Number::ok)
        return number_failure(in, got, "the metadata's size");
    if (metadata_size > in.remaining())
        return patch_fail(PatchError::truncated_patch, "the metadata has " + std::to_string(metadata_size) +
                                                           " bytes, the patch " + std::to_string(in.remaining()) +
                                                           " before its checksums");
    h.metadata.resize(size_t(metadata_size));
    if (!in.read(reinterpret_cast<uint8_t*>(&h.metadata[0]), h.metadata.size()))
        return read_failure("the patch");
    h.actions_begin = in.position();
    return PatchStatus{};
}

struct Action {
    unsigned kind = SOURCE_READ;
    uint64_t length = 0;
    uint64_t from = 0; // SourceCopy, TargetCopy: the offset copied from
};

// The actions one after another, each checked against the sizes: none
// writes past the result's end or reads past the original's or before the
// result's offset. A TargetRead's bytes are left for the caller to take
// from input() (or skipped, with `skip_data`).
class Actions {
public:
    Actions(ByteSource& patch, const Header& h, uint64_t source_have, bool skip_data)
        : in_(patch, h.actions_begin, h.actions_end), h_(h), source_have_(source_have), skip_data_(skip_data)
    {
    }

    bool done() const { return in_.remaining() == 0; }
    uint64_t output() const { return output_; }
    uint64_t count() const { return count_; }
    uint64_t reach() const { return reach_; } // farthest a TargetCopy reads back
    SourceReader& input() { return in_; }

    PatchStatus next(Action& a)
    {
        uint64_t word;
        Number got = get_number(in_, word);
        if (got != Number::ok)
            return number_failure(in_, got, "an action");
        ++count_;
        a.kind = last_kind_ = unsigned(word & 3);
        a.length = (word >> 2) + 1;
        if (a.length > h_.target_size - output_)
            return fail(PatchError::bad_patch, "writes past the end of the " + std::to_string(h_.target_size) +
                                                   "-byte result");
        switch (a.kind) {
        case SOURCE_READ: {
            PatchStatus s = source_range(output_, a.length);
            if (!s.ok())
                return s;
            break;
        }
        case TARGET_READ:
            if (a.length > in_.remaining())
                return patch_fail(PatchError::truncated_patch, "action " + std::to_string(count_) + "'s " +
                                                                   std::to_string(a.length) + " new bytes");
            if (skip_data_)
                in_.skip(a.length);
            break;
        case SOURCE_COPY:
        case TARGET_COPY: {
            uint64_t& relative = a.kind == SOURCE_COPY ? source_relative_ : target_relative_;
            uint64_t move;
            if ((got = get_number(in_, move)) != Number::ok)
                return number_failure(in_, got, "a copy's offset");
            uint64_t delta = move >> 1;
            if (move & 1 ? delta > relative : delta > UINT64_MAX - relative)
                return fail(PatchError::bad_patch, "moves its offset out of range");
            a.from = move & 1 ? relative - delta : relative + delta;
            if (a.kind == SOURCE_COPY) {
                PatchStatus s = source_range(a.from, a.length);
                if (!s.ok())
                    return s;
            } else if (a.from >= output_) {
                return fail(PatchError::bad_patch, "copies from offset " + std::to_string(a.from) +
                                                       " of the result, which has " + std::to_string(output_) +
                                                       " bytes so far");
            } else {
                reach_ = std::max(reach_, output_ - a.from);
            }
            relative = a.from + a.length;
            break;
        }
        }
        output_ += a.length;
        return PatchStatus{};
    }

    // After the last action: it must end the result.
    PatchStatus finish() const
    {
        if (output_ != h_.target_size)
            return patch_fail(PatchError::bad_patch, "the actions make " + std::to_string(output_) +
                                                         " bytes, the header says " +
                                                         std::to_string(h_.target_size));
        return PatchStatus{};
    }

private:
    PatchStatus fail(PatchError error, const std::string& what) const
    {
        return patch_fail(error, "action " + std::to_string(count_) + " (" + KIND_NAMES[last_kind_] + ") " + what);
    }

    PatchStatus source_range(uint64_t from, uint64_t length)
    {
        if (from > h_.source_size || length > h_.source_size - from)
            return fail(PatchError::bad_patch, "reads past the end of the " + std::to_string(h_.source_size) +
                                                   "-byte original");
        if (from > source_have_ || length > source_have_ - from)
            return fail(PatchError::wrong_source, "reads past the end of this " + std::to_string(source_have_) +
                                                      "-byte original");
        return PatchStatus{};
    }

    SourceReader in_;
    const Header& h_;
    uint64_t source_have_;
    bool skip_data_;
    uint64_t output_ = 0, source_relative_ = 0, target_relative_ = 0, count_ = 0, reach_ = 0;
    unsigned last_kind_ = 0; // for messages
};

PatchStatus walk_actions(Actions& actions)
{
    Action a;
    while (!actions.done()) {
        PatchStatus s = actions.next(a);
        if (!s.ok())
            return s;
    }
    return actions.finish();
}

PatchStatus check_patch_crc(ByteSource& patch, const Header& h)
{
    SourceReader in(patch, 0, h.actions_end + 8);
    std::vector<uint8_t> buffer = step_buffer(in.remaining());
    uint32_t crc = 0;
    while (in.remaining() > 0) {
        size_t n = size_t(std::min<uint64_t>(PATCH_STEP, in.remaining()));
        if (!in.read(buffer.data(), n))
            return read_failure("the patch");
        crc = crc32(buffer.data(), n, crc);
    }
    if (crc != h.patch_crc)
        return patch_fail(PatchError::bad_patch_checksum, "the patch's CRC-32 is " + hex32(crc) + ", it says " +
                                                              hex32(h.patch_crc));
    return PatchStatus{};
}

// The result so far, as much of it as copies reach back, written on to
// the target as it is made.
class Result {
public:
    Result(ByteTarget& target, uint64_t reach) : out_(target)
    {
        size_t size = size_t(1) << 16;
        if (reach > (SIZE_MAX >> 2))
            throw std::bad_alloc();
        while (size < reach)
            size <<= 1;
        ring_.resize(size);
        mask_ = size - 1;
    }

    uint64_t size() const { return made_; }
    uint32_t crc() const { return out_.crc(); }

    bool put(const uint8_t* data, size_t length)
    {
        while (length > 0) {
            if (!room())
                return false;
            size_t at = size_t(made_ & mask_);
            size_t n = std::min({length, ring_.size() - at, free()});
            std::memcpy(&ring_[at], data, n);
            made_ += n;
            data += n;
            length -= n;
        }
        return true;
    }

    // `length` bytes from offset `from` of the result, which may overlap the
    // bytes being written.
    bool copy(uint64_t from, uint64_t length)
    {
        uint64_t distance = made_ - from;
        while (length > 0) {
            if (!room())
                return false;
            size_t to = size_t(made_ & mask_), at = size_t(from & mask_);
            size_t n = size_t(std::min<uint64_t>({length, distance, ring_.size() - to, ring_.size() - at, free()}));
            std::memmove(&ring_[to], &ring_[at], n);
            made_ += n;
            from += n;
            length -= n;
        }
        return true;
    }

    bool finish() { return flush() && out_.flush(); }

private:
    size_t free() const { return ring_.size() - size_t(made_ - flushed_); }
    bool room() { return free() > 0 || flush(); }

    bool flush()
    {
        while (flushed_ < made_) {
            size_t at = size_t(flushed_ & mask_);
            size_t n = size_t(std::min<uint64_t>(made_ - flushed_, ring_.size() - at));
            if (!out_.put(&ring_[at], n))
                return false;
            flushed_ += n;
        }
        return true;
    }

    TargetWriter out_;
    std::vector<uint8_t> ring_;
    size_t mask_;
    uint64_t made_ = 0, flushed_ = 0;
};

PatchStatus run_actions(ByteSource& patch, const Header& h, ByteSource& original, Result& result)
{
    Actions actions(patch, h, original.size(), false);
    std::vector<uint8_t> buffer = step_buffer(h.target_size);
    Action a;
    while (!actions.done()) {
        uint64_t at = actions.output();
        PatchStatus s = actions.next(a);
        if (!s.ok())
            return s;
        if (a.kind == TARGET_COPY) {
            if (!result.copy(a.from, a.length))
                return write_failure();
            continue;
        }
        uint64_t from = a.kind == SOURCE_READ ? at : a.from;
        for (uint64_t left = a.length; left > 0;) {
            size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
            bool got = a.kind == TARGET_READ ? actions.input().read(buffer.data(), n)
                                             : original.read_at(from, buffer.data(), n);
            if (!got)
                return read_failure(a.kind == TARGET_READ ? "the patch" : "the original");
            if (!result.put(buffer.data(), n))
                return write_failure();
            from += n;
            left -= n;
        }
    }
    return actions.finish();
}

// ---- Making

// The encoder: where the modified image equals the original at the same
// offset, a SourceRead; where its bytes are found elsewhere in the original
// (a file moved), a SourceCopy, found through a hash of the original's
// BLOCK-byte blocks and of every BLOCK bytes of the modified image; a run of
// one byte, a TargetCopy of the byte before; the rest goes in TargetReads.
constexpr size_t BLOCK = 32;
constexpr uint64_t SAME_AT_LEAST = 8; // a shorter equal stretch costs less inside a TargetRead
constexpr unsigned MIN_TABLE_BITS = 10, MAX_TABLE_BITS = 23; // the table: 8 bytes a slot
constexpr size_t VIEW = size_t(64) << 10;
constexpr uint64_t HASH_STEP = 0x100000001B3ull;
constexpr uint64_t HASH_MIX = 0x9E3779B97F4A7C15ull;

// A piece of a source around an offset, reloaded where it does not hold it.
class Window {
public:
    Window(ByteSource& source, size_t step) : source_(source), step_(step) {}

    bool failed() const { return failed_; }

    // The bytes from `at` on, at least min(want, what is left) of them, in
    // `have`; null when they cannot be read.
    const uint8_t* view(uint64_t at, size_t want, size_t& have)
    {
        uint64_t size = source_.size();
        if (at >= size) {
            static const uint8_t nothing = 0;
            have = 0;
            return &nothing;
        }
        uint64_t need = std::min<uint64_t>(want, size - at);
        if (at < base_ || at + need > base_ + length_) {
            size_t n = size_t(std::min<uint64_t>(std::max(step_, want), size - at));
            buffer_.resize(n);
            if (!source_.read_at(at, buffer_.data(), n)) {
                failed_ = true;
                have = 0;
                return nullptr;
            }
            base_ = at;
            length_ = n;
        }
        have = size_t(base_ + length_ - at);
        return buffer_.data() + (at - base_);
    }

private:
    ByteSource& source_;
    size_t step_;
    std::vector<uint8_t> buffer_;
    uint64_t base_ = 0, length_ = 0;
    bool failed_ = false;
};

// How many bytes from `a_at` of `a` equal those from `b_at` of `b`, up to
// `limit`; false when one cannot be read.
bool equal_run(Window& a, uint64_t a_at, Window& b, uint64_t b_at, uint64_t limit, uint64_t& run)
{
    run = 0;
    while (run < limit) {
        size_t ha, hb;
        const uint8_t* pa = a.view(a_at + run, VIEW, ha);
        const uint8_t* pb = b.view(b_at + run, VIEW, hb);
        if (pa == nullptr || pb == nullptr)
            return false;
        size_t n = size_t(std::min<uint64_t>({ha, hb, limit - run}));
        if (n == 0)
            return true;
        size_t i = 0;
        while (i + 8 <= n && std::memcmp(pa + i, pb + i, 8) == 0)
            i += 8;
        while (i < n && pa[i] == pb[i])
            ++i;
        run += i;
        if (i < n)
            return true;
    }
    return true;
}

uint64_t block_hash(const uint8_t* p)
{
    uint64_t h = 0;
    for (size_t i = 0; i < BLOCK; ++i)
        h = h * HASH_STEP + p[i];
    return h;
}

// The original's blocks by hash: a slot holds the hash's top half and the
// block's number plus one (0: empty). A later block takes an earlier one's
// slot; what is lost is found again through the next block.
class BlockIndex {
public:
    explicit BlockIndex(uint64_t source_size)
    {
        uint64_t blocks = source_size / BLOCK;
        bits_ = MIN_TABLE_BITS;
        while (bits_ < MAX_TABLE_BITS && (uint64_t(1) << bits_) < blocks)
            ++bits_;
        slots_.assign(size_t(1) << bits_, 0);
    }

    void add(uint64_t hash, uint64_t block)
    {
        if (block < UINT32_MAX - 1)
            slots_[slot(hash)] = (hash >> 32) << 32 | (block + 1);
    }

    // The offset of a block with this hash; false when there is none.
    bool find(uint64_t hash, uint64_t& offset) const
    {
        uint64_t s = slots_[slot(hash)];
        if (s == 0 || s >> 32 != hash >> 32)
            return false;
        offset = ((s & UINT32_MAX) - 1) * BLOCK;
        return true;
    }

private:
    size_t slot(uint64_t hash) const { return size_t((hash * HASH_MIX) >> (64 - bits_)); }
    unsigned bits_;
    std::vector<uint64_t> slots_;
};

// Indexes the original's blocks and takes its CRC-32, in one read.
bool index_source(ByteSource& original, BlockIndex& index, uint32_t& crc)
{
    SourceReader in(original, 0, original.size());
    std::vector<uint8_t> buffer = step_buffer(original.size()); // PATCH_STEP is a multiple of BLOCK
    crc = 0;
    for (uint64_t at = 0; in.remaining() > 0;) {
        size_t n = size_t(std::min<uint64_t>(PATCH_STEP, in.remaining()));
        if (!in.read(buffer.data(), n))
            return false;
        crc = crc32(buffer.data(), n, crc);
        for (size_t i = 0; i + BLOCK <= n; i += BLOCK)
            index.add(block_hash(&buffer[i]), (at + i) / BLOCK);
        at += n;
    }
    return true;
}

class Encoder {
public:
    Encoder(ByteSource& original, ByteSource& modified, const BlockIndex& index, TargetWriter& out)
        : original_(original), modified_(modified), index_(index), out_(out), same_(original, PATCH_STEP),
          moved_(original, VIEW), target_(modified, PATCH_STEP)
    {
    }

    PatchStatus run()
    {
        uint64_t size = modified_.size(), source_size = original_.size();
        bool rolling = false;
        uint64_t hash = 0, drop = 1;
        uint8_t left = 0; // the byte the rolling hash lets go of next
        for (size_t i = 1; i < BLOCK; ++i)
            drop *= HASH_STEP;
        while (at_ < size) {
            uint64_t run;
            if (at_ < source_size) {
                if (!equal_run(same_, at_, target_, at_, std::min(size, source_size) - at_, run))
                    return read_error();
                if (run >= SAME_AT_LEAST || (run > 0 && at_ + run == size)) {
                    if (!flush_literal() || !action(SOURCE_READ, run))
                        return write_failure();
                    at_ += run;
                    rolling = false;
                    continue;
                }
            }
            size_t have;
            const uint8_t* p = target_.view(at_, BLOCK, have);
            if (p == nullptr)
                return read_error();
            if (have >= BLOCK) {
                hash = rolling ? (hash - left * drop) * HASH_STEP + p[BLOCK - 1] : block_hash(p);
                rolling = true;
                uint64_t from;
                if (index_.find(hash, from) && from != at_) {
                    if (!equal_run(moved_, from, target_, at_, std::min(size - at_, source_size - from), run))
                        return read_error();
                    if (run >= BLOCK) {
                        PatchStatus s = copy_from(from, run);
                        if (!s.ok())
                            return s;
                        rolling = false;
                        continue;
                    }
                }
                p = target_.view(at_, BLOCK, have); // the run may have moved the window
                if (p == nullptr)
                    return read_error();
            } else {
                rolling = false;
            }
            left = p[0];
            literal_.push_back(p[0]);
            ++at_;
            if (have >= BLOCK && std::all_of(p + 1, p + BLOCK, [&](uint8_t b) { return b == p[0]; })) {
                PatchStatus s = repeat_last(size);
                if (!s.ok())
                    return s;
                rolling = false;
            }
            if (literal_.size() == PATCH_STEP && !flush_literal())
                return write_failure();
        }
        if (!flush_literal())
            return write_failure();
        return PatchStatus{};
    }

private:
    PatchStatus read_error() const
    {
        return read_failure(target_.failed() ? "the modified image" : "the original");
    }

    bool action(unsigned kind, uint64_t length) { return put_number(out_, (length - 1) << 2 | kind); }

    bool flush_literal()
    {
        if (literal_.empty())
            return true;
        bool ok = action(TARGET_READ, literal_.size()) && out_.put(literal_.data(), literal_.size());
        literal_.clear();
        return ok;
    }

    // A run of the byte just taken into the literal (a cleared stretch
    // that the original does not hold): a TargetCopy of it, each byte from
    // the one before.
    PatchStatus repeat_last(uint64_t size)
    {
        uint8_t last = literal_.back();
        uint64_t run = 0;
        while (at_ + run < size) {
            size_t have;
            const uint8_t* p = target_.view(at_ + run, VIEW, have);
            if (p == nullptr)
                return read_error();
            size_t n = 0;
            while (n < have && p[n] == last)
                ++n;
            run += n;
            if (n < have)
                break;
        }
        uint64_t from = at_ - 1;
        uint64_t move = from >= target_relative_ ? (from - target_relative_) << 1
                                                 : (target_relative_ - from) << 1 | 1;
        if (!flush_literal() || !action(TARGET_COPY, run) || !put_number(out_, move))
            return write_failure();
        target_relative_ = from + run;
        at_ += run;
        return PatchStatus{};
    }

    // A SourceCopy of `run` bytes from `from`, taking in the new bytes
    // before it that equal the original's before `from`.
    PatchStatus copy_from(uint64_t from, uint64_t run)
    {
        uint64_t back = 0;
        while (back < literal_.size() && back < from) {
            size_t have;
            const uint8_t* p = moved_.view(from - back - 1, 1, have);
            if (p == nullptr)
                return read_error();
            if (*p != literal_[literal_.size() - back - 1])
                break;
            ++back;
        }
        literal_.resize(literal_.size() - size_t(back));
        uint64_t start = from - back;
        uint64_t move = start >= source_relative_ ? (start - source_relative_) << 1
                                                  : (source_relative_ - start) << 1 | 1;
        if (!flush_literal() || !action(SOURCE_COPY, run + back) || !put_number(out_, move))
            return write_failure();
        source_relative_ = from + run;
        at_ += run;
        return PatchStatus{};
    }

    ByteSource& original_;
    ByteSource& modified_;
    const BlockIndex& index_;
    TargetWriter& out_;
    Window same_, moved_, target_;
    std::vector<uint8_t> literal_;
    uint64_t at_ = 0, source_relative_ = 0, target_relative_ = 0;
};

} // namespace

PatchStatus make_bps(ByteSource& original, ByteSource& modified, const MakeOptions& options, ByteTarget& patch,
                     uint64_t& written)
{
    BlockIndex index(original.size());
    uint32_t source_crc, target_crc;
    if (!index_source(original, index, source_crc))
        return read_failure("the original");
    if (!source_crc32(modified, target_crc))
        return read_failure("the modified image");
    TargetWriter out(patch);
    if (!out.put(reinterpret_cast<const uint8_t*>(MAGIC), MAGIC_SIZE) || !put_number(out, original.size()) ||
        !put_number(out, modified.size()) || !put_number(out, options.description.size()) ||
        !out.put(reinterpret_cast<const uint8_t*>(options.description.data()), options.description.size()))
        return write_failure();
    Encoder encoder(original, modified, index, out);
    PatchStatus s = encoder.run();
    if (!s.ok())
        return s;
    uint8_t footer[FOOTER_SIZE];
    put_le32(footer, source_crc);
    put_le32(footer + 4, target_crc);
    if (!out.put(footer, 8))
        return write_failure();
    put_le32(footer + 8, out.crc());
    if (!out.put(footer + 8, 4) || !out.flush())
        return write_failure();
    written = out.written();
    return PatchStatus{};
}

bool is_bps(const uint8_t* first, size_t size)
{
    return size >= MAGIC_SIZE && std::memcmp(first, MAGIC, MAGIC_SIZE) == 0;
}

PatchStatus bps_info(ByteSource& patch, PatchInfo& info)
{
    Header h;
    PatchStatus s = read_header(patch, h);
    if (!s.ok())
        return s;
    Actions actions(patch, h, h.source_size, true);
    s = walk_actions(actions);
    if (!s.ok())
        return s;
    info.format = PatchFormat::bps;
    info.has_source_size = info.has_target_size = true;
    info.source_size = h.source_size;
    info.target_size = h.target_size;
    info.has_source_crc = info.has_target_crc = info.has_patch_crc = true;
    info.source_crc = h.source_crc;
    info.target_crc = h.target_crc;
    info.patch_crc = h.patch_crc;
    info.description = h.metadata;
    info.windows = actions.count();
    return PatchStatus{};
}

PatchStatus apply_bps(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                      uint64_t& written)
{
    Header h;
    PatchStatus s = read_header(patch, h);
    if (!s.ok())
        return s;
    if (!(s = check_patch_crc(patch, h)).ok())
        return s;
    // Every action checked before the first byte is written.
    Actions actions(patch, h, options.force ? original.size() : h.source_size, true);
    if (!(s = walk_actions(actions)).ok())
        return s;
    if (!options.force) {
        if (original.size() != h.source_size)
            return patch_fail(PatchError::wrong_source, "the original has " + std::to_string(original.size()) +
                                                            " bytes, the patch is for " +
                                                            std::to_string(h.source_size));
        uint32_t crc;
        if (!source_crc32(original, crc))
            return read_failure("the original");
        if (crc != h.source_crc)
            return patch_fail(PatchError::wrong_source, "the original's CRC-32 is " + hex32(crc) +
                                                            ", the patch expects " + hex32(h.source_crc));
    }
    Result result(out, actions.reach());
    if (!(s = run_actions(patch, h, original, result)).ok())
        return s;
    if (!result.finish())
        return write_failure();
    if (result.crc() != h.target_crc)
        return patch_fail(PatchError::wrong_result, "the result's CRC-32 is " + hex32(result.crc()) +
                                                        ", the patch gives " + hex32(h.target_crc));
    written = result.size();
    return PatchStatus{};
}

} // namespace velpack
