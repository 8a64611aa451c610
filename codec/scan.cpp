// Finding streams inside a larger block.
//
// Every candidate's codes lead, one code at a time, to an end code or off
// the image, and from a given position always the same way: the paths of
// the candidates form a forest whose roots are the end codes. One pass over
// the image from its end to its start therefore gives every position what
// its codes add up to (the end they reach, the plain bytes, the codes, the
// history their copies need, a short literal run before another), each from
// the position right after its first code, and every candidate's shape in
// constant time, however many candidates share their codes: an image of
// markers before an end code makes each of its offsets a stream to its end.
//
// The candidates are then judged in order of offset, and one inside a
// greedy stream already found that reaches that stream's end code is not
// judged at all: it follows that stream's codes from one of its code
// boundaries on, and the shorter stream would lose the overlap anyway.
// Other candidates inside a greedy stream are judged: that stream may be a
// run of other bytes that happened to decode and to reach into a real
// stream, whose marker it reads as data, and the real one must still be
// found to win the overlap. Each candidate's judgement depends on its offset
// alone, so threads judge separate stretches of the image, each skipping the
// candidates that join the greedy streams it finds; a last pass in order
// then does exactly what one thread would have done, judging on the spot
// the few candidates a thread skipped that the whole image's order does not.
//
// A clean candidate that is not greedy is checked against the smallest-
// stream encoder, once the greedy encoder's stream of its content is no
// smaller than it: the stream a user wrote with --best is evidence too.
// It is judged as the greedy check is, before the overlaps are settled,
// so that a longer run of random bytes that decodes cleanly into it does
// not hide it. Unlike a greedy stream's, the candidates that join it are
// still judged: a greedy one among them wins the overlap. The check encodes
// all of a candidate's content, and candidates that reach one end code
// share their codes: those are checked within a budget of plain bytes
// (SMALLEST_BUDGET), or an image of nested ones would cost the square of
// its length.
//
// The greedy check of a candidate first encodes growing prefixes of its
// content, so that one that is not greedy costs what it takes to find the
// first code that differs, not a decode of all of its content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "codec/decoder.h"
#include "codec/greedy_encoder.h"
#include "codec/greedy_check.h"
#include "codec/copy_index.h"
#include "codec/stream_format.h"
#include "codec/threads.h"
#include "codec/velpack.h"

namespace velpack {

namespace {

// A candidate whose codes reach an end code (the others are never streams
// and never join one).
struct Reaching {
    size_t offset = 0;
    size_t end = 0;   // just past its end code
    size_t plain = 0; // bytes its codes write
    size_t codes = 0; // end code included
    bool clean = false;         // no copy reaches before its start
    bool may_be_greedy = false; // no short literal run before another
    bool mergeable_literals = false; // two literal runs in a row one could hold
    bool may_be_smallest = false;    // may be tried as the smallest encoder's stream
};

// A candidate as one stretch of the image judged it.
struct Stretch {
    size_t begin = 0, end = 0;       // its bytes of the image
    size_t first = 0, last = 0;      // its candidates in the list of reaching ones
    std::vector<FoundStream> clean;  // candidates that decode cleanly, by offset
};

// What the codes from one position add up to, down to their end code, or
// (within one piece of the image, before the piece after it is known) down
// to the first position past the piece they reach.
struct Path {
    size_t end = 0;       // just past the end code; 0: the codes run off the image
    size_t exit = NO_EXIT; // or the position past the piece where they go on
    size_t plain = 0;     // plain bytes they write
    size_t codes = 0;     // end code included
    size_t need = 0;      // the fewest plain bytes a stream ending with these codes
                          // writes in all for no copy to reach before its start
                          // (0: no copy); a stream from here needs plain >= need
    bool short_literal_then_literal = false;
    // Two literal runs in a row that one could hold: never the smallest
    // stream, which would save a code byte there.
    bool mergeable_literals = false;

