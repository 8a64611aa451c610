// Large inputs, up to the format's limit of 16,777,215 bytes, built from a
// small description, so that the fast search crosses its 64 KiB segments,
// its window behind them and the end of the input, with runs (long ones,
// and short ones of many lengths between other bytes), repeats of periods
// around 4096 and 65536, and random stretches.
//
// Checks on every input:
//  * the greedy encoder and the decoder give it back exactly, no warning;
//  * around a few segment boundaries of the fast search (chosen by the
//    description), every copy search, and the smallest-stream encoder's length-only
//    search, answers what the exhaustive one does;
//  * optionally, the whole greedy encoder with both searches on a slice a
//    little longer than one segment gives the same stream.
//
// The description: a header of 3 bytes, then steps of 6 bytes each.
//   header[0]  bit 0: pad to exactly the limit; bits 1-2: the padding kind;
//              bits 4-6: search windows to check (0-7); bits 3 and 7 both
//              set: compare whole encoders on a slice (slow: the exhaustive
//              search tries every distance at every position)
//   header[1..2]  where the slice and the first search window start (a
//              fraction of the input, in 1/65536)
//   step: kind, a, b (16 bits), c (16 bits), little-endian
#include <algorithm>
#include <cstring>

#include "codec/copy_finders.h"
#include "codec/copy_search_exhaustive.h"
#include "codec/copy_index.h"
#include "codec/stream_format.h"
#include "fuzz_support.h"

namespace {

constexpr size_t LIMIT = MAX_PLAIN_SIZE;
constexpr size_t SEGMENT = 1 << 16; // as the fast search indexes
constexpr size_t HEADER = 3;
constexpr size_t STEP = 6;

struct Step {
    uint8_t kind, a;
    uint16_t b, c;
};

Step step_at(const uint8_t* p)
{
    return Step{p[0], p[1], uint16_t(p[2] | p[3] << 8), uint16_t(p[4] | p[5] << 8)};
}

struct Random {
    uint64_t state;
    uint8_t next(unsigned alphabet)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint8_t((state >> 33) % alphabet);
    }
};

unsigned alphabet_of(unsigned selector)
{
    static const unsigned ALPHABETS[4] = {256, 16, 4, 2};
    return ALPHABETS[selector & 3];
}

// Periods and distances that matter to the search: short ones, the far
// window (4096) and the segment (65536) each side, and any up to 65536.
size_t pick_period(uint8_t a, uint16_t b)
{
    switch (a & 7) {
    case 0: return 1 + b % 16;
    case 1: return size_t(4096 + int8_t(b));
    case 2: return size_t(65536 + int8_t(b));
    case 3: return size_t(1) + b;
    case 4: return size_t(65536 + int16_t(b));
    case 5: return 4090 + b % 12;
    case 6: return 65530 + b % 12;
    default: return 8 * (1 + b % 16);
    }
}

// Appends `length` bytes that repeat what lies `distance` back (overlapping,
// so a short distance makes a periodic stretch), a period at a time.
void append_copy(Bytes& out, size_t distance, size_t length)
{
    while (length > 0) {
        size_t chunk = std::min(length, distance);
        size_t end = out.size();
        out.resize(end + chunk);
        std::memcpy(out.data() + end, out.data() + end - distance, chunk);
        length -= chunk;
    }
}

void append_random(Bytes& out, size_t length, unsigned alphabet, uint64_t seed)
{
    Random random{seed * 0x9E3779B97F4A7C15ull + 1};
    size_t end = out.size();
    out.resize(end + length);
    for (size_t i = end; i < out.size(); ++i)
        out[i] = random.next(alphabet);
}

