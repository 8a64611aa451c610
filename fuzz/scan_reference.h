// The scan as its documentation says it, one candidate at a time through the
// public functions: every aligned offset holding the marker walked and
// checked on its own, then the overlaps settled (the greedy stream, else the
// longest, else the earliest). It costs the square of the image's length:
// for small images, to hold the real scan to.
#pragma once

#include <algorithm>
#include <vector>

#include "codec/velpack.h"

inline std::vector<velpack::FoundStream> reference_scan(const uint8_t* image, size_t length,
                                                        size_t align, size_t min_size)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    std::vector<velpack::FoundStream> clean;
    for (size_t at = 0; at < length; at = length - at > align ? at + align : length) {
        if (image[at] != velpack::MARKER)
            continue;
        velpack::GreedyCheck check = velpack::check_greedy(image + at, length - at, embedded);
        if (check.warnings != 0 || check.plain_size < min_size)
            continue;
        velpack::FoundStream f;
        f.offset = at;
        f.stream_size = check.stream_size;
        f.plain_size = check.plain_size;
        f.greedy = check && check.greedy; // content over the limit: not greedy
        velpack::CodeWalk walk(image + at, length - at, embedded);
        for (velpack::Code c; walk.next(c);)
            ++f.codes;
        clean.push_back(f);
    }
    std::stable_sort(clean.begin(), clean.end(),
                     [](const velpack::FoundStream& a, const velpack::FoundStream& b) {
                         return a.greedy != b.greedy ? a.greedy : a.stream_size > b.stream_size;
                     });
    std::vector<velpack::FoundStream> kept;
    for (const velpack::FoundStream& f : clean)
        if (std::none_of(kept.begin(), kept.end(), [&](const velpack::FoundStream& k) {
                return k.offset < f.offset + f.stream_size && f.offset < k.offset + k.stream_size;
            }))
            kept.push_back(f);
    std::sort(kept.begin(), kept.end(), [](const velpack::FoundStream& a, const velpack::FoundStream& b) {
        return a.offset < b.offset;
    });
    return kept;
}

inline bool same_streams(const std::vector<velpack::FoundStream>& a,
                         const std::vector<velpack::FoundStream>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const velpack::FoundStream& x, const velpack::FoundStream& y) {
                          return x.offset == y.offset && x.stream_size == y.stream_size &&
                                 x.plain_size == y.plain_size && x.codes == y.codes &&
                                 x.greedy == y.greedy;
                      });
}