    static constexpr size_t NO_EXIT = SIZE_MAX;
};

// Far enough apart that a position's next code is still kept.
constexpr size_t PATH_RING = 512;
static_assert(PATH_RING > CODE_SIZE_MAX, "the next code's path is kept");

// A path that goes on at `exit` completed with the path from there.
Path joined(const Path& to_exit, const Path& from_exit)
{
    if (to_exit.exit == Path::NO_EXIT)
        return to_exit;
    Path p = from_exit;
    if (p.end == 0)
        return Path();
    p.plain = to_exit.plain + from_exit.plain;
    p.codes = to_exit.codes + from_exit.codes;
    if (to_exit.need != 0)
        p.need = std::max(p.need, to_exit.need + from_exit.plain);
    p.short_literal_then_literal |= to_exit.short_literal_then_literal;
    p.mergeable_literals |= to_exit.mergeable_literals;
    return p;
}

// The paths of one piece [begin, end) of the image, from its end: `after`
// holds those of the CODE_SIZE_MAX positions from `end` on (or their exits,
// when not yet known). Calls `at(p, path from p)` for each position p.
template <typename At>
void walk_piece(const uint8_t* image, size_t length, size_t begin, size_t end,
                const std::vector<Path>& after, At at)
{
    std::vector<Path> ring(PATH_RING);
    for (size_t i = 0; i < after.size(); ++i)
        ring[(end + i) % PATH_RING] = after[i];
    for (size_t p = end; p-- > begin;) {
        const uint8_t* c = image + p;
        Path& here = ring[p % PATH_RING];
        here = Path();
        if (c[0] == OP_END) {
            here.end = p + 1;
            here.codes = 1;
        } else if (size_t size = code_size_at(c, length - p); size < length - p) {
            const Path& next = ring[(p + size) % PATH_RING];
            if (next.end != 0 || next.exit != Path::NO_EXIT) {
                here = next;
                here.plain += code_output_size(c);
                here.codes += 1;
                if (is_copy(c[0]))
                    here.need = std::max(here.need, here.plain + copy_distance_of(c));
                bool literals = c[0] <= OP_LITERAL_LAST && c[size] <= OP_LITERAL_LAST;
                here.short_literal_then_literal |= literals && count_of(c) < LITERAL_RUN_MAX;
                here.mergeable_literals |=
                    literals && count_of(c) + count_of(c + size) <= LITERAL_RUN_MAX;
            }
        } // else cut off, or nothing after it: no end code
        at(p, here);
    }
}

// The paths from the first CODE_SIZE_MAX positions of [begin, end), each
// down to its end or to where it leaves the piece.
std::vector<Path> entry_of_piece(const uint8_t* image, size_t length, size_t begin, size_t end)
{
    std::vector<Path> open(std::min(size_t(CODE_SIZE_MAX), length - end));
    for (size_t i = 0; i < open.size(); ++i)
        open[i].exit = end + i;
    std::vector<Path> entry(std::min(size_t(CODE_SIZE_MAX), end - begin));
    walk_piece(image, length, begin, end, open, [&](size_t p, const Path& path) {
        if (p - begin < entry.size())
            entry[p - begin] = path;
    });
    return entry;
}

// The candidates whose codes reach an end code, by offset, and how many
// candidates there are in all. The image is walked from its end in pieces:
// on several threads first each piece down to where its paths leave it,
// then, once the paths from the start of the piece after it are known, each
// whole; on one, each whole from the last.
std::vector<Reaching> paths_of_candidates(const uint8_t* image, size_t length, size_t align,
                                          unsigned threads, size_t& candidates)
{
    constexpr size_t PIECE = size_t(1) << 20;
    size_t pieces = length / PIECE + 1;
    auto begin_of = [&](size_t i) { return std::min(length, i * PIECE); };
    std::vector<std::vector<Path>> entries(pieces + 1);
    if (threads > 1) {
        share(pieces, threads, [&](size_t i) {
            entries[i] = entry_of_piece(image, length, begin_of(i), begin_of(i + 1));
        });
        for (size_t i = pieces; i-- > 0;) // each entry completed by the next one
            for (size_t k = 0; k < entries[i].size(); ++k) {
                size_t exit = entries[i][k].exit;
                if (exit != Path::NO_EXIT)
                    entries[i][k] = joined(entries[i][k], entries[i + 1][exit - begin_of(i + 1)]);
            }
    }
    std::vector<std::vector<Reaching>> found(pieces);
    std::vector<size_t> counted(pieces, 0);
    auto walk_whole = [&](size_t i) {
        size_t begin = begin_of(i), end = begin_of(i + 1);
        std::vector<Reaching>& reaching = found[i];
        // One thread walks the pieces from the last, each taking the next
        // one's entry from its own walk.
        std::vector<Path>& entry = entries[i];
        bool keep_entry = entry.empty();
        if (keep_entry)
            entry.resize(std::min(size_t(CODE_SIZE_MAX), end - begin));
        walk_piece(image, length, begin, end, entries[i + 1], [&](size_t p, const Path& from) {
            if (keep_entry && p - begin < entry.size())
                entry[p - begin] = from;
            if (p == 0 || image[p - 1] != MARKER || (p - 1) % align != 0)
                return;
            ++counted[i];
            if (from.end == 0)
                return;
            Reaching r;
            r.offset = p - 1;
            r.end = from.end;
            r.plain = from.plain;
            r.codes = from.codes;
            r.clean = from.need <= from.plain;
            r.may_be_greedy = !from.short_literal_then_literal;
            r.mergeable_literals = from.mergeable_literals;
            reaching.push_back(r);
        });
        std::reverse(reaching.begin(), reaching.end());
    };
    if (threads > 1)
        share(pieces, threads, walk_whole);
    else
        for (size_t i = pieces; i-- > 0;)
            walk_whole(i);
    // A marker at the image's last byte is a candidate with no codes at all.
    candidates = length > 0 && image[length - 1] == MARKER && (length - 1) % align == 0;
    std::vector<Reaching> all;
    for (size_t i = 0; i < pieces; ++i) {
        candidates += counted[i];
        all.insert(all.end(), found[i].begin(), found[i].end());
    }
    return all;
}

// The greedy streams found so far that candidates still lie in. A
// candidate inside one that reaches its end code follows its codes from
// one of its code boundaries on: it is a shorter stream inside a greedy
// one, which loses every overlap to it, and is not tried. Candidates are
// asked about in increasing order.
//
// The overlaps are settled only at the end, the likeliest, then greedy
// streams, then the longest first; a greedy stream that begins outside all
// the others loses only to a longer greedy stream or a likely one of the
// smallest encoder that begins inside it, and then so would every candidate
// it hid.
class Tails {
public:
    // Takes a stream found at the last candidate asked about. A greedy one
    // that begins inside another greedy stream, or inside a likely one of
    // the smallest encoder, overlaps it and may lose to it, and then must
    // not have hidden what lies past the other's end: it is not taken.
    void add(const FoundStream& f)
    {
        if (!f.greedy) {
            if (f.verdict == Verdict::likely)
                winners_.push_back(Open{f.offset, f.offset + f.stream_size});
            return;
        }
        for (const std::vector<Open>* list : {&open_, &winners_})
            for (const Open& o : *list)
                if (o.start < f.offset && f.offset < o.end)
                    return;
        open_.push_back(Open{f.offset, f.offset + f.stream_size});
    }

