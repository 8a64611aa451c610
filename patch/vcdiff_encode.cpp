// Writing VCDIFF. The modified image is cut into result windows; each is
// matched against the original, first where the bytes were (a disc edit
// keeps almost every byte at its offset, or at one shifted offset), then
// through an index of fingerprints taken at content-chosen places of the
// original, so that a file that moved is found wherever it went. What no
// match covers is added, runs as RUNs, and the added bytes go through LZMA
// where the build has it, as xdelta3 compresses them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "patch/lzma_secondary.h"
#include "patch/source_blocks.h"
#include "patch/vcdiff.h"
#include "patch/vcdiff_format.h"

namespace velpack {

using namespace vcdiff;

namespace {

constexpr size_t TARGET_WINDOW = size_t(8) << 20;
static_assert(TARGET_WINDOW <= MAX_WINDOW, "a window our reader would refuse");

// A fingerprint covers the last SPAN bytes (a gear hash: one shift and one
// add a byte, each byte's bits gone after SPAN more).
constexpr size_t SPAN = 64;
// The shortest match taken from the index, away from the offsets in use.
constexpr size_t MIN_INDEXED = 32;
// A shift of offsets is taken up again once this many bytes agree.
constexpr size_t MIN_SHIFTED = 16;
// How often, in bytes, unmatched bytes are tried against the known shifts
// and for a run.
constexpr size_t PROBE_STEP = 8;
// Runs shorter than this stay in the added bytes, where LZMA takes them.
constexpr size_t MIN_RUN = 24;
// The shifts kept: the one in use and the ones before it (a moved file and
// the bytes around it).
constexpr size_t SHIFTS = 3;
// Sections smaller than this are not worth an LZMA stream's own header.
constexpr size_t MIN_PACKED_SECTION = 64;
// The index holds at most this many anchors: its memory stays the same
// however large the original.
constexpr unsigned MAX_INDEX_BITS = 22;

constexpr uint64_t MIX = 0x9E3779B97F4A7C15ull;
// The index is built on up to this many threads.
constexpr unsigned INDEX_THREADS = 4;
constexpr size_t INDEX_CHUNK = size_t(4) << 20;
constexpr uint64_t NONE = UINT64_MAX;

PatchStatus fail(PatchError error, std::string detail = {}) { return PatchStatus{error, std::move(detail)}; }

// The gear hash's value for each byte: fixed pseudo-random words.
struct GearTable {
    uint64_t value[256];
    GearTable()
    {
        uint64_t state = 0x243F6A8885A308D3ull;
        for (uint64_t& v : value) {
            // splitmix64
            uint64_t z = (state += MIX);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            v = z ^ (z >> 31);
        }
    }
};
const GearTable GEAR;

inline uint64_t gear(uint64_t hash, uint8_t byte) { return (hash << 1) + GEAR.value[byte]; }

// Where in the original each anchor's fingerprint was first seen. An anchor
// is a place whose fingerprint has its top bits clear, so the same content
// is an anchor on both sides, wherever it lies, and only those places are
// looked up. Built on a few threads, each over its part of the original;
// the smallest offset wins, so the index is the same on any number.
class SourceIndex {
public:
    PatchStatus build(ByteSource& original)
    {
        const uint64_t size = original.size();
        unsigned bits = 12;
        while (bits < MAX_INDEX_BITS && (uint64_t(1) << bits) < size / 16)
            ++bits;
        // One anchor for every `spacing` bytes on average, about half as many
        // anchors as slots.
        unsigned spacing_bits = 4;
        while ((size >> spacing_bits) > (uint64_t(1) << (bits - 1)))
            ++spacing_bits;
        anchor_shift_ = 64 - spacing_bits;
        bits_ = bits;
        slots_.reset(new (std::nothrow) std::atomic<uint64_t>[size_t(1) << bits]);
        if (!slots_)
            return fail(PatchError::out_of_memory);
        for (size_t i = 0; i < (size_t(1) << bits); ++i)
            slots_[i].store(NONE, std::memory_order_relaxed);
        if (size < SPAN)
            return {};
        const unsigned threads =
            unsigned(std::min<uint64_t>(INDEX_THREADS, std::max<uint64_t>(1, size / (INDEX_CHUNK * 2))));
        std::vector<PatchStatus> results(threads);
        const uint64_t part = size / threads;
        auto run = [&](unsigned t) {
            results[t] = index_part(original, t * part, t + 1 == threads ? size : (t + 1) * part);
        };
        std::vector<std::thread> workers;
        unsigned started = 1;
        try {
            for (; started < threads; ++started)
                workers.emplace_back(run, started);
        } catch (const std::system_error&) {
            // The parts of the threads that could not start are done here.
        }
        run(0);
        for (unsigned t = started; t < threads; ++t)
            run(t);
        for (std::thread& worker : workers)
            worker.join();
        for (const PatchStatus& result : results)
            if (!result.ok())
                return result;
        return {};
    }

