#include "codec/run_finders.h"

#include "codec/stream_format.h"

// Counting rule shared by every finder: the group at pos is repetition 1 and
// is not tested; each later group counts only while it lies wholly inside
// the input and its tested bytes pass; counting stops at the first failure
// or at the cap.

// Groups of `group` bytes at stride `group` whose first `tested` bytes equal
// those at pos (the rest of each group is free).
static unsigned count_groups(const uint8_t* in, size_t n, size_t pos, unsigned group,
                             unsigned tested, unsigned cap)
{
    const uint8_t* first = in + pos;
    unsigned count = 1;
    for (size_t p = pos + group; count < cap && p + group <= n; p += group) {
        unsigned i = 0;
        while (i < tested && in[p + i] == first[i])
            ++i;
        if (i < tested)
            break;
        ++count;
    }
    return count;
}

// Bytes that each equal the previous one plus `step`, modulo 256.
static unsigned count_byte_steps(const uint8_t* in, size_t n, size_t pos, uint8_t step,
                                 unsigned cap)
{
    unsigned count = 1;
    for (size_t p = pos + 1; count < cap && p < n && in[p] == uint8_t(in[p - 1] + step); ++p)
        ++count;
    return count;
}

// Little-endian words that each equal the previous one plus `step`, modulo 65536.
static unsigned count_word_steps(const uint8_t* in, size_t n, size_t pos, uint16_t step,
                                 unsigned cap)
{
    unsigned count = 1;
    uint16_t previous = uint16_t(in[pos] | (in[pos + 1] << 8));
    for (size_t p = pos + 2; count < cap && p + 2 <= n; p += 2) {
        uint16_t word = uint16_t(in[p] | (in[p + 1] << 8));
        if (word != uint16_t(previous + step))
            break;
        previous = word;
        ++count;
    }
    return count;
}

// Offers a code of `size` bytes covering `covered` input bytes with the
// score covered / size; writes the leading code bytes when it wins.
static bool offer(Candidate& choice, unsigned covered, unsigned size)
{
    if (!offer_wins(choice, covered / size, covered))
        return false;
    choice.code_size = uint16_t(size);
    choice.covered = uint16_t(covered);
    return true;
}

static void find_nibble_run(const uint8_t* in, size_t pos, unsigned run, Candidate& choice)
{
    uint8_t b0 = in[pos];
    unsigned count = run < 18 ? run : 18;
    if (b0 > 0x0F || count < 3 || !offer(choice, count, 2))
        return;
    choice.code[0] = OP_NIBBLE_RUN;
    choice.code[1] = uint8_t((b0 << 4) | (count - 3));
}

static void find_byte_run(const uint8_t* in, size_t pos, unsigned run, Candidate& choice)
{
    if (run < 4 || !offer(choice, run, 3))
        return;
    choice.code[0] = OP_BYTE_RUN;
    choice.code[1] = uint8_t(run - 4);
    choice.code[2] = in[pos];
}

static void find_nibble_pair_run(const uint8_t* in, size_t pos, unsigned pairs,
                                 Candidate& choice)
{
    // Two or more pairs mean that b1 exists.
    if (pairs < 2 || in[pos] > 0x0F || in[pos + 1] > 0x0F || !offer(choice, 2 * pairs, 3))
        return;
    choice.code[0] = OP_NIBBLE_PAIR_RUN;
    choice.code[1] = uint8_t(pairs - 2);
    choice.code[2] = uint8_t((in[pos + 1] << 4) | in[pos]);
}

static void find_pair_run(const uint8_t* in, size_t pos, unsigned pairs, Candidate& choice)
{
    if (pairs < 2 || !offer(choice, 2 * pairs, 4))
        return;
    choice.code[0] = OP_PAIR_RUN;
    choice.code[1] = uint8_t(pairs - 2);
    choice.code[2] = in[pos];
    choice.code[3] = in[pos + 1];
}

static void find_triple_run(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    unsigned count = count_groups(in, n, pos, 3, 3, 257);
    if (count < 2 || !offer(choice, 3 * count, 5))
        return;
    choice.code[0] = OP_TRIPLE_RUN;
    choice.code[1] = uint8_t(count - 2);
    choice.code[2] = in[pos];
    choice.code[3] = in[pos + 1];
    choice.code[4] = in[pos + 2];
}

