#include "codec/greedy_encoder.h"

#include <cstring>

#include "codec/copy_index.h"
#include "codec/stream_format.h"

namespace velpack {

namespace {

// The greedy loop, which asks `keep_going(out, written)` whenever output
// was added (`written` bytes of it were there the time before) and stops
// when it says no. Returns whether it ran to the end.
template <typename KeepGoing>
bool encode_into(OutputBuffer& out, const uint8_t* in, size_t n, CopySearch search,
                 size_t first_segment, KeepGoing keep_going)
{
    out.base[out.pos++] = MARKER;
    std::unique_ptr<CopyIndex> index;
    if (search == SEARCH_FAST)
        index = copy_index_open(in, n, CopyUse::COPIES, first_segment);
    CopyIndex* fast = index.get();
    LiteralRun literals{in, 0};
    Candidate choice;
    size_t pos = 0, written = 0;
    while (pos < n) {
        if (out.pos != written) {
            if (!keep_going(out, written))
                return false;
            written = out.pos;
        }
        out.make_room();
        pos = greedy_steps(in, n, pos, n, fast, choice, literals, out);
    }
    literal_flush(literals, out);
    out.base[out.pos++] = OP_END;
    return keep_going(out, written);
}

} // namespace

OutputBuffer encode_greedy_one_thread(const uint8_t* in, size_t n, CopySearch search)
{
    OutputBuffer out;
    encode_into(out, in, n, search, MATCH_SEGMENT_MAX,
                [](const OutputBuffer&, size_t) { return true; });
    return out;
}

bool encodes_to(const uint8_t* in, size_t n, const uint8_t* stream, size_t size)
{
    OutputBuffer out;
    auto same_so_far = [&](const OutputBuffer& o, size_t written) {
        return o.pos <= size && std::memcmp(o.base + written, stream + written, o.pos - written) == 0;
    };
    return encode_into(out, in, n, SEARCH_FAST, 4096, same_so_far) && out.pos == size;
}

} // namespace velpack
