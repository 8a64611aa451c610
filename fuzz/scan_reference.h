// The scan as its documentation says it, one candidate at a time through the
// public functions: every aligned offset holding the marker walked and
// checked on its own (greedy; else the smallest encoder's, tried where no
// two literal runs in a row could be one, by offset while the candidates to
// reach its end code have taken at most 256 plain bytes per image byte from
// the first of them to the end code), then the overlaps settled (the likeliest, then the greedy stream,
// else the longest, else the earliest). It costs the square of the image's
// length: for small images, to hold the real scan to.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "codec/velpack.h"

// Whether two literal runs in a row could be one.
inline bool reference_mergeable_literals(const uint8_t* stream, size_t length)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::CodeWalk walk(stream, length, embedded);
    velpack::Code before;
    for (velpack::Code c; walk.next(c); before = c)
        if (c.kind == velpack::Kind::literal && before.kind == velpack::Kind::literal &&
            before.count + c.count <= 240) // the longest literal run
            return true;
    return false;
}

// Exactly what the smallest-stream encoder makes of the content (never
// larger than the greedy stream, which is quicker to make).
inline bool reference_smallest(const uint8_t* stream, size_t length)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::Decoded content = velpack::decode(stream, length, embedded);
    if (!content || content.bytes.size() > velpack::MAX_PLAIN_SIZE ||
        velpack::encode(content.data(), content.bytes.size()).size() < length)
        return false;
    velpack::Result smallest = velpack::encode_smallest(content.data(), content.bytes.size());
    return smallest.size() == content.stream_size &&
           std::memcmp(smallest.data(), stream, smallest.size()) == 0;
}

inline std::vector<velpack::FoundStream> reference_scan(const uint8_t* image, size_t length,
                                                        size_t align, size_t min_size)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    std::vector<velpack::FoundStream> clean;
    std::map<size_t, std::pair<size_t, size_t>> tries; // by end: first offset, plain bytes tried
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
        bool tried = false;
        if (!reference_mergeable_literals(image + at, f.stream_size)) {
            auto& chain = tries.emplace(at + f.stream_size, std::make_pair(at, size_t(0))).first->second;
            tried = chain.second + f.plain_size <= 256 * (at + f.stream_size - chain.first);
            chain.second += tried ? f.plain_size : 0;
        }
        f.smallest = !f.greedy && tried && reference_smallest(image + at, f.stream_size);
        f.verdict = !f.greedy && !f.smallest ? velpack::Verdict::unlikely
                    : f.stream_size >= velpack::LIKELY_STREAM_SIZE ? velpack::Verdict::likely
                                                                  : velpack::Verdict::weak;
        clean.push_back(f);
    }
    std::stable_sort(clean.begin(), clean.end(),
                     [](const velpack::FoundStream& a, const velpack::FoundStream& b) {
                         if (a.verdict != b.verdict)
                             return a.verdict < b.verdict;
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
                                 x.greedy == y.greedy && x.smallest == y.smallest &&
                                 x.verdict == y.verdict;
                      });
}