void apply_step(Bytes& out, const Step& s, size_t index)
{
    size_t room = LIMIT - out.size();
    switch (s.kind % 7) {
    case 0: // a run of one byte
        out.insert(out.end(), std::min(room, 1 + (s.b | size_t(s.c) << 16) % (size_t(1) << 21)),
                   s.a);
        break;
    case 1: { // a random unit repeated with its period
        size_t period = std::min(room, pick_period(s.a, s.b));
        size_t length = std::min(room, period + size_t(s.c) * 64);
        append_random(out, period, alphabet_of(s.a >> 3), index);
        append_copy(out, period, length - period);
        break;
    }
    case 2: // random bytes
        append_random(out, std::min(room, 1 + (s.b | size_t(s.c & 0x1F) << 16)),
                      alphabet_of(s.c >> 14), index + (size_t(s.a) << 32));
        break;
    case 3: // a copy of what lies some distance back
        if (!out.empty())
            append_copy(out, std::min(out.size(), pick_period(s.a, s.b)),
                        std::min(room, 1 + size_t(s.c) * 64));
        break;
    case 4: { // a sequence of bytes or 16-bit words
        size_t length = std::min(room, 1 + size_t(s.c) * 16);
        for (size_t i = 0; i < length; ++i) {
            size_t k = (s.b & 0x100) ? i / 2 : i;
            uint16_t value = uint16_t((s.b & 0xFF) + k * s.a);
            out.push_back(uint8_t((s.b & 0x100) && i % 2 ? value >> 8 : value));
        }
        break;
    }
    case 5: // short runs of one byte of many lengths, between bytes of a small alphabet
        for (size_t k = 0; k <= s.c % 1024u && out.size() + 27 <= LIMIT; ++k) {
            Random random{(index << 16) + k};
            out.push_back(random.next(alphabet_of(s.b)));
            out.insert(out.end(), 1 + random.next(24), s.a);
            out.push_back(random.next(alphabet_of(s.b >> 2)));
        }
        break;
    default: // damage a few bytes, to break stretches up
        for (size_t k = 0; k < 1u + s.a % 16 && !out.empty(); ++k)
            out[((size_t(s.b) << 16 | s.c) * (k + 1)) % out.size()] ^= uint8_t((k + 1) * 37 | 1);
        break;
    }
}

void pad_to_limit(Bytes& out, unsigned kind)
{
    size_t room = LIMIT - out.size();
    if (kind == 0 || out.empty())
        out.insert(out.end(), room, 0);
    else if (kind == 1)
        append_copy(out, std::min(out.size(), SEGMENT + 1), room);
    else if (kind == 2)
        append_random(out, room, 256, out.size());
    else
        append_copy(out, std::min(out.size(), size_t(4097)), room);
}

// What a copy search found, with "nothing" (below the code's minimum) made
// one value, since the fast search may stop early there.
Copy normalised(uint8_t op, Copy m)
{
    return m.length >= row_of(op).min ? m : Copy{0, 0};
}

const uint8_t COPY_OPS[3] = {OP_COPY_FAR, OP_COPY_LONG, OP_COPY_STRIDE8};

// Every copy search of the fast index at pos against the exhaustive one.
void check_searches_at(CopyIndex* fast, const Bytes& in, size_t pos)
{
    const uint8_t* data = in.data();
    size_t n = in.size();
    bool may_match = copy_index_may_find(fast, pos);
    for (uint8_t op : COPY_OPS) {
        Copy reference = normalised(op, longest_copy(op, data, n, pos, nullptr));
        Copy found = normalised(op, longest_copy(op, data, n, pos, fast));
        FUZZ_CHECK(found.length == reference.length);
        FUZZ_CHECK(found.distance == reference.distance);
        FUZZ_CHECK(may_match || reference.length == 0);
    }
}

