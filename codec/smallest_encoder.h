// The smallest-stream encoder: the smallest stream that the format can express for
// an input, found as a shortest path over positions 0..n whose edges are
// every code the format allows at each position, weighted by its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/output_buffer.h"
#include "codec/threads.h"

namespace velpack {

// Encodes `n` bytes (at most MAX_PLAIN_SIZE) into the smallest complete stream.
// Among equally small streams it takes, at each position, the code that
// covers the most bytes, and among those the lowest code byte (literal runs
// last). Throws std::bad_alloc.
OutputBuffer encode_best(const uint8_t* input, size_t n);

// The same stream from up to `threads` threads (1 parses in one piece).
OutputBuffer encode_best_shared(const uint8_t* input, size_t n, const Workers& workers);

// How the parse is cut for threads: blocks of `block` bytes, each parsed on
// `overlap` bytes into the next before its steps are checked against it.
// The first block takes any input shorter than `block` whole.
struct BestLayout {
    size_t block = SIZE_MAX;
    size_t overlap = 0;
};

// Blocks per thread, so that one slow block holds up little. Over the
// sample files, blocks of 32 KiB parsed 4 KiB into the next cost 13% more
// work than one piece (blocks of 64 KiB with 16 KiB: 21%; of 32 KiB with
// 2 KiB: 14%, as more fail and are parsed again; of 16 KiB: 21%).
constexpr size_t BEST_BLOCKS_PER_THREAD = 4;
constexpr size_t BEST_BLOCK_MIN = size_t(1) << 15;
constexpr size_t BEST_OVERLAP = 4096;

BestLayout best_layout(size_t n, unsigned threads);

// The blocks encode_best_shared cuts n bytes into on `threads` threads (1:
// one piece).
size_t best_blocks_for(size_t n, unsigned threads);

// Blocks whose steps stood from their first parse, the parses done again
// from the next block's costs, and the rounds those took (a block redone
// after the next one was redone in the same round needs another).
struct BestTally {
    size_t kept = 0;
    size_t redone = 0;
    size_t rounds = 0;
};

// encode_best_shared with a given layout (blocks and overlaps are raised to
// the reach of one code); `tally` (may be null) counts the blocks.
OutputBuffer encode_best_in_blocks(const uint8_t* input, size_t n, const Workers& workers,
                                   const BestLayout& layout, BestTally* tally);

} // namespace velpack