    bool joins(const Reaching& r)
    {
        bool joined = false;
        for (size_t i = open_.size(); i-- > 0;) {
            if (open_[i].end <= r.offset)
                open_.erase(open_.begin() + std::ptrdiff_t(i)); // behind the candidates for good
            else
                joined = joined || open_[i].end == r.end;
        }
        for (size_t i = winners_.size(); i-- > 0;)
            if (winners_[i].end <= r.offset)
                winners_.erase(winners_.begin() + std::ptrdiff_t(i));
        return joined;
    }

private:
    struct Open {
        size_t start, end;
    };
    std::vector<Open> open_;    // greedy streams, whose tails are not tried
    std::vector<Open> winners_; // likely streams of the smallest encoder
};

// A prefix of a stream's content as long as this shows whether the greedy
// encoder makes the stream's first codes: the encoder's choices read at most
// this far past where they are made (the longest run or copy a code holds).
constexpr size_t ENCODER_REACH = 4096;
constexpr size_t FIRST_PREFIX = 4 * ENCODER_REACH;
// Each prefix this many times the last: a greedy stream costs one check of
// all of its content and a seventh more, one that is not at most eight
// times the prefix that showed it.
constexpr size_t PREFIX_GROWTH = 8;

// Whether the greedy encoder, given the first `target` or more plain bytes of
// a clean stream's content (less than all of it), makes the stream's codes
// as far as its choices do not depend on the bytes after them.
bool prefix_agrees(const uint8_t* stream, size_t stream_size, size_t target)
{
    size_t cut = 1, plain = 0;
    while (plain < target) {
        plain += code_output_size(stream + cut);
        cut += code_size_at(stream + cut, stream_size - cut);
    }
    DecodeResult prefix = decode_block(stream, cut, true);
    const uint8_t* in = prefix.output.base;
    size_t n = prefix.output.pos;
    OutputBuffer out(size_t(4096));
    out.make_room();
    out.base[out.pos++] = MARKER;
    std::unique_ptr<CopyIndex> index = copy_index_open(in, n, CopyUse::COPIES, 4096);
    LiteralRun literals{in, 0};
    Candidate choice;
    size_t pos = 0, written = 0;
    for (;;) {
        if (out.pos != written) {
            if (out.pos > stream_size ||
                std::memcmp(out.base + written, stream + written, out.pos - written) != 0)
                return false;
            written = out.pos;
        }
        if (pos + ENCODER_REACH >= n)
            return true;
        out.make_room();
        pos = greedy_steps(in, n, pos, n - ENCODER_REACH, index.get(), choice, literals, out);
    }
}

// Whether a clean stream is what the greedy encoder makes of its content.
bool is_greedy(const uint8_t* stream, const Reaching& r)
{
    if (r.plain > MAX_PLAIN_SIZE)
        return false; // content over the format's limit cannot be greedy
    size_t stream_size = r.end - r.offset;
    for (size_t target = FIRST_PREFIX; target < r.plain; target *= PREFIX_GROWTH)
        if (!prefix_agrees(stream, stream_size, target))
            return false;
    DecodeOptions embedded;
    embedded.embedded = true;
    StreamShape shape{0, stream_size, r.plain, r.codes, true};
    GreedyCheck check = finish_greedy_check(stream, shape, embedded);
    if (!check)
        throw std::bad_alloc(); // the only failure left
    return check.greedy;
}

// The plain bytes the smallest-stream check may encode for the candidates
// reaching one end code, per byte of the image from the first of them to
// the end code: random bytes before a real stream that run into it make a
// few dozen such candidates, an image of nested ones (byte runs) thousands,
// each of the content of all the others.
constexpr size_t SMALLEST_BUDGET = 256;

// Marks the candidates the smallest-stream check may try: by offset, the
// clean ones of at least `min_size` plain bytes, without literal runs one
// could merge, while their end code's budget lasts. Depends on the image
// alone, not on the threads.
void mark_smallest_tries(std::vector<Reaching>& reaching, size_t min_size)
{
    struct Chain {
        size_t first;      // the offset of the first candidate to reach the end code
        size_t tried = 0;  // plain bytes tried
    };
    std::map<size_t, Chain> chains; // by end code
    for (Reaching& r : reaching) {
        if (!r.clean || r.plain < min_size || r.mergeable_literals)
            continue;
        Chain& c = chains.emplace(r.end, Chain{r.offset}).first->second;
        if (r.plain <= SMALLEST_BUDGET * (r.end - c.first) - c.tried) {
            r.may_be_smallest = true;
            c.tried += r.plain;
        }
    }
}

// Whether a clean stream that is not greedy is what the smallest-stream
// encoder makes of its content. That stream is never larger than the
// greedy one, and most clean streams of random bytes are: the greedy
// encoder, the faster, rules them out first.
bool is_smallest(const uint8_t* stream, const FoundStream& f)
{
    if (f.plain_size > MAX_PLAIN_SIZE)
        return false;
    size_t stream_size = f.stream_size;
    DecodeResult content = decode_block(stream, stream_size, true);
    EncodeOptions one_thread;
    one_thread.threads = 1;
    Result greedy = encode(content.output.base, content.output.pos, one_thread);
    if (!greedy)
        throw std::bad_alloc(); // content under the limit fails only so
    if (greedy.size() < stream_size)
        return false;
    Result smallest = encode_smallest(content.output.base, content.output.pos, one_thread);
    if (!smallest)
        throw std::bad_alloc();
    return smallest.size() == stream_size && std::memcmp(smallest.data(), stream, stream_size) == 0;
}

Verdict verdict_of(const FoundStream& f)
{
    if (!f.greedy && !f.smallest)
        return Verdict::unlikely;
    return f.stream_size >= LIKELY_STREAM_SIZE ? Verdict::likely : Verdict::weak;
}

// The stream at a candidate when it decodes cleanly to at least `min_size`
// plain bytes (stream_size 0 otherwise), which encoder makes it, and so its
// verdict.
FoundStream judge(const uint8_t* image, const Reaching& r, size_t min_size)
{
    FoundStream found;
    if (!r.clean || r.plain < min_size)
        return found;
    found.offset = r.offset;
    found.stream_size = r.end - r.offset;
    found.plain_size = r.plain;
    found.codes = r.codes;
    found.greedy = r.may_be_greedy && is_greedy(image + r.offset, r);
    found.smallest = !found.greedy && r.may_be_smallest && is_smallest(image + r.offset, found);
    found.verdict = verdict_of(found);
    return found;
}

// What the stretches have judged, for ScanOptions::progress.
class Progress {
public:
    explicit Progress(const ScanOptions& o) : o_(o) {}

