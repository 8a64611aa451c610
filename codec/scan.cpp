// Finding streams inside a larger block.
//
// The candidates are tried in order of offset, and one inside a greedy
// stream already found whose codes meet one of that stream's code boundaries
// is not tried at all: from a code boundary a stream leads, code by code, to
// the same end code, so trying each of them would cost the square of the
// stream's length, and the shorter stream would lose the overlap anyway.
// Other candidates inside a greedy stream are tried: that stream may be a
// run of other bytes that happened to decode and to reach into a real
// stream, whose marker it reads as data, and the real one must still be
// found to win the overlap. Each candidate's judgement
// depends on its offset alone, so threads judge separate stretches of the
// image, each skipping the candidates that join the greedy streams it finds; a
// last pass in order then does exactly what one thread would have done,
// judging on the spot the few candidates a thread skipped that the whole
// image's order does not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>

#include "codec/decoder.h"
#include "codec/greedy_check.h"
#include "codec/stream_format.h"
#include "codec/threads.h"
#include "codec/velpack.h"

namespace velpack {

namespace {

// A candidate as one stretch of the image judged it.
struct Stretch {
    size_t begin = 0, end = 0;          // offsets of the candidates it tried
    std::vector<FoundStream> clean;     // candidates that decode cleanly, by offset
};

// The greedy streams found so far that candidates still lie in, each with
// its code boundaries. A candidate inside one whose codes meet one of them
// (at once, or after a few codes read out of step) follows that stream from
// there to the same end code: it is a shorter stream inside a greedy one,
// which loses every overlap to it, and is not tried. Candidates are asked
// about in increasing order.
//
// The overlaps are settled only at the end, greedy streams first and the
// longest first; a greedy stream that begins outside all the others loses
// only to a longer greedy stream that begins inside it, and then so would
// every candidate it hid.
class Tails {
public:
    explicit Tails(const uint8_t* image) : image_(image) {}

    // Takes a greedy stream found at the last candidate asked about. One
    // that begins inside another greedy stream overlaps it and may lose to
    // it, and then must not have hidden what lies past the other's end: it
    // is not taken.
    void add(const FoundStream& greedy)
    {
        for (const Open& o : open_)
            if (o.start < greedy.offset && greedy.offset < o.end)
                return;
        Open s;
        s.start = greedy.offset;
        s.end = greedy.offset + greedy.stream_size;
        s.walked = s.start + 1;
        s.boundary.assign(greedy.stream_size, false);
        open_.push_back(std::move(s));
    }

    bool joins(size_t at)
    {
        size_t limit = 0;
        for (size_t i = open_.size(); i-- > 0;) {
            if (open_[i].end <= at)
                open_.erase(open_.begin() + std::ptrdiff_t(i)); // behind the candidates for good
            else
                limit = std::max(limit, open_[i].end);
        }
        for (size_t pos = at + 1; pos < limit; pos += code_size_at(image_ + pos, limit - pos)) {
            if (is_boundary(pos))
                return true;
            if (image_[pos] == OP_END)
                return false; // a stream of its own, ending inside
        }
        return false;
    }

private:
    // Its code boundaries are walked only as far as candidates ask: most
    // greedy streams of an aligned scan hold no candidate at all.
    struct Open {
        size_t start, end;
        size_t walked;              // the first code boundary not yet marked
        std::vector<bool> boundary; // by offset from start, marked below `walked`
    };

    bool is_boundary(size_t pos)
    {
        for (Open& s : open_) {
            if (pos <= s.start || pos >= s.end)
                continue;
            for (; s.walked < pos; s.walked += code_size_at(image_ + s.walked, s.end - s.walked))
                s.boundary[s.walked - s.start] = true;
            if (pos == s.walked || s.boundary[pos - s.start])
                return true;
        }
        return false;
    }

    const uint8_t* image_;
    std::vector<Open> open_;
};

// Code boundaries from which the codes run to the end of the image without
// an end code: every candidate whose codes meet one fails, whatever it
// decoded before. In data with few 0xFF bytes (16-bit maps, say) nearly all
// candidates fall into one such path, and walking each of them to the end
// would cost the square of the image's length. Kept for a range of offsets
// (a thread's stretch and a margin past it), where paths meet soonest.
class Doomed {
public:
    Doomed(size_t begin, size_t end) : begin_(begin), marks_(end - begin, false) {}

