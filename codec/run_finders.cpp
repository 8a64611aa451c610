#include "codec/run_finders.h"

#include <cstring>

#include "codec/copy_search.h"
#include "codec/stream_format.h"

namespace velpack {

void write_run_code(uint8_t op, const uint8_t* in, size_t pos, unsigned count, Candidate& out)
{
    const uint8_t* p = in + pos;
    const CodeRow& limits = row_of(op);
    uint8_t* code = out.code;
    *code++ = op;
    switch (op) {
    case OP_NIBBLE_RUN:
        *code++ = uint8_t((p[0] << 4) | (count - 3));
        break;
    case OP_NIBBLE_PAIR_RUN:
        *code++ = uint8_t(count - 2);
        *code++ = uint8_t((p[1] << 4) | p[0]);
        break;
    case OP_FIX1_INTERLEAVE:
    case OP_FIX2_INTERLEAVE:
    case OP_FIX3_INTERLEAVE: {
        // The fixed bytes once, then the free byte of every group in order.
        unsigned fixed = limits.group - 1u;
        *code++ = uint8_t(count - limits.min);
        for (unsigned i = 0; i < fixed; ++i)
            *code++ = p[i];
        for (unsigned g = 0; g < count; ++g)
            *code++ = p[g * limits.group + fixed];
        break;
    }
    case OP_BYTE_STEP:
        *code++ = uint8_t(count - limits.min);
        *code++ = p[0];
        *code++ = uint8_t(p[1] - p[0]);
        break;
    case OP_WORD_STEP:
        *code++ = uint8_t(count - limits.min);
        *code++ = p[0];
        *code++ = p[1];
        *code++ = uint8_t(p[2] - p[0]);
        break;
    default: // runs of a byte, pair or triple, and the byte slopes: count, pattern
        *code++ = uint8_t(count - limits.min);
        for (unsigned i = 0; i < limits.group; ++i)
            *code++ = p[i];
        break;
    }
    out.code_size = uint16_t(code - out.code);
    out.covered = uint16_t(count * limits.group);
}

namespace {

// Repetitions of the group at pos, as the counting rule above defines them.
unsigned count_groups(const uint8_t* in, size_t n, size_t pos, unsigned group,
                      unsigned tested, unsigned cap)
{
    if (tested == group) {
        // Where every byte is tested, the groups that repeat are the whole
        // groups among the bytes that each equal the one a group before,
        // which are compared 8 at a time.
        size_t room = n - pos >= group ? n - pos - group : 0;
        size_t most = size_t(cap - 1) * group;
        uint32_t alike = common_length(in + pos + group, in + pos, uint32_t(room < most ? room : most));
        return 1 + alike / group;
    }
    unsigned count = 1;
    for (size_t p = pos; count < cap && group_repeats(in, n, p, group, tested); p += group)
        ++count;
    return count;
}

// Bytes that each equal the previous one plus `step`, modulo 256.
unsigned count_byte_steps(const uint8_t* in, size_t n, size_t pos, uint8_t step,
                          unsigned cap)
{
    unsigned count = 1;
    for (size_t p = pos; count < cap && byte_step_continues(in, n, p, step); ++p)
        ++count;
    return count;
}

// Words that each equal the previous one plus `step`, modulo 65536.
unsigned count_word_steps(const uint8_t* in, size_t n, size_t pos, uint16_t step,
                          unsigned cap)
{
    unsigned count = 1;
    for (size_t p = pos; count < cap && word_step_continues(in, n, p, step); p += 2)
        ++count;
    return count;
}

// Offers the code `op` with `count` repetitions when the count reaches the
// code's minimum and the offer wins; every score here is covered / size.
template <uint8_t OP>
void offer_run(const uint8_t* in, size_t pos, unsigned count, Candidate& choice)
{
    constexpr const CodeRow& limits = row_of(OP);
    if (count > limits.cap())
        count = limits.cap();
    if (count < limits.min)
        return;
    unsigned covered = count * limits.group;
    if (offer_wins(choice, covered / limits.code_size(count), covered))
        write_run_code(OP, in, pos, count, choice);
}

} // namespace

void find_run_patterns_at(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    if (n - pos >= 9) {
        uint64_t v;
        std::memcpy(&v, in + pos, 8);
        if (!any_run_reaches_minimum(v))
            return;
    }
    find_run_patterns_reaching(in, n, pos, choice);
}

void find_run_patterns_reaching(const uint8_t* in, size_t n, size_t pos, Candidate& choice)
{
    // Each finder first checks the bytes that its minimum count needs (of
    // the nibble run, 3 bytes of 0x0 to 0xF; of the byte run, 4 bytes), so
    // that where none can offer all twelve give up after a compare or two.
    const uint8_t* p = in + pos;
    size_t remaining = n - pos;
    if (remaining >= 3 && p[1] == p[0] && p[2] == p[0] &&
        (p[0] <= 0x0F || (remaining >= 4 && p[3] == p[0]))) {
        // The nibble and byte runs count the same bytes: counted once, to
        // the larger cap (the nibble run stops at 18 inside a longer run).
        unsigned run = count_groups(in, n, pos, 1, 1, row_of(OP_BYTE_RUN).cap());
        if (p[0] <= 0x0F)
            offer_run<OP_NIBBLE_RUN>(in, pos, run, choice);
        offer_run<OP_BYTE_RUN>(in, pos, run, choice);
    }
    if (remaining >= 4 && p[2] == p[0] && p[3] == p[1]) {
        // So do the nibble-pair and pair runs.
        unsigned pairs = count_groups(in, n, pos, 2, 2, row_of(OP_PAIR_RUN).cap());
        if (p[0] <= 0x0F && p[1] <= 0x0F)
            offer_run<OP_NIBBLE_PAIR_RUN>(in, pos, pairs, choice);
        offer_run<OP_PAIR_RUN>(in, pos, pairs, choice);
    }
    if (remaining >= 6 && p[3] == p[0] && p[4] == p[1] && p[5] == p[2])
        offer_run<OP_TRIPLE_RUN>(in, pos, count_groups(in, n, pos, 3, 3, row_of(OP_TRIPLE_RUN).cap()), choice);
    if (remaining >= 8 && p[2] == p[0] && p[4] == p[0] && p[6] == p[0])
        offer_run<OP_FIX1_INTERLEAVE>(in, pos, count_groups(in, n, pos, 2, 1, row_of(OP_FIX1_INTERLEAVE).cap()), choice);
    if (remaining >= 9 && p[3] == p[0] && p[4] == p[1] && p[6] == p[0] && p[7] == p[1])
        offer_run<OP_FIX2_INTERLEAVE>(in, pos, count_groups(in, n, pos, 3, 2, row_of(OP_FIX2_INTERLEAVE).cap()), choice);
    if (remaining >= 8 && p[4] == p[0] && p[5] == p[1] && p[6] == p[2])
        offer_run<OP_FIX3_INTERLEAVE>(in, pos, count_groups(in, n, pos, 4, 3, row_of(OP_FIX3_INTERLEAVE).cap()), choice);
    if (remaining >= 4 && p[1] == uint8_t(p[0] + 1) && p[2] == uint8_t(p[0] + 2) &&
        p[3] == uint8_t(p[0] + 3))
        offer_run<OP_BYTE_UP>(in, pos, count_byte_steps(in, n, pos, 1, row_of(OP_BYTE_UP).cap()), choice);
    if (remaining >= 4 && p[1] == uint8_t(p[0] - 1) && p[2] == uint8_t(p[0] - 2) &&
        p[3] == uint8_t(p[0] - 3))
        offer_run<OP_BYTE_DOWN>(in, pos, count_byte_steps(in, n, pos, 0xFF, row_of(OP_BYTE_DOWN).cap()), choice);
    if (remaining >= 5 && uint8_t(p[2] - p[1]) == uint8_t(p[1] - p[0]) &&
        uint8_t(p[3] - p[2]) == uint8_t(p[1] - p[0]) && uint8_t(p[4] - p[3]) == uint8_t(p[1] - p[0]))
        offer_run<OP_BYTE_STEP>(in, pos, count_byte_steps(in, n, pos, uint8_t(p[1] - p[0]), row_of(OP_BYTE_STEP).cap()),
                  choice);
    if (remaining >= 6 && word_step_continues(in, n, pos, word_step_at(in, pos)) &&
        word_step_continues(in, n, pos + 2, word_step_at(in, pos)))
        offer_run<OP_WORD_STEP>(in, pos, count_word_steps(in, n, pos, word_step_at(in, pos), row_of(OP_WORD_STEP).cap()),
                  choice);
}

} // namespace velpack