// OP_FIX1..3_INTERLEAVE: groups of `fixed` equal bytes and one free byte;
// the free bytes follow the fixed ones in the code.
static void find_interleave(const uint8_t* in, size_t n, size_t pos, uint8_t op, unsigned fixed,
                            unsigned cap, unsigned min, Candidate& choice)
{
    unsigned group = fixed + 1;
    unsigned count = count_groups(in, n, pos, group, fixed, cap);
    if (count < min || !offer(choice, group * count, count + fixed + 2))
        return;
    uint8_t* code = choice.code;
    *code++ = op;
    *code++ = uint8_t(count - min);
    for (unsigned i = 0; i < fixed; ++i)
        *code++ = in[pos + i];
    for (unsigned g = 0; g < count; ++g)
        *code++ = in[pos + g * group + fixed];
}

// OP_BYTE_UP, OP_BYTE_DOWN: runs of +1 or -1 steps.
static void find_byte_slope(const uint8_t* in, size_t n, size_t pos, uint8_t op, uint8_t step,
                            Candidate& choice)
{
    unsigned count = count_byte_steps(in, n, pos, step, 259);
    if (count < 4 || !offer(choice, count, 3))
        return;
    choice.code[0] = op;
    choice.code[1] = uint8_t(count - 4);
    choice.code[2] = in[pos];
}

static void find_byte_step(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    if (pos + 1 >= n)
        return;
    uint8_t step = uint8_t(in[pos + 1] - in[pos]);
    unsigned count = count_byte_steps(in, n, pos, step, 260);
    if (count < 5 || !offer(choice, count, 4))
        return;
    choice.code[0] = OP_BYTE_STEP;
    choice.code[1] = uint8_t(count - 5);
    choice.code[2] = in[pos];
    choice.code[3] = step;
}

static void find_word_step(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    if (pos + 2 >= n)
        return;
    uint8_t step = uint8_t(in[pos + 2] - in[pos]);
    unsigned count = count_word_steps(in, n, pos, uint16_t(int16_t(int8_t(step))), 258);
    if (count < 3 || !offer(choice, 2 * count, 5))
        return;
    choice.code[0] = OP_WORD_STEP;
    choice.code[1] = uint8_t(count - 3);
    choice.code[2] = in[pos];
    choice.code[3] = in[pos + 1];
    choice.code[4] = step;
}

void find_run_patterns(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    // Each finder first checks the few bytes that its minimum count needs,
    // so that at most positions all twelve give up after a compare or two.
    const uint8_t* p = in + pos;
    size_t remaining = n - pos;
    if (remaining >= 3 && p[1] == p[0] && p[2] == p[0]) {
        // The nibble and byte runs count the same bytes: counted once.
        unsigned run = count_groups(in, n, pos, 1, 1, 259);
        find_nibble_run(in, pos, run, choice);
        find_byte_run(in, pos, run, choice);
    }
    if (remaining >= 4 && p[2] == p[0] && p[3] == p[1]) {
        // So do the nibble-pair and pair runs.
        unsigned pairs = count_groups(in, n, pos, 2, 2, 257);
        find_nibble_pair_run(in, pos, pairs, choice);
        find_pair_run(in, pos, pairs, choice);
    }
    if (remaining >= 6 && p[3] == p[0] && p[4] == p[1] && p[5] == p[2])
        find_triple_run(in, n, pos, choice);
    if (remaining >= 8 && p[2] == p[0] && p[4] == p[0] && p[6] == p[0])
        find_interleave(in, n, pos, OP_FIX1_INTERLEAVE, 1, 259, 4, choice);
    if (remaining >= 9 && p[3] == p[0] && p[4] == p[1] && p[6] == p[0] && p[7] == p[1])
        find_interleave(in, n, pos, OP_FIX2_INTERLEAVE, 2, 258, 3, choice);
    if (remaining >= 8 && p[4] == p[0] && p[5] == p[1] && p[6] == p[2])
        find_interleave(in, n, pos, OP_FIX3_INTERLEAVE, 3, 257, 2, choice);
    if (remaining >= 4 && p[1] == uint8_t(p[0] + 1) && p[2] == uint8_t(p[0] + 2))
        find_byte_slope(in, n, pos, OP_BYTE_UP, 1, choice);
    if (remaining >= 4 && p[1] == uint8_t(p[0] - 1) && p[2] == uint8_t(p[0] - 2))
        find_byte_slope(in, n, pos, OP_BYTE_DOWN, 0xFF, choice);
    if (remaining >= 5 && uint8_t(p[2] - p[1]) == uint8_t(p[1] - p[0]) &&
        uint8_t(p[3] - p[2]) == uint8_t(p[1] - p[0]))
        find_byte_step(in, n, pos, choice);
    if (remaining >= 6 && uint8_t(p[4] - p[2]) == uint8_t(p[2] - p[0]))
        find_word_step(in, n, pos, choice);
}