    bool anchor(uint64_t hash) const { return (hash >> anchor_shift_) == 0; }
    uint64_t find(uint64_t hash) const { return slots_[slot_of(hash)].load(std::memory_order_relaxed); }

private:
    size_t slot_of(uint64_t hash) const { return size_t((hash * MIX) >> (64 - bits_)); }

    // The anchors whose fingerprints end in [begin, end).
    PatchStatus index_part(ByteSource& original, uint64_t begin, uint64_t end)
    {
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[INDEX_CHUNK + SPAN]);
        if (!chunk)
            return fail(PatchError::out_of_memory);
        for (uint64_t at = begin; at < end; at += INDEX_CHUNK) {
            // The SPAN - 1 bytes before `at` start the first fingerprint.
            const uint64_t from = at >= SPAN - 1 ? at - (SPAN - 1) : 0;
            const uint64_t to = std::min<uint64_t>(end, at + INDEX_CHUNK);
            const size_t length = size_t(to - from);
            if (!original.read_at(from, chunk.get(), length))
                return fail(PatchError::read_failed, "in the original at byte " + std::to_string(from));
            uint64_t hash = 0;
            for (size_t i = 0; i < length; ++i) {
                hash = gear(hash, chunk[i]);
                const uint64_t last = from + i; // the fingerprint's last byte
                if (anchor(hash) && last >= SPAN - 1 && last >= at)
                    note(hash, last - (SPAN - 1));
            }
        }
        return {};
    }

    void note(uint64_t hash, uint64_t offset)
    {
        std::atomic<uint64_t>& slot = slots_[slot_of(hash)];
        uint64_t seen = slot.load(std::memory_order_relaxed);
        while (offset < seen && !slot.compare_exchange_weak(seen, offset, std::memory_order_relaxed)) {
        }
    }

    std::unique_ptr<std::atomic<uint64_t>[]> slots_;
    unsigned anchor_shift_ = 0, bits_ = 0;
};

struct Op {
    InstType type;
    uint64_t size;
    uint64_t where; // COPY: offset in the original; ADD: offset in the window; RUN: the byte
};

// Finds one result window's matches.
class WindowMatcher {
public:
    WindowMatcher(SourceBlocks& original, const SourceIndex& index, std::array<int64_t, SHIFTS>& shifts)
        : original_(original), index_(index), shifts_(shifts)
    {
    }

    void match(const uint8_t* window, size_t size, uint64_t start, std::vector<Op>& ops)
    {
        window_ = window;
        size_ = size;
        start_ = start;
        ops_ = &ops;
        ops.clear();
        size_t pos = 0;
        literal_ = 0;
        while (pos < size_) {
            size_t length = 0;
            uint64_t from = 0;
            if (shifted_match(pos, MIN_SHIFTED, from, length)) {
                copy(pos, from, length);
                pos += length;
                continue;
            }
            pos = scan(pos);
        }
        add_literal(size_);
    }

private:
    // The longest match at `pos` under a known shift, when it reaches `least`.
    bool shifted_match(size_t pos, size_t least, uint64_t& from, size_t& length)
    {
        length = 0;
        size_t best = 0;
        for (size_t i = 0; i < SHIFTS; ++i) {
            const int64_t source = int64_t(start_ + pos) + shifts_[i];
            if (source < 0 || uint64_t(source) >= original_.size())
                continue;
            const size_t n = original_.match_forward(uint64_t(source), window_ + pos, size_ - pos);
            if (n > length) {
                length = n;
                from = uint64_t(source);
                best = i;
            }
        }
        if (length < least)
            return false;
        use_shift(best);
        return true;
    }

    void use_shift(size_t i) { std::rotate(shifts_.begin(), shifts_.begin() + i, shifts_.begin() + i + 1); }

    void remember_shift(int64_t shift)
    {
        auto known = std::find(shifts_.begin(), shifts_.end(), shift);
        if (known == shifts_.end()) {
            std::copy_backward(shifts_.begin(), shifts_.end() - 1, shifts_.end());
            shifts_[0] = shift;
        } else {
            use_shift(size_t(known - shifts_.begin()));
        }
    }

