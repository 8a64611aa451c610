#include "codec/copy_finders.h"

#include "codec/copy_search_exhaustive.h"
#include "codec/copy_index.h"
#include "codec/stream_format.h"

namespace velpack {

namespace {

uint32_t cap_at(size_t n, size_t pos, uint32_t max_length)
{
    size_t remaining = n - pos;
    return remaining < max_length ? uint32_t(remaining) : max_length;
}

constexpr uint32_t max_length_of(uint8_t op)
{
    return row_of(op).cap();
}

constexpr uint32_t min_length_of(uint8_t op)
{
    return row_of(op).min;
}

constexpr uint32_t window_of(uint8_t op)
{
    return row_of(op).window;
}

// The code is a template parameter so that each finder's limits fold into
// its own code on the encoder's per-position path, inline by force there
// (one call fewer a search).
template <uint8_t OP>
[[gnu::always_inline]] inline Copy search(const uint8_t* in, size_t pos, uint32_t cap,
                                          CopyIndex* fast)
{
    if (OP == OP_COPY_FAR)
        return fast ? copy_index_far(fast, pos, cap)
                    : longest_copy_exhaustive(in, pos, window_at(pos, window_of(OP_COPY_FAR)), 1, cap);
    if (OP == OP_COPY_LONG)
        return fast ? copy_index_long(fast, pos, cap)
                    : longest_copy_exhaustive(in, pos, window_at(pos, window_of(OP_COPY_LONG)), 1, cap);
    return fast ? copy_index_stride8(fast, pos, stride8_first_distance(pos), cap)
                : longest_copy_exhaustive(in, pos, stride8_first_distance(pos), row_of(OP_COPY_STRIDE8).stride, cap);
}

// Whether there is anything to search at pos: a long enough rest of the
// input and at least one distance to try.
template <uint8_t OP>
bool searchable(size_t pos, uint32_t cap)
{
    uint32_t first = OP == OP_COPY_STRIDE8 ? stride8_first_distance(pos) : uint32_t(pos != 0);
    return cap >= min_length_of(OP) && first != 0;
}

template <uint8_t OP>
Copy longest(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast)
{
    uint32_t cap = cap_at(n, pos, max_length_of(OP));
    return searchable<OP>(pos, cap) ? search<OP>(in, pos, cap, fast) : Copy{0, 0};
}

} // namespace

Copy longest_copy(uint8_t op, const uint8_t* in, size_t n, size_t pos, CopyIndex* fast)
{
    if (op == OP_COPY_FAR)
        return longest<OP_COPY_FAR>(in, n, pos, fast);
    if (op == OP_COPY_LONG)
        return longest<OP_COPY_LONG>(in, n, pos, fast);
    return longest<OP_COPY_STRIDE8>(in, n, pos, fast);
}

namespace {

// The first of OP_COPY_STRIDE8's distances at pos, from the largest, whose
// match reaches `length` bytes: at most sixteen tries, fewer than the
// entries of the 3-byte chain over the same 128 bytes.
Copy stride8_reaching(const uint8_t* in, size_t pos, uint32_t length)
{
    constexpr uint32_t stride = row_of(OP_COPY_STRIDE8).stride;
    for (uint32_t d = stride8_first_distance(pos); d >= stride; d -= stride)
        if (common_length(in + pos - d, in + pos, length) == length)
            return Copy{length, d};
    return Copy{0, 0};
}

} // namespace

Copy farthest_copy_reaching(uint8_t op, const uint8_t* in, size_t pos, uint32_t length,
                            CopyIndex* fast)
{
    if (op == OP_COPY_FAR)
        return search<OP_COPY_FAR>(in, pos, length, fast);
    if (op == OP_COPY_LONG)
        return search<OP_COPY_LONG>(in, pos, length, fast);
    return stride8_reaching(in, pos, length);
}

uint32_t copy_cap(uint8_t op, size_t n, size_t pos)
{
    return cap_at(n, pos, max_length_of(op));
}

void write_copy_code(uint8_t op, uint32_t distance, uint32_t length, Candidate& out)
{
    out.code[0] = op;
    if (op == OP_COPY_FAR) {
        uint32_t d = distance - 1;
        out.code[1] = uint8_t(d);
        out.code[2] = uint8_t((d >> 8) | ((length - min_length_of(OP_COPY_FAR)) << 4));
        out.code_size = uint16_t(row_of(OP_COPY_FAR).size);
    } else if (op == OP_COPY_LONG) {
        out.code[1] = uint8_t(distance - 1);
        out.code[2] = uint8_t(length - min_length_of(OP_COPY_LONG));
        out.code_size = uint16_t(row_of(OP_COPY_LONG).size);
    } else {
        out.code[1] = uint8_t(((distance / row_of(OP_COPY_STRIDE8).stride - 1) << 4) |
                              (length - min_length_of(OP_COPY_STRIDE8)));
        out.code_size = uint16_t(row_of(OP_COPY_STRIDE8).size);
    }
    out.covered = uint16_t(length);
}

namespace {

// OP_COPY_FAR offers length / 2 although its code has 3 bytes; once chosen
// it stands at length / 3 like any other code. Each finder first asks
// whether even its longest possible copy could win, which spares the search
// after a long run or sequence has been chosen. Returns false only when it
// searched and found no copy reaching its cap, so that no distance it tried
// matches that many bytes.
template <uint8_t OP, unsigned DIVISOR>
bool find_copy(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast,
               Candidate& choice)
{
    uint32_t cap = cap_at(n, pos, max_length_of(OP));
    if (!searchable<OP>(pos, cap) || !offer_wins(choice, cap / DIVISOR, cap))
        return true;
    Copy m = search<OP>(in, pos, cap, fast);
    if (m.length >= min_length_of(OP) && offer_wins(choice, m.length / DIVISOR, m.length))
        write_copy_code(OP, m.distance, m.length, choice);
    return m.length == cap;
}

} // namespace

// OP_COPY_LONG's distances are among OP_COPY_FAR's, and its shortest copy
// is one byte longer than OP_COPY_FAR's cap: when OP_COPY_FAR searched and
// stopped short of its cap, no distance matches enough for OP_COPY_LONG.
// (Where fewer bytes remain than OP_COPY_FAR's cap, OP_COPY_LONG has no
// room.) The exhaustive search asks both anyway, as the reference.
static_assert(row_of(OP_COPY_LONG).min == row_of(OP_COPY_FAR).cap() + 1 &&
                  row_of(OP_COPY_LONG).window <= row_of(OP_COPY_FAR).window,
              "a short far copy rules out a long one");

void find_copies_at(const uint8_t* in, size_t n, size_t pos, CopyIndex* fast, Candidate& choice)
{
    bool far_reached_cap = find_copy<OP_COPY_FAR, 2>(in, n, pos, fast, choice);
    if (far_reached_cap || !fast)
        find_copy<OP_COPY_LONG, 3>(in, n, pos, fast, choice);
    find_copy<OP_COPY_STRIDE8, 2>(in, n, pos, fast, choice);
}

} // namespace velpack