    // Adds the bytes of a stretch judged since its last call, and the
    // likely streams found in them.
    void add(size_t bytes, size_t streams)
    {
        if (o_.progress == nullptr)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        bytes_ += bytes;
        streams_ += streams;
        o_.progress(o_.progress_context, bytes_, streams_);
    }

private:
    const ScanOptions& o_;
    std::mutex lock_;
    size_t bytes_ = 0, streams_ = 0;
};

// How far apart a stretch reports its progress.
constexpr size_t PROGRESS_STEP = size_t(1) << 20;

// One thread's work: the candidates of its stretch, skipping those that
// join the greedy streams it finds.
void judge_stretch(const uint8_t* image, const std::vector<Reaching>& reaching,
                   const ScanOptions& o, Stretch& s, Progress& progress)
{
    Tails tails;
    size_t reported = s.begin, found = 0;
    for (size_t i = s.first; i < s.last; ++i) {
        if (reaching[i].offset >= reported + PROGRESS_STEP) {
            progress.add(reaching[i].offset - reported, found);
            reported = reaching[i].offset;
            found = 0;
        }
        if (tails.joins(reaching[i]))
            continue;
        FoundStream f = judge(image, reaching[i], o.min_size);
        if (f.stream_size == 0)
            continue;
        s.clean.push_back(f);
        found += f.verdict == Verdict::likely;
        tails.add(f);
    }
    progress.add(s.end - reported, found);
}

// The candidates in order, as one thread would take them, with the
// stretches' judgements; appends the clean ones to `clean` and returns how
// many of the reaching ones were tried.
size_t replay_in_order(const uint8_t* image, const std::vector<Reaching>& reaching,
                       const ScanOptions& o, const std::vector<Stretch>& stretches,
                       std::vector<FoundStream>& clean)
{
    size_t tried = 0;
    Tails tails;
    for (const Stretch& s : stretches) {
        auto judged = s.clean.begin();
        // What the stretch itself skipped: candidates joining its own greedy streams.
        Tails local;
        for (size_t i = s.first; i < s.last; ++i) {
            const Reaching& r = reaching[i];
            bool judged_here = !local.joins(r);
            FoundStream f;
            if (judged_here && judged != s.clean.end() && judged->offset == r.offset) {
                f = *judged++;
                local.add(f);
            }
            if (tails.joins(r))
                continue;
            ++tried;
            if (!judged_here)
                f = judge(image, r, o.min_size);
            if (f.stream_size == 0)
                continue;
            clean.push_back(f);
            tails.add(f);
        }
    }
    return tried;
}

// Of overlapping streams keeps the likeliest, then the one the greedy
// encoder makes, then the longest, then the earliest: a run of random bytes
// that decodes cleanly may reach into a real stream and end at its end
// code, and must not hide it, nor may a small greedy stream inside a large
// stream of the smallest encoder. (Among greedy streams the likeliest is
// the longer: no greedy stream wins here that longest first would not keep.)
std::vector<FoundStream> without_overlaps(std::vector<FoundStream> found)
{
    std::stable_sort(found.begin(), found.end(), [](const FoundStream& a, const FoundStream& b) {
        if (a.verdict != b.verdict)
            return a.verdict < b.verdict;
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

const char* verdict_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::likely: return "likely";
    case Verdict::weak: return "weak";
    default: return "unlikely";
    }
}

ScanResult scan(const uint8_t* image, size_t length, ScanOptions options)
{
    ScanResult result;
    options.align = options.align == 0 ? 1 : options.align;
    unsigned threads = options.threads == 0 ? 1 : options.threads;
    try {
        size_t candidates = 0;
        std::vector<Reaching> reaching = paths_of_candidates(image, length, options.align, threads, candidates);
        mark_smallest_tries(reaching, options.min_size);
        // Several stretches a thread, so that one slow stretch does not
        // hold the rest up.
        size_t pieces = threads == 1 ? 1 : size_t(threads) * 8;
        size_t step = std::max<size_t>(length / pieces, 1 << 20);
        std::vector<Stretch> stretches;
        auto offset_below = [](const Reaching& r, size_t at) { return r.offset < at; };
        for (size_t begin = 0, i = 0; begin < length;) {
            size_t end = begin + std::min(step, length - begin);
            Stretch s;
            s.begin = begin;
            s.end = end;
            s.first = i;
            s.last = i = size_t(std::lower_bound(reaching.begin() + std::ptrdiff_t(i), reaching.end(),
                                                 end, offset_below) - reaching.begin());
            stretches.push_back(s);
            begin = end;
        }
        Progress progress(options);
        share(stretches.size(), threads,
              [&](size_t i) { judge_stretch(image, reaching, options, stretches[i], progress); });
        std::vector<FoundStream> clean;
        size_t tried = replay_in_order(image, reaching, options, stretches, clean);
        // Those whose codes run off the image never join a stream: all tried.
        result.candidates = candidates - reaching.size() + tried;
        result.streams = without_overlaps(std::move(clean));
    } catch (const std::bad_alloc&) {
        result = ScanResult();
        result.error = Error::out_of_memory;
    }
    return result;
}

} // namespace velpack