    // Walks unmatched bytes from `pos` until a match or a run starts, which
    // it takes; gives the position after it (the window's end if none).
    size_t scan(size_t pos)
    {
        // The fingerprint ending at `at` covers the SPAN bytes up to it,
        // matched or not: the bytes before `pos` start it.
        const size_t first = pos >= SPAN - 1 ? pos - (SPAN - 1) : 0;
        uint64_t hash = 0;
        for (size_t i = first; i < pos; ++i)
            hash = gear(hash, window_[i]);
        for (size_t at = pos; at < size_; ++at) {
            if ((at - pos) % PROBE_STEP == 0 && at > pos) {
                size_t length = 0;
                uint64_t from = 0;
                if (shifted_match(at, MIN_SHIFTED, from, length))
                    return take_copy(at, from, length);
                if (size_t run = run_at(at))
                    return take_run(at, run);
            }
            hash = gear(hash, window_[at]);
            if (at - first < SPAN - 1 || !index_.anchor(hash))
                continue;
            uint64_t from = index_.find(hash);
            if (from == NONE)
                continue;
            // The fingerprint's first byte, moved past bytes already matched.
            size_t start = at - (SPAN - 1);
            if (start < literal_) {
                from += literal_ - start;
                start = literal_;
            }
            const size_t length = original_.match_forward(from, window_ + start, size_ - start);
            if (length >= MIN_INDEXED) {
                remember_shift(int64_t(from) - int64_t(start_ + start));
                return take_copy(start, from, length);
            }
        }
        return size_;
    }

    // A run of one byte from `at`, when it is worth a RUN of its own.
    size_t run_at(size_t at) const
    {
        if (size_ - at < MIN_RUN)
            return 0;
        const uint8_t byte = window_[at];
        size_t n = 1;
        while (at + n < size_ && window_[at + n] == byte)
            ++n;
        return n >= MIN_RUN ? n : 0;
    }

    size_t take_run(size_t at, size_t length)
    {
        const uint8_t byte = window_[at];
        while (at > literal_ && window_[at - 1] == byte) {
            --at;
            ++length;
        }
        add_literal(at);
        ops_->push_back({RUN, length, byte});
        literal_ = at + length;
        return literal_;
    }

    // A match found inside unmatched bytes, grown back over them.
    size_t take_copy(size_t at, uint64_t from, size_t length)
    {
        const size_t back = original_.match_backward(from, window_ + at, at - literal_);
        copy(at - back, from - back, length + back);
        return at + length;
    }

    void copy(size_t at, uint64_t from, size_t length)
    {
        add_literal(at);
        ops_->push_back({COPY, length, from});
        literal_ = at + length;
    }

    void add_literal(size_t end)
    {
        if (end > literal_)
            ops_->push_back({ADD, end - literal_, literal_});
        literal_ = end;
    }

    SourceBlocks& original_;
    const SourceIndex& index_;
    std::array<int64_t, SHIFTS>& shifts_;
    const uint8_t* window_ = nullptr;
    size_t size_ = 0;
    uint64_t start_ = 0;
    std::vector<Op>* ops_ = nullptr;
    size_t literal_ = 0;
};

// The default code table read backwards: the code for each single
// instruction and for each pair the table holds.
class CodeFinder {
public:
    static constexpr unsigned MAX_SIZE = 18;

    CodeFinder()
    {
        for (auto& modes : single_)
            for (auto& sizes : modes)
                sizes.fill(-1);
        for (auto& a : add_copy_)
            for (auto& c : a)
                c.fill(-1);
        for (auto& c : copy_add_)
            for (auto& m : c)
                m.fill(-1);
        const auto& table = default_code_table();
        for (int i = 255; i >= 0; --i) {
            const Inst& a = table[size_t(i)].first;
            const Inst& b = table[size_t(i)].second;
            if (b.type == NOOP)
                single_[a.type][a.mode][a.size] = int16_t(i);
            else if (a.type == ADD && b.type == COPY)
                add_copy_[a.size][b.size][b.mode] = int16_t(i);
            else if (a.type == COPY && b.type == ADD)
                copy_add_[a.size][a.mode][b.size] = int16_t(i);
        }
    }

