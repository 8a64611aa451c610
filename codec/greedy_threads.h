// The greedy encoder on several threads for one input, giving exactly the
// stream the one-thread loop gives.
//
// Why it is the same: the choice at a position depends only on the input
// and the position, so a parse is a chain of steps pos -> next(pos), and
// two parses that stop at one same position stop at the same positions
// with the same choices from there on. Each block of the input is parsed
// from its own start, on its own thread; the parse of a block is then
// carried on past its end (again in parallel) until it stops at a position
// the next block's parse stopped at. Where that happens, the true parse,
// which is the first block's parse carried on from meeting to meeting, can
// take the next block's choices as they are. Only the grouping of literal
// bytes into runs depends on where a parse started, so it is redone while
// stitching, up to the first code after each meeting; from there on the
// blocks' bytes are the stream's. Where two parses fail to meet inside a
// block, the stitch carries the true parse on itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"
#include "codec/threads.h"

namespace velpack {

// The first segment of a block's match index. The index learns from each
// segment's searches whether the next one should also chain 8-byte
// prefixes (it pays on data of two or three byte values, 6 times over),
// so a block's index starts with a short segment to learn from, as the
// one-thread index learns from the segment before.
constexpr size_t GREEDY_FIRST_SEGMENT = 4096;

// Positions per block for a large input: segments of 4 KiB doubling to
// 64 KiB, so that every segment is whole. Each block indexes the 4 KiB
// behind each of its five segments, where one thread indexes it behind
// two: about 1% more work. An input too short for two such blocks takes
// blocks of three segments.
constexpr size_t GREEDY_BLOCK = 31 * GREEDY_FIRST_SEGMENT;

// The greedy stream of the n bytes at `in` (at most MAX_PLAIN_SIZE) on up to
// `threads` threads (at least 1); an input too short to share is encoded
// on the caller's thread. Throws std::bad_alloc.
OutputBuffer encode_greedy(const uint8_t* in, size_t n, const Workers& workers);

// The blocks encode_greedy cuts n bytes into on `threads` threads: 1 for an
// input it encodes on the caller's thread.
size_t greedy_blocks_for(size_t n, unsigned threads);

// How much parsing the meetings took beyond the blocks' own, in input bytes.
struct StitchCounts {
    size_t carried = 0;  // parsed on past the blocks' ends, in parallel
    size_t stitched = 0; // parsed by the stitch itself, where parses failed to meet
};

// The same, cut into blocks of `block` positions (at least 1) whatever
// the input's size or the threads, so that tests can make the stitch work
// hard; `counts`, unless null, gets what the meetings took.
OutputBuffer encode_greedy_blocks(const uint8_t* in, size_t n, const Workers& workers, size_t block,
                                  StitchCounts* counts = nullptr);

} // namespace velpack
