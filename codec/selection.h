// The selection rule that the greedy encoder applies to the finders' offers:
// the current choice at one position, and when an offer replaces it. The
// encoder loop and every finder include this; none includes another.
#pragma once

#include <cstdint>

#include "codec/stream_format.h"

namespace velpack {

// The current choice at one position; covered 0 means none yet.
struct Candidate {
    uint8_t code[CODE_SIZE_MAX];
    uint16_t code_size;
    uint16_t covered;
};

// An offer replaces the choice when its own score beats the standing score
// (covered / code_size of the choice), or ties it while covering more. An
// offer that ties on both leaves the earlier choice.
inline bool offer_wins(const Candidate& choice, unsigned score, unsigned covered)
{
    if (choice.covered == 0)
        return true; // every offer scores at least 1; this spares a division
    unsigned standing = choice.covered / choice.code_size;
    return score > standing || (score == standing && covered > choice.covered);
}

} // namespace velpack