// The length-only search (the smallest-stream encoder's) at pos against the
// exhaustive one, from a floor that the best distance reaches, so that it
// looks up positions up to a copy's length past pos.
void check_length_search_at(CopyIndex* fast, const Bytes& in, size_t pos, unsigned which)
{
    constexpr uint32_t LONGEST = row_of(OP_COPY_LONG).cap();
    constexpr uint32_t WINDOW = row_of(OP_COPY_FAR).window;
    uint32_t cap = uint32_t(std::min<size_t>(LONGEST, in.size() - pos));
    uint32_t window = uint32_t(std::min<size_t>(pos, WINDOW));
    if (window == 0 || cap < 4)
        return;
    uint32_t longest = longest_copy_exhaustive(in.data(), pos, window, 1, cap).length;
    uint32_t floor = which == 0 ? 0 : which == 1 ? longest / 2 : (longest > 0 ? longest - 1 : 0);
    uint32_t found = copy_index_length(fast, pos, window, floor, cap);
    if (longest >= 4)
        FUZZ_CHECK(found == longest);
    else
        FUZZ_CHECK(found < 4);
}

// Checks across the end of the segment the index holds, then a jump ahead;
// the index starts a segment wherever the first position past the last one
// is asked, so each window sees the end of one and the start of the next.
// The positions right around the end are all checked, and one in seven of
// those further back whose copies can still reach past it; the length-only
// search at one position in eight.
void check_search_windows(const Bytes& in, unsigned windows, size_t first)
{
    size_t n = in.size();
    if (n == 0 || windows == 0)
        return;
    constexpr size_t BEFORE = 300; // past the longest copy, so matches cross the end
    constexpr size_t DENSE = 32;
    constexpr size_t AFTER = 32;
    // One index for both searches (the copy searches are the greedy ones),
    // and one for the length searches alone, as the smallest-stream encoder
    // opens it.
    std::unique_ptr<CopyIndex> fast = copy_index_open(in.data(), n, CopyUse::LENGTHS);
    std::unique_ptr<CopyIndex> lengths = copy_index_open(in.data(), n, CopyUse::LENGTHS_ONLY);
    size_t pos = first % n;
    check_searches_at(fast.get(), in, pos);
    for (unsigned w = 0; w < windows; ++w) {
        size_t end = fast->segment_end;
        size_t from = std::max(pos + 1, end > BEFORE ? end - BEFORE : 0);
        size_t to = std::min(n, end + AFTER);
        for (size_t p = from; p < to; ++p) {
            if (p + DENSE < end && p % 7 != 0)
                continue;
            check_searches_at(fast.get(), in, p);
            if (p % 8 == 0) {
                check_length_search_at(fast.get(), in, p, unsigned(p / 8 % 3));
                check_length_search_at(lengths.get(), in, p, unsigned(p / 8 % 3));
            }
        }
        // On to a later segment, some of them at the end of the input.
        pos = w % 2 == 0 ? to + (to * 7919) % (4 * SEGMENT) : n - 1 - (to * 31) % (2 * SEGMENT);
        if (pos >= n || pos < to)
            return;
        check_searches_at(fast.get(), in, pos);
    }
}

// The whole greedy encoder with the fast and the exhaustive search on a
// slice that crosses one segment boundary.
void check_encoders_on_slice(const Bytes& in, size_t start)
{
    constexpr size_t SLICE = SEGMENT + 600;
    if (in.empty())
        return;
    start %= in.size();
    size_t length = std::min(SLICE, in.size() - start);
    const uint8_t* slice = in.data() + start;
    FUZZ_CHECK(encode_bytes(slice, length, SEARCH_FAST) ==
               encode_bytes(slice, length, SEARCH_EXHAUSTIVE));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < HEADER)
        return 0;
    uint8_t flags = data[0];
    size_t fraction = data[1] | data[2] << 8;
    Bytes in;
    for (size_t i = HEADER; i + STEP <= size && in.size() < LIMIT; i += STEP)
        apply_step(in, step_at(data + i), i);
    if (flags & 1)
        pad_to_limit(in, (flags >> 1) & 3);
    FUZZ_CHECK(in.size() <= LIMIT);

    size_t start = in.size() * fraction >> 16;
    check_round_trip(in);
    check_search_windows(in, (flags >> 4) & 7, start);
    if ((flags & 0x88) == 0x88)
        check_encoders_on_slice(in, start);
    return 0;
}
