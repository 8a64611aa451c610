/*
 * Measures the match at each distance from the input itself, one byte at a time, keeping the
 * longest so far.
 */
#include "codec/copy_search_exhaustive.h"

namespace velpack {

Copy longest_copy_exhaustive(const uint8_t* in, size_t pos, uint32_t first_distance,
                               uint32_t stride, uint32_t max_length)
{
    Copy best{0, 0};
    // With distance at least stride, the unsigned subtraction cannot wrap below 0.
    for (uint32_t distance = first_distance; distance >= stride && distance > 0;
         distance -= stride) {
        const uint8_t* source = in + pos - distance;
        uint32_t length = 0;
        // A match may run past pos into its own bytes: in "ababab" at pos 2, distance 2 gives
        // length 4.
        while (length < max_length && in[pos + length] == source[length])
            ++length;
        if (length > best.length)
            best = Copy{length, distance};
    }
    return best;
}

} // namespace velpack
