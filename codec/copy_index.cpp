#include "codec/copy_index.h"

#include <cstdlib>
#include <cstring>

#include "codec/stream_format.h"

namespace velpack {

namespace {

// Positions indexed at a time, besides the window behind them: the index
// stays small and in cache whatever the input's size.
constexpr size_t SEGMENT = MATCH_SEGMENT_MAX;
constexpr size_t HISTORY = row_of(OP_COPY_FAR).window;
// Positions indexed past the segment, for length searches keyed further on.
constexpr size_t AHEAD = row_of(OP_COPY_LONG).cap();

constexpr uint32_t FAR_WINDOW = row_of(OP_COPY_FAR).window;
constexpr uint32_t LONG_WINDOW = row_of(OP_COPY_LONG).window;

// Chain entries closer than this are taken for a periodic stretch worth
// skipping, and are measured in full rather than rejected on one byte.
constexpr uint32_t SKIP_PERIOD_MAX = 16;

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The bucket of a key (its bytes, first byte lowest); a size_t, so that
// indexing with it takes no widening.
size_t hash_key(uint64_t key, uint32_t bits)
{
    return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Hash of the key-byte prefix at p; the key length is fixed per chain, so
// each chain gets its own copy without a test per position.
template <uint32_t KEY>
uint32_t hash_prefix(const uint8_t* p, uint32_t bits)
{
    if constexpr (KEY == 3) {
        return uint32_t(hash_key(p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16, bits));
    } else if constexpr (KEY == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return uint32_t(hash_key(v, bits));
    } else {
        static_assert(KEY == 8, "chains have 3-, 4- or 8-byte keys");
        return uint32_t(hash_key(load64(p), bits));
    }
}

// A chain walked only backwards (forward false) needs no links forward and
// no oldest entries.
CopyChain chain_open(uint32_t key_length, bool forward, size_t positions, size_t buckets)
{
    CopyChain chain;
    chain.key_length = key_length;
    if (forward) {
        chain.next = Block<uint32_t>(positions);
        chain.first = Block<uint32_t>(buckets);
    }
    chain.previous = Block<uint32_t>(positions);
    chain.last = Block<uint32_t>(buckets); // cleared as each segment is indexed
    return chain;
}

// A chain's arrays as the index's build writes them: those per position
// less base, so that positions index them.
struct ChainArrays {
    uint32_t* last;
    uint32_t* previous;
    uint32_t* next;
    uint32_t* first;
};

// Clears the chain's `last` (chain_enter says why) and gives its arrays for
// a segment indexed from base.
ChainArrays chain_start(CopyChain& chain, size_t base, uint32_t bits)
{
    std::memset(chain.last.get(), 0xFF, (size_t(1) << bits) * sizeof(uint32_t));
    uint32_t* next = chain.next.get();
    return ChainArrays{chain.last.get(), chain.previous.get() - base,
                       next ? next - base : nullptr, chain.first.get()};
}

// Enters position q, whose prefix hashes to b, into the chain: its link to
// the newest position before it of that hash, and where FORWARD (the
// 4-byte chain, walked both ways) the link forward to it, or the oldest
// entry of a hash that starts here. `last` is cleared as a segment starts
// (chain_start), so the newest entry is CHAIN_END or a position of this
// segment and goes into the link as it is; the forward link goes to the
// newest entry's `next` or, where there is none, to `first`, chosen with no
// branch. `first` is not cleared: every bucket that has positions here gets
// it written anew. The newest entry of a hash gets no forward link: a walk
// reads the links of entries before the position it searches from, which
// is on the same chain and indexed, so every link it reads was written.
template <bool FORWARD>
inline void chain_enter(const ChainArrays& c, size_t b, size_t q)
{
    uint32_t p = c.last[b];
    c.previous[q] = p;
    if (FORWARD) {
        uint32_t* link = p != CHAIN_END ? c.next + p : c.first + b;
        *link = uint32_t(q);
    }
    c.last[b] = uint32_t(q);
}

// Positions [base, end) that have `key` bytes.
size_t keyed_end(size_t n, size_t end, size_t key)
{
    size_t stop = n >= key ? n - key + 1 : 0;
    return end < stop ? end : stop;
}

// Indexes positions [base, end) in order, all chains from one load (a
// shorter key is a longer one less its last bytes); the 8-byte chain,
// where there is one, links forwards too only for long keys, and the
// 4-byte one but for the length searches alone; the 3-byte one is left
// out where no search walks it.
template <bool KEYS8, bool FORWARD8, bool FORWARD4 = true, bool KEYS3 = true>
void chains_build(CopyIndex* f, size_t end)
{
    const uint8_t* in = f->in;
    const size_t base = f->base;
    const uint32_t bits = f->bucket_bits;
    ChainArrays c3{}, c8{};
    if (KEYS3)
        c3 = chain_start(f->prefix3, base, bits);
    const ChainArrays c4 = chain_start(f->prefix4, base, bits);
    if (KEYS8)
        c8 = chain_start(f->prefix8, base, bits);
    size_t q = base;
    if (KEYS8) {
        for (size_t end8 = keyed_end(f->n, end, 8); q < end8; ++q) {
            uint64_t v = load64(in + q);
            if (KEYS3)
                chain_enter<false>(c3, hash_key(v & 0xFFFFFFu, bits), q);
            chain_enter<FORWARD4>(c4, hash_key(v & 0xFFFFFFFFu, bits), q);
            chain_enter<FORWARD8>(c8, hash_key(v, bits), q);
        }
    }
    for (size_t end4 = keyed_end(f->n, end, 4); q < end4; ++q) {
        uint32_t v;
        std::memcpy(&v, in + q, 4);
        if (KEYS3)
            chain_enter<false>(c3, hash_key(v & 0xFFFFFFu, bits), q);
        chain_enter<FORWARD4>(c4, hash_key(v, bits), q);
    }
    if (KEYS3)
        for (size_t end3 = keyed_end(f->n, end, 3); q < end3; ++q)
            chain_enter<false>(c3, hash_prefix<3>(in + q, bits), q);
}

// Long keys go on for a segment when the copy searches of the one before
// visited more than START_LONG_KEYS chain entries per position, and stay on
// while they visit KEEP_LONG_KEYS or more. (On the sample files the 4-byte
// chain costs 0.1 to 4 visits per position; on data of two byte values 21,
// and 1.5 with long keys.)
constexpr uint64_t START_LONG_KEYS = 8;
constexpr uint64_t KEEP_LONG_KEYS = 1;

size_t positions_held(size_t n)
{
    return n < SEGMENT + HISTORY + AHEAD ? n : SEGMENT + HISTORY + AHEAD;
}

void choose_keys(CopyIndex* f)
{
    uint64_t searched = f->segment_end - f->segment_start;
    f->long_keys = f->long_keys ? f->walk_steps >= KEEP_LONG_KEYS * searched
                                : f->walk_steps > START_LONG_KEYS * searched;
    f->walk_steps = 0;
    if (f->long_keys && f->prefix8.next.get() == nullptr)
        f->prefix8 = chain_open(8, true, positions_held(f->n), size_t(1) << f->bucket_bits);
}

} // namespace

void copy_index_index(CopyIndex* f, size_t pos)
{
    choose_keys(f);
    f->base = pos > HISTORY ? pos - HISTORY : 0;
    f->segment_start = pos;
    size_t length = f->segment_length;
    f->segment_length = length < SEGMENT ? 2 * length : SEGMENT;
    f->segment_end = pos + length < f->n ? pos + length : f->n;
    size_t end = f->segment_end + AHEAD < f->n ? f->segment_end + AHEAD : f->n;
    if (f->use == CopyUse::LENGTHS_ONLY) {
        chains_build<true, false, false>(f, end); // its searches never turn long keys on
        return;
    }
    bool keys3 = f->use != CopyUse::DISTANCES;
    if (f->long_keys)
        keys3 ? chains_build<true, true>(f, end) : chains_build<true, true, true, false>(f, end);
    else if (f->use == CopyUse::LENGTHS)
        chains_build<true, false>(f, end);
    else
        keys3 ? chains_build<false, false>(f, end) : chains_build<false, false, true, false>(f, end);
    const CopyChain& long_chain = f->long_keys ? f->prefix8 : f->prefix4;
    std::memcpy(f->first_long.get(), long_chain.first.get(),
                (size_t(1) << f->bucket_bits) * sizeof(uint32_t));
}

namespace {

// Buckets per chain: enough for the distinct prefixes of a window, few
// enough that the tables stay in cache, and fewer for small inputs so that
// starting up stays cheap.
constexpr uint32_t BUCKET_BITS_MAX = 13;

uint32_t bucket_bits_for(size_t n)
{
    uint32_t bits = 8;
    while (bits < BUCKET_BITS_MAX && (size_t(1) << bits) < n)
        ++bits;
    return bits;
}

} // namespace

std::unique_ptr<CopyIndex> copy_index_open(const uint8_t* in, size_t n, CopyUse use,
                                               size_t first_segment)
{
    auto f = std::make_unique<CopyIndex>();
    f->in = in;
    f->n = n;
    f->use = use;
    f->base = 0;
    f->segment_start = 0;
    f->long_keys = false;
    f->walk_steps = 0;
    f->bucket_bits = bucket_bits_for(n);
    size_t buckets = size_t(1) << f->bucket_bits;
    size_t positions = positions_held(n);
    if (use != CopyUse::DISTANCES)
        f->prefix3 = chain_open(3, false, positions, buckets);
    bool copies = use != CopyUse::LENGTHS_ONLY;
    f->prefix4 = chain_open(4, copies, positions, buckets);
    if (use == CopyUse::LENGTHS || use == CopyUse::LENGTHS_ONLY)
        f->prefix8 = chain_open(8, false, positions, buckets);
    if (copies)
        f->first_long = Block<uint32_t>(buckets);
    f->segment_end = 0; // nothing indexed yet
    f->segment_length = first_segment < SEGMENT ? first_segment : SEGMENT;
    return f;
}

namespace {

// Where the walk goes on after candidate q matched `length` bytes (at least
// the key length k, and below the cap) when the next entry of its chain lies `period` bytes
// on. Suppose the input from q repeats with that period up to its first
// break E (in[E] != in[E - period]).
//  * If E > q + length, a later position q' with q' + length < E cannot
//    match more than `length` bytes: its byte at `length` continues the
//    period, and q's mismatch there shows that the current bytes break it.
//    The first entry worth measuring is the aligned position at or after
//    E - length; its k-byte prefix lies inside the stretch and so equals
//    q's, which puts it on the chain.
//  * If E <= q + length, an aligned position q' inside the stretch matches
//    exactly E - q' bytes, fewer than q did. The walk goes on from the last
//    aligned position whose prefix lies inside the stretch, so that entries
//    whose prefix crosses E are still measured.
// A position that is not aligned cannot share q's prefix inside the stretch
// unless the period were shorter, and then it would be the next entry.
// Returns `fallback` where there is nothing to skip; a value at or past pos
// ends the walk.
size_t skip_periodic_stretch(const uint8_t* in, size_t n, size_t q, size_t period,
                             uint32_t length, uint32_t key_length, size_t pos,
                             size_t fallback)
{
    size_t scan_end = pos + length < n ? pos + length : n;
    size_t start = q + period;
    size_t stretch_end = start + common_length(in + start, in + q, uint32_t(scan_end - start));
    size_t target;
    if (stretch_end > q + length) {
        if (period + key_length - 1 > length)
            return fallback; // the aligned target's prefix might cross E
        size_t from = stretch_end - length;
        target = q + (from - q + period - 1) / period * period;
    } else {
        if (stretch_end < q + period + key_length)
            return fallback;
        target = q + (stretch_end - key_length - q) / period * period;
    }
    return target > fallback ? target : fallback;
}

// Whether a candidate `distance` bytes back, whose byte at index `best`
// differs from the current position's (so that it matches at most `best`
// bytes), is still worth measuring, because skip_periodic_stretch might
// jump past the next entry, `period` bytes on. That jump needs a match of
// at least period + key - 1 bytes (the period's bytes and a key inside the
// stretch) and a stretch that repeats on to 2 * period + key bytes past the
// candidate, no further than the match's end ahead. Any other candidate
// would be measured only to be dropped. (Testing that the stretch repeats
// that far, before measuring, costs more than it spares.)
bool may_skip_stretch(size_t distance, size_t period, uint32_t key_length, uint32_t best)
{
    return period <= SKIP_PERIOD_MAX && period + key_length <= best + 1 &&
           2 * period + key_length <= distance + best;
}

// The oldest entry of a chain at or after `oldest`, given the chain's
// first entry not yet left behind (`forward`) and its newest entry before
// the current position (`backward`, which is at or after `oldest`). It is
// sought from both ends in step, and whichever end reaches it first
// answers: forwards is short where the bucket was searched lately,
// backwards where it was searched long ago and few of its entries are in
// the window.
size_t oldest_in_window(const uint32_t* next, const uint32_t* previous, size_t forward,
                        size_t backward, size_t oldest)
{
    for (;;) {
        if (forward >= oldest)
            return forward;
        size_t before = previous[backward];
        if (before == CHAIN_END || before < oldest)
            return backward;
        forward = next[forward];
        backward = before;
    }
}

// Walks the chain of pos's prefix from the oldest position inside the
// window; `first` is moved past the positions the window has left behind
// (positions only increase, so they are never needed again). The chain's
// key length KEY is fixed per copy, so that the walk keeps it out of
// memory.
template <uint32_t KEY>
Copy chain_longest(CopyIndex* f, const CopyChain& chain, uint32_t* first,
                    size_t pos, uint32_t window, uint32_t cap)
{
    const uint8_t* in = f->in;
    const uint8_t* here = in + pos;
    const uint32_t* next = chain.next.get() - f->base;
    size_t oldest = pos > window ? pos - window : 0;
    Copy best{0, 0};
    if (!copy_index_has_entries(f, chain, pos, oldest))
        return best;
    uint32_t b = hash_prefix<KEY>(here, f->bucket_bits);
    const uint32_t* previous = chain.previous.get() - f->base;
    size_t q = oldest_in_window(next, previous, first[b], previous[pos], oldest);
    first[b] = uint32_t(q);

    uint64_t steps = 0;
    while (q < pos) {
        ++steps;
        const uint8_t* there = in + q;
        size_t following = next[q];
        size_t period = following - q;
        if (there[best.length] == here[best.length] ||
            may_skip_stretch(pos - q, period, KEY, best.length)) {
            uint32_t length = common_length(there, here, cap);
            if (length > best.length) {
                best = Copy{length, uint32_t(pos - q)};
                if (length == cap)
                    break;
            }
            if (length >= KEY && period <= length)
                following = skip_periodic_stretch(in, f->n, q, period, length, KEY,
                                                  pos, following);
        }
        q = following;
    }
    f->walk_steps += steps;
    return best;
}

} // namespace

namespace {

// How many bytes from p, at most cap (at least 1), equal p[0].
uint32_t run_length(const uint8_t* p, uint32_t cap)
{
    return 1 + common_length(p, p + 1, cap - 1);
}

// The longest match longer than `floor` at the distances up to `window`
// (the largest distance among equal lengths), or distance 0 when none is
// longer. Every such match holds the 4 bytes that end at index floor, so
// the walk goes forwards along their chain, each entry `shift` = floor - 3
// bytes past its candidate. The window's oldest entry, with no shift, is
// what `first` keeps: later searches may shift less.
Copy chain_longer_than(CopyIndex* f, uint32_t* first, size_t pos, uint32_t window,
                       uint32_t floor, uint32_t cap)
{
    const CopyChain& chain = f->prefix4;
    const uint8_t* in = f->in;
    const uint8_t* here = in + pos;
    const size_t shift = floor - 3;
    const size_t key = pos + shift;
    size_t oldest = copy_window_start(pos, window);
    Copy best{floor, 0};
    if (!copy_index_has_entries(f, chain, key, oldest + shift))
        return best;
    const uint32_t* next = chain.next.get() - f->base;
    const uint32_t* previous = chain.previous.get() - f->base;
    uint32_t b = hash_prefix<4>(in + key, f->bucket_bits);
    size_t x = oldest_in_window(next, previous, first[b], previous[key], oldest);
    first[b] = uint32_t(x);
    while (x < oldest + shift)
        x = next[x];
    uint64_t steps = 0;
    for (; x < key; x = next[x]) {
        ++steps;
        const uint8_t* there = in + (x - shift);
        if (there[best.length] != here[best.length])
            continue;
        uint32_t length = common_length(there, here, cap);
        if (length > best.length) {
            best = Copy{length, uint32_t(key - x)};
            if (length == cap)
                break;
        }
    }
    f->walk_steps += steps;
    return best;
}

// OP_COPY_FAR's walk of the 4-byte chain where the bytes 1 to 3 at pos are
// one value: split where that run ends (copy_index.h says why that is
// exact). Kept out of line so that the common walk pays only the test.
[[gnu::noinline]] Copy far_walk_at_run(CopyIndex* f, size_t pos, uint32_t cap)
{
    uint32_t* first = f->prefix4.first.get();
    uint32_t run_end = 1 + run_length(f->in + pos + 1, cap - 1);
    if (run_end < cap) {
        Copy longer = chain_longer_than(f, first, pos, FAR_WINDOW, run_end, cap);
        if (longer.distance != 0)
            return longer;
        cap = run_end;
    }
    return chain_longest<4>(f, f->prefix4, first, pos, FAR_WINDOW, cap);
}

} // namespace

Copy copy_index_far_walk(CopyIndex* f, size_t pos, uint32_t cap)
{
    if (f->long_keys && cap >= 8) {
        Copy m = chain_longest<8>(f, f->prefix8, f->prefix8.first.get(), pos, FAR_WINDOW, cap);
        if (m.length >= 8)
            return m;
        cap = 7;
    }
    // Tested here, so that elsewhere the walk costs no more than the test.
    const uint8_t* here = f->in + pos;
    if (here[1] == here[2] && here[2] == here[3])
        return far_walk_at_run(f, pos, cap);
    return chain_longest<4>(f, f->prefix4, f->prefix4.first.get(), pos, FAR_WINDOW, cap);
}

Copy copy_index_long_walk(CopyIndex* f, size_t pos, uint32_t cap)
{
    if (f->long_keys)
        return chain_longest<8>(f, f->prefix8, f->first_long.get(), pos, LONG_WINDOW, cap);
    return chain_longest<4>(f, f->prefix4, f->first_long.get(), pos, LONG_WINDOW, cap);
}

Copy copy_index_stride8_walk(CopyIndex* f, size_t pos, uint32_t first_distance, uint32_t cap)
{
    const uint8_t* here = f->in + pos;
    const uint32_t* previous = f->prefix3.previous.get() - f->base;
    size_t oldest = pos - first_distance;
    // Distances grow along the walk, so an equal length replaces the best.
    Copy best{0, 0};
    for (size_t q = previous[pos]; q != CHAIN_END && q >= oldest; q = previous[q]) {
        uint32_t distance = uint32_t(pos - q);
        if (distance % row_of(OP_COPY_STRIDE8).stride != 0)
            continue;
        uint32_t length = common_length(f->in + q, here, cap);
        if (length >= best.length && length > 0)
            best = Copy{length, distance};
    }
    return best;
}

} // namespace velpack