    bool at(size_t pos) const { return pos >= begin_ && pos - begin_ < marks_.size() && marks_[pos - begin_]; }
    void mark(size_t pos)
    {
        if (pos >= begin_ && pos - begin_ < marks_.size())
            marks_[pos - begin_] = true;
    }

private:
    size_t begin_;
    std::vector<bool> marks_;
};

// Whether the codes from `at` meet an end code before the end of the image
// or a doomed boundary; when they run out, their boundaries are doomed.
bool may_end(const uint8_t* image, size_t length, size_t at, Doomed& doomed)
{
    std::vector<size_t> path;
    for (size_t pos = at + 1; pos < length; pos += code_size_at(image + pos, length - pos)) {
        if (doomed.at(pos))
            break;
        if (image[pos] == OP_END)
            return true;
        path.push_back(pos);
    }
    for (size_t pos : path)
        doomed.mark(pos);
    return false;
}

// The stream at `at` when it decodes cleanly to at least `min_size` plain
// bytes (stream_size 0 otherwise), and whether it is greedy.
FoundStream judge(const uint8_t* image, size_t length, size_t at, size_t min_size,
                  Doomed* doomed = nullptr)
{
    FoundStream found;
    if (doomed != nullptr && !may_end(image, length, at, *doomed))
        return found;
    DecodeOptions embedded;
    embedded.embedded = true;
    StreamShape shape = walk_stream(image + at, length - at, embedded);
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

// How far past its stretch a thread keeps doomed boundaries.
constexpr size_t DOOMED_MARGIN = size_t(1) << 20;

// The aligned offset after `at`, or `end` when it lies at or past it: an
// alignment larger than what is left (say 2^64 - 1) must not wrap around.
size_t next_aligned(size_t at, size_t end, size_t align)
{
    return end - at > align ? at + align : end;
}

// The next candidate at or after `at`: an aligned offset holding the marker.
size_t next_candidate(const uint8_t* image, size_t end, size_t at, size_t align)
{
    while (at < end && image[at] != COMPRESSED_MARK)
        at = next_aligned(at, end, align);
    return at;
}

// The first multiple of `align` at or after `at`, or SIZE_MAX past the
// largest one.
size_t align_up(size_t at, size_t align)
{
    size_t short_by = (align - at % align) % align;
    return short_by > SIZE_MAX - at ? SIZE_MAX : at + short_by;
}

// One thread's work: the candidates in [s.begin, s.end), skipping the tails
// that join the greedy streams it finds.
void judge_stretch(const uint8_t* image, size_t length, const ScanOptions& o, Stretch& s)
{
    Tails tails(image);
    Doomed doomed(s.begin, std::min(length, s.end + DOOMED_MARGIN));
    for (size_t at = next_candidate(image, s.end, s.begin, o.align); at < s.end;
         at = next_candidate(image, s.end, next_aligned(at, s.end, o.align), o.align)) {
        if (tails.joins(at))
            continue;
        FoundStream f = judge(image, length, at, o.min_size, &doomed);
        if (f.stream_size == 0)
            continue;
        s.clean.push_back(f);
        if (f.greedy)
            tails.add(f);
    }
}

// The candidates in order, as one thread would take them, with the
// stretches' judgements; appends the clean ones to `clean`.
size_t replay_in_order(const uint8_t* image, size_t length, const ScanOptions& o,
                       const std::vector<Stretch>& stretches, std::vector<FoundStream>& clean)
{
    size_t candidates = 0;
    Tails tails(image);
    for (const Stretch& s : stretches) {
        auto judged = s.clean.begin();
        // What the stretch itself skipped: candidates joining its own greedy streams.
        Tails local(image);
        for (size_t at = next_candidate(image, s.end, s.begin, o.align); at < s.end;
             at = next_candidate(image, s.end, next_aligned(at, s.end, o.align), o.align)) {
            bool judged_here = !local.joins(at);
            FoundStream f;
            if (judged_here && judged != s.clean.end() && judged->offset == at) {
                f = *judged++;
                if (f.greedy)
                    local.add(f);
            }
            if (tails.joins(at))
                continue;
            ++candidates;
            if (!judged_here)
                f = judge(image, length, at, o.min_size);
            if (f.stream_size == 0)
                continue;
            clean.push_back(f);
            if (f.greedy)
                tails.add(f);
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
        for (size_t begin = 0; begin < length; begin = stretches.back().end) {
            Stretch s;
            s.begin = begin;
            s.end = begin + std::min(step, length - begin);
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
