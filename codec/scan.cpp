// Finding streams inside a larger block.
//
// The candidates are tried in order of offset, and one that lies inside a
// greedy stream already found is not tried at all: every code boundary
// inside a stream leads, code by code, to the same end code, so trying each
// of them would cost the square of the stream's length. Each candidate's
// judgement depends on its offset alone, so threads judge separate stretches
// of the image, each skipping inside the greedy streams it finds itself; a
// last pass in order then does exactly what one thread would have done,
// judging on the spot the few candidates a thread skipped that the whole
// image's order does not.
#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <system_error>
#include <thread>

#include "codec/greedy_check.h"
#include "codec/stream_format.h"
#include "codec/velpack.h"

namespace velpack {

namespace {

// A candidate as one stretch of the image judged it.
struct Stretch {
    size_t begin = 0, end = 0;          // offsets of the candidates it tried
    std::vector<FoundStream> clean;     // candidates that decode cleanly, by offset
    std::vector<size_t> greedy_ends;    // where each greedy one among them ends
};

// The stream at `at` when it decodes cleanly to at least `min_size` plain
// bytes (stream_size 0 otherwise), and whether it is greedy.
FoundStream judge(const uint8_t* image, size_t length, size_t at, size_t min_size)
{
    DecodeOptions embedded;
    embedded.embedded = true;
    StreamShape shape = walk_stream(image + at, length - at, embedded);
    FoundStream found;
    if (shape.warnings != 0 || shape.plain_size < min_size)
        return found;
    found.offset = at;
    found.stream_size = shape.stream_size;
    found.plain_size = shape.plain_size;
    found.codes = shape.codes;
    GreedyCheck check = finish_greedy_check(image + at, shape, embedded);
    // Content over the format's limit cannot be greedy; any other failure
    // is memory.
    if (!check && check.error != Error::input_too_large)
        throw std::bad_alloc();
    found.greedy = check.greedy;
    return found;
}

// The next candidate at or after `at`: an aligned offset holding the marker.
size_t next_candidate(const uint8_t* image, size_t end, size_t at, size_t align)
{
    while (at < end && image[at] != COMPRESSED_MARK)
        at += align;
    return at;
}

size_t align_up(size_t at, size_t align)
{
    return (at + align - 1) / align * align;
}

// One thread's work: the candidates in [s.begin, s.end), skipping inside the
// greedy streams it finds.
void judge_stretch(const uint8_t* image, size_t length, const ScanOptions& o, Stretch& s)
{
    size_t cover = 0;
    for (size_t at = next_candidate(image, s.end, s.begin, o.align); at < s.end;
         at = next_candidate(image, s.end, at + o.align, o.align)) {
        if (at < cover)
            continue;
        FoundStream f = judge(image, length, at, o.min_size);
        if (f.stream_size == 0)
            continue;
        s.clean.push_back(f);
        if (f.greedy) {
            cover = f.offset + f.stream_size;
            s.greedy_ends.push_back(cover);
        }
    }
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads. An
// exception on any thread (out of memory) is carried to the caller.
template <typename Work>
void share(size_t count, unsigned threads, Work work)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        try {
            for (size_t i; !failed && (i = next++) < count;)
                work(i);
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads && t < count; ++t)
            pool.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer threads than asked for only make it slower.
    }
    worker();
    for (std::thread& t : pool)
        t.join();
    if (failed)
        throw std::bad_alloc();
}

// The candidates in order, as one thread would take them, with the
// stretches' judgements; appends the clean ones to `clean`.
size_t replay_in_order(const uint8_t* image, size_t length, const ScanOptions& o,
                       const std::vector<Stretch>& stretches, std::vector<FoundStream>& clean)
{
    size_t cover = 0, candidates = 0;
    for (const Stretch& s : stretches) {
        auto judged = s.clean.begin();
        // Where the stretch itself skipped: inside its own greedy streams.
        size_t local_cover = 0;
        auto greedy_end = s.greedy_ends.begin();
        for (size_t at = next_candidate(image, s.end, s.begin, o.align); at < s.end;
             at = next_candidate(image, s.end, at + o.align, o.align)) {
            bool judged_here = at >= local_cover;
            FoundStream f;
            if (judged_here) {
                if (judged != s.clean.end() && judged->offset == at) {
                    f = *judged++;
                    if (f.greedy)
                        local_cover = *greedy_end++;
                }
            }
            if (at < cover)
                continue;
            ++candidates;
            if (!judged_here)
                f = judge(image, length, at, o.min_size);
            if (f.stream_size == 0)
                continue;
            clean.push_back(f);
            if (f.greedy)
                cover = f.offset + f.stream_size;
        }
    }
    return candidates;
}

// Of overlapping streams keeps the one the greedy encoder makes, then the
// longest, then the earliest: a run of random bytes that decodes cleanly
// may reach into a real stream and end at its end code, and must not hide it.
std::vector<FoundStream> without_overlaps(std::vector<FoundStream> found)
{
    std::stable_sort(found.begin(), found.end(), [](const FoundStream& a, const FoundStream& b) {
        if (a.greedy != b.greedy)
            return a.greedy;
        return a.stream_size > b.stream_size;
    });
    std::map<size_t, FoundStream> kept; // by offset
    for (const FoundStream& f : found) {
        auto after = kept.lower_bound(f.offset);
        bool overlaps = (after != kept.end() && after->first < f.offset + f.stream_size) ||
                        (after != kept.begin() &&
                         std::prev(after)->first + std::prev(after)->second.stream_size > f.offset);
        if (!overlaps)
            kept.emplace_hint(after, f.offset, f);
    }
    std::vector<FoundStream> by_offset;
    for (const auto& entry : kept)
        by_offset.push_back(entry.second);
    return by_offset;
}

} // namespace

ScanResult scan(const uint8_t* image, size_t length, ScanOptions options)
{
    ScanResult result;
    options.align = options.align == 0 ? 1 : options.align;
    unsigned threads = options.threads == 0 ? 1 : options.threads;
    try {
        // Several stretches a thread, so that one slow stretch does not
        // hold the rest up.
        size_t pieces = threads == 1 ? 1 : size_t(threads) * 8;
        size_t step = align_up(std::max<size_t>(length / pieces, 1 << 20), options.align);
        std::vector<Stretch> stretches;
        for (size_t begin = 0; begin < length; begin += step) {
            Stretch s;
            s.begin = begin;
            s.end = std::min(length, begin + step);
            stretches.push_back(s);
        }
        share(stretches.size(), threads,
              [&](size_t i) { judge_stretch(image, length, options, stretches[i]); });
        std::vector<FoundStream> clean;
        result.candidates = replay_in_order(image, length, options, stretches, clean);
        result.streams = without_overlaps(std::move(clean));
    } catch (const std::bad_alloc&) {
        result = ScanResult();
        result.error = Error::out_of_memory;
    }
    return result;
}

} // namespace velpack