    // The code for one instruction, and whether its size follows it.
    uint8_t single(InstType type, unsigned mode, uint64_t size, bool& explicit_size) const
    {
        const int16_t sized = size <= MAX_SIZE ? single_[type][mode][size] : -1;
        explicit_size = sized < 0;
        return uint8_t(explicit_size ? single_[type][mode][0] : sized);
    }
    int add_copy(uint64_t add, uint64_t copy, unsigned mode) const
    {
        return add <= MAX_SIZE && copy <= MAX_SIZE ? add_copy_[add][copy][mode] : -1;
    }
    int copy_add(uint64_t copy, unsigned mode, uint64_t add) const
    {
        return add <= MAX_SIZE && copy <= MAX_SIZE ? copy_add_[copy][mode][add] : -1;
    }

private:
    using Sizes = std::array<int16_t, MAX_SIZE + 1>;
    std::array<std::array<Sizes, MODE_COUNT>, 4> single_;
    std::array<std::array<std::array<int16_t, MODE_COUNT>, MAX_SIZE + 1>, MAX_SIZE + 1> add_copy_;
    std::array<std::array<Sizes, MODE_COUNT>, MAX_SIZE + 1> copy_add_;
};

struct Address {
    unsigned mode = MODE_SELF;
    uint64_t value = 0; // an integer, or the same-cache byte
};

// The cheapest way to say `address` with the cache as it stands.
Address choose_address(const AddressCache& cache, uint64_t address, uint64_t here)
{
    const size_t same_slot = size_t(address % cache.same.size());
    if (cache.same[same_slot] == address)
        return {unsigned(FIRST_SAME_MODE + same_slot / 256), same_slot % 256};
    Address best{MODE_SELF, address};
    size_t cost = integer_size(address);
    auto consider = [&](unsigned mode, uint64_t value) {
        const size_t c = integer_size(value);
        if (c < cost) {
            cost = c;
            best = {mode, value};
        }
    };
    consider(MODE_HERE, here - address);
    for (unsigned i = 0; i < NEAR_SLOTS; ++i)
        if (address >= cache.near[i])
            consider(FIRST_NEAR_MODE + i, address - cache.near[i]);
    return best;
}

struct Sections {
    std::vector<uint8_t> data, inst, addr;
};

// Turns a window's operations into its three sections, `segment` being
// where its source segment starts in the original.
void encode_ops(const std::vector<Op>& ops, const uint8_t* window, uint64_t segment_start, uint64_t segment_size,
                Sections& out)
{
    static const CodeFinder codes;
    out.data.clear();
    out.inst.clear();
    out.addr.clear();
    AddressCache cache;
    uint64_t pos = 0; // in the result window
    auto put_address = [&](const Address& a) {
        if (a.mode >= FIRST_SAME_MODE)
            out.addr.push_back(uint8_t(a.value));
        else
            put_integer(out.addr, a.value);
    };
    auto put_single = [&](InstType type, unsigned mode, uint64_t size) {
        bool explicit_size = false;
        out.inst.push_back(codes.single(type, mode, size, explicit_size));
        if (explicit_size)
            put_integer(out.inst, size);
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        switch (op.type) {
        case ADD: {
            out.data.insert(out.data.end(), window + op.where, window + op.where + op.size);
            if (i + 1 < ops.size() && ops[i + 1].type == COPY) {
                const Op& next = ops[i + 1];
                const uint64_t address = next.where - segment_start;
                const Address a = choose_address(cache, address, segment_size + pos + op.size);
                const int code = codes.add_copy(op.size, next.size, a.mode);
                if (code >= 0) {
                    out.inst.push_back(uint8_t(code));
                    put_address(a);
                    cache.update(address);
                    pos += op.size + next.size;
                    ++i;
                    break;
                }
            }
            put_single(ADD, 0, op.size);
            pos += op.size;
            break;
        }
        case RUN:
            out.data.push_back(uint8_t(op.where));
            put_single(RUN, 0, op.size);
            pos += op.size;
            break;
        case COPY: {
            const uint64_t address = op.where - segment_start;
            const Address a = choose_address(cache, address, segment_size + pos);
            const bool single_add = i + 1 < ops.size() && ops[i + 1].type == ADD && ops[i + 1].size == 1;
            const int code = single_add ? codes.copy_add(op.size, a.mode, 1) : -1;
            if (code >= 0) {
                out.inst.push_back(uint8_t(code));
                out.data.push_back(window[ops[i + 1].where]);
                pos += 1;
                ++i;
            } else {
                put_single(COPY, a.mode, op.size);
            }
            put_address(a);
            cache.update(address);
            pos += op.size;
            break;
        }
        default: break;
        }
    }
}

// A section as it goes in the patch: LZMA-packed after its size, unless it
// is too small to gain. Once a stream has taken a section the reader's
// stream has too, so a packed section stays packed even when it grew.
PatchStatus pack_section(LzmaStream& stream, std::vector<uint8_t>& section, std::vector<uint8_t>& packed,
                         bool& done)
{
    done = false;
    if (section.size() < MIN_PACKED_SECTION)
        return {};
    if (!stream.pack(section.data(), section.size(), packed))
        return fail(PatchError::out_of_memory, "compressing a section with LZMA");
    std::vector<uint8_t> framed;
    put_integer(framed, section.size());
    framed.insert(framed.end(), packed.begin(), packed.end());
    section.swap(framed);
    done = true;
    return {};
}

} // namespace

