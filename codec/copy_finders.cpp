#include "codec/copy_finders.h"

#include "codec/match_exhaustive.h"
#include "codec/match_fast.h"
#include "codec/stream_format.h"

static uint32_t cap_at(size_t n, size_t pos, uint32_t max_length)
{
    size_t remaining = n - pos;
    return remaining < max_length ? uint32_t(remaining) : max_length;
}

static uint32_t window_at(size_t pos, uint32_t window)
{
    return pos < window ? uint32_t(pos) : window;
}

// OP_COPY_FAR offers length / 2 although its code has 3 bytes; once chosen
// it stands at length / 3 like any other code.
static void find_copy_far(const uint8_t* in, size_t n, size_t pos, MatchFinder* fast,
                          Candidate& choice)
{
    uint32_t cap = cap_at(n, pos, COPY_FAR_MAX);
    if (cap < COPY_FAR_MIN || pos == 0 || !offer_wins(choice, cap / 2, cap))
        return;
    Match m = fast ? match_finder_far(fast, pos, cap)
                   : longest_match_exhaustive(in, pos, window_at(pos, COPY_FAR_WINDOW), 1, cap);
    if (m.length < COPY_FAR_MIN || !offer_wins(choice, m.length / 2, m.length))
        return;
    uint32_t d = m.distance - 1;
    choice.code[0] = OP_COPY_FAR;
    choice.code[1] = uint8_t(d);
    choice.code[2] = uint8_t((d >> 8) | ((m.length - COPY_FAR_MIN) << 4));
    choice.code_size = 3;
    choice.covered = uint16_t(m.length);
}

static void find_copy_long(const uint8_t* in, size_t n, size_t pos, MatchFinder* fast,
                           Candidate& choice)
{
    uint32_t cap = cap_at(n, pos, COPY_LONG_MAX);
    if (cap < COPY_LONG_MIN || pos == 0 || !offer_wins(choice, cap / 3, cap))
        return;
    Match m = fast ? match_finder_long(fast, pos, cap)
                   : longest_match_exhaustive(in, pos, window_at(pos, COPY_LONG_WINDOW), 1, cap);
    if (m.length < COPY_LONG_MIN || !offer_wins(choice, m.length / 3, m.length))
        return;
    choice.code[0] = OP_COPY_LONG;
    choice.code[1] = uint8_t(m.distance - 1);
    choice.code[2] = uint8_t(m.length - COPY_LONG_MIN);
    choice.code_size = 3;
    choice.covered = uint16_t(m.length);
}

// Distances 8k; all sixteen only once more than 127 bytes lie behind.
static void find_copy_stride8(const uint8_t* in, size_t n, size_t pos, MatchFinder* fast,
                              Candidate& choice)
{
    uint32_t cap = cap_at(n, pos, COPY_STRIDE8_MAX);
    uint32_t steps = pos > 127 ? COPY_STRIDE8_STEPS : uint32_t(pos / 8);
    if (cap < COPY_STRIDE8_MIN || steps == 0 || !offer_wins(choice, cap / 2, cap))
        return;
    Match m = fast ? match_finder_stride8(fast, pos, 8 * steps, cap)
                   : longest_match_exhaustive(in, pos, 8 * steps, 8, cap);
    if (m.length < COPY_STRIDE8_MIN || !offer_wins(choice, m.length / 2, m.length))
        return;
    choice.code[0] = OP_COPY_STRIDE8;
    choice.code[1] = uint8_t(((m.distance / 8 - 1) << 4) | (m.length - COPY_STRIDE8_MIN));
    choice.code_size = 2;
    choice.covered = uint16_t(m.length);
}

// Each finder first asks whether even its longest possible copy could win,
// which spares the search after a long run or sequence has been chosen.
void find_copies(const uint8_t* in, size_t n, size_t pos, MatchFinder* fast,
                 Candidate& choice)
{
    find_copy_far(in, n, pos, fast, choice);
    find_copy_long(in, n, pos, fast, choice);
    find_copy_stride8(in, n, pos, fast, choice);
}