PatchStatus make_vcdiff(ByteSource& original, ByteSource& modified, ByteTarget& patch, uint64_t& written)
{
    written = 0;
    const bool packing = have_lzma();
    std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    out.push_back(packing ? VCD_DECOMPRESS : 0);
    if (packing)
        out.push_back(COMPRESSOR_LZMA);
    if (!patch.write_at(0, out.data(), out.size()))
        return fail(PatchError::write_failed, "at byte 0 of the patch");
    written = out.size();

    SourceIndex index;
    if (PatchStatus status = index.build(original); !status.ok())
        return status;
    SourceBlocks source(original);
    std::array<int64_t, SHIFTS> shifts{};
    WindowMatcher matcher(source, index, shifts);
    std::vector<uint8_t> window, packed;
    std::vector<Op> ops;
    Sections sections;
    LzmaStream streams[3]; // data, instructions, addresses: each goes on from window to window
    const uint64_t total = modified.size();
    try {
        window.resize(size_t(std::min<uint64_t>(TARGET_WINDOW, total)));
    } catch (const std::bad_alloc&) {
        return fail(PatchError::out_of_memory);
    }
    // An empty result still takes one (empty) window: xdelta3 reads a patch
    // without one as having nothing to give.
    for (uint64_t start = 0; start < total || start == 0; start += TARGET_WINDOW) {
        const size_t size = size_t(std::min<uint64_t>(TARGET_WINDOW, total - start));
        if (size && !modified.read_at(start, window.data(), size))
            return fail(PatchError::read_failed, "in the modified image at byte " + std::to_string(start));
        matcher.match(window.data(), size, start, ops);
        if (!source.healthy())
            return fail(PatchError::read_failed, "in the original");

        uint64_t low = NONE, high = 0;
        for (const Op& op : ops)
            if (op.type == COPY) {
                low = std::min(low, op.where);
                high = std::max(high, op.where + op.size);
            }
        const bool has_source = low != NONE;
        const uint64_t segment_start = has_source ? low : 0, segment_size = has_source ? high - low : 0;
        try {
            encode_ops(ops, window.data(), segment_start, segment_size, sections);
        } catch (const std::bad_alloc&) {
            return fail(PatchError::out_of_memory);
        }
        uint8_t delta_indicator = 0;
        if (packing) {
            std::vector<uint8_t>* parts[3] = {&sections.data, &sections.inst, &sections.addr};
            static const uint8_t bits[3] = {VCD_DATACOMP, VCD_INSTCOMP, VCD_ADDRCOMP};
            for (int i = 0; i < 3; ++i) {
                bool done = false;
                if (PatchStatus status = pack_section(streams[i], *parts[i], packed, done); !status.ok())
                    return status;
                if (done)
                    delta_indicator |= bits[i];
            }
        }
        std::vector<uint8_t> delta;
        put_integer(delta, size);
        delta.push_back(delta_indicator);
        put_integer(delta, sections.data.size());
        put_integer(delta, sections.inst.size());
        put_integer(delta, sections.addr.size());
        const uint32_t adler = adler32(1, window.data(), size);
        for (int shift = 24; shift >= 0; shift -= 8)
            delta.push_back(uint8_t(adler >> shift));

        out.clear();
        out.push_back(uint8_t(VCD_ADLER32 | (has_source ? VCD_SOURCE : 0)));
        if (has_source) {
            put_integer(out, segment_size);
            put_integer(out, segment_start);
        }
        put_integer(out, delta.size() + sections.data.size() + sections.inst.size() + sections.addr.size());
        out.insert(out.end(), delta.begin(), delta.end());
        for (const std::vector<uint8_t>* section : {&sections.data, &sections.inst, &sections.addr})
            out.insert(out.end(), section->begin(), section->end());
        if (!patch.write_at(written, out.data(), out.size()))
            return fail(PatchError::write_failed, "at byte " + std::to_string(written) + " of the patch");
        written += out.size();
    }
    return {};
}

} // namespace velpack
