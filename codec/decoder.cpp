// Decoding runs in two sections. While a code starts far enough from the
// stream's end to lie whole inside it, the fast loop carries it out without
// measuring it against the end, in 16-byte blocks that may run past its
// output into the free room the output keeps; the last few hundred bytes of
// the stream go through the careful loop, which measures every code first.
// Both give the same bytes, stops and warnings.
#include "codec/decoder.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "codec/stream_format.h"

// The fast section's 16-byte blocks are SSE2 registers where there are
// any, and its dispatch a computed goto where the compiler has one; each
// has a plain C++ form (also chosen by VELPACK_PORTABLE_DECODER).
#if defined(__SSE2__) && !defined(VELPACK_PORTABLE_DECODER)
#include <emmintrin.h>
#define VELPACK_DECODER_SSE2 1
#endif
#if defined(__GNUC__) && !defined(VELPACK_PORTABLE_DECODER)
#define VELPACK_DECODER_COMPUTED_GOTO 1
#endif
// Beside the SSE2 loop, one built for SSSE3, whose shuffle makes a near
// copy's bytes (from fewer than 16 back) in the short move; which of them
// runs is chosen once, from what the processor has (best_fast_loop).
#if VELPACK_DECODER_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define VELPACK_DECODER_SSSE3 1
#if defined(__clang__)
#define VELPACK_SSSE3_BEGIN                                                                    \
    _Pragma("clang attribute push(__attribute__((target(\"ssse3\"))), apply_to = function)")
#define VELPACK_SSSE3_END _Pragma("clang attribute pop")
#else
#define VELPACK_SSSE3_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"ssse3\")")
#define VELPACK_SSSE3_END _Pragma("GCC pop_options")
#endif
#endif

namespace velpack {

namespace {

// The table's sizes of the codes 0xF0..0xFF, laid out for the decoding
// loop: the whole size of a fixed-size code (0 where it grows), and what a
// growing code adds to its count byte.
struct CodeSizes {
    uint8_t fixed[16];
    uint8_t beside_count[16];
};

constexpr CodeSizes make_code_sizes()
{
    CodeSizes sizes{};
    for (unsigned i = 0; i < 16; ++i) {
        const CodeRow& row = row_of(uint8_t(OP_NIBBLE_RUN + i));
        sizes.fixed[i] = row.grows ? 0 : row.size;
        sizes.beside_count[i] = uint8_t(row.grows ? row.code_size(row.min) : 0);
    }
    return sizes;
}

constexpr CodeSizes CODE_SIZES = make_code_sizes();

} // namespace

// When an interleave code's count byte lies past the end the count is taken
// as 0, which makes the code too long all the same.
size_t code_size_at(const uint8_t* code, size_t available)
{
    uint8_t op = code[0];
    if (op <= OP_LITERAL_LAST)
        return row_of(OP_LITERAL).code_size(count_as<OP_LITERAL>(code));
    size_t size = CODE_SIZES.fixed[op - OP_NIBBLE_RUN];
    if (size == 0)
        size = (available > 1 ? size_t(code[1]) : 0) + CODE_SIZES.beside_count[op - OP_NIBBLE_RUN];
    return size;
}

namespace {

// Copies `count` bytes in 16-byte blocks, which may write up to 15 bytes
// past the end (the output's free room holds them) and read as far past it
// when the source has that room; otherwise exactly.
void copy_blocks(uint8_t* dst, const uint8_t* src, size_t count, size_t src_room)
{
    size_t rounded = (count + 15) & ~size_t(15);
    if (rounded > src_room) {
        std::memcpy(dst, src, count);
        return;
    }
    for (size_t i = 0; i < count; i += 16)
        std::memcpy(dst + i, src + i, 16);
}

// Repeats the `group` bytes already at dst `count` times in all (the first
// copy included), doubling the copied span so that long runs take few calls.
size_t repeat_group(uint8_t* dst, size_t group, size_t count)
{
    size_t total = group * count;
    size_t done = group;
    while (done < total) {
        size_t chunk = done < total - done ? done : total - done;
        std::memcpy(dst + done, dst, chunk);
        done += chunk;
    }
    return count;
}

// Appends `length` bytes copied from `distance` bytes back, with the meaning
// of a byte-by-byte copy: a distance below the length repeats the last
// `distance` bytes. Returns false when the source starts before the output.
bool copy_back(OutputBuffer& out, size_t distance, size_t length)
{
    if (distance > out.pos)
        return false;
    uint8_t* dst = out.base + out.pos;
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
        // Blocks no longer than the distance keep the byte-by-byte meaning;
        // the overshoot reads only bytes already in the block.
        for (size_t i = 0; i < length; i += 16)
            std::memcpy(dst + i, src + i, 16);
    } else if (distance >= length) {
        std::memcpy(dst, src, length);
    } else {
        // The output from src on has period `distance`, so every span whose
        // length is a multiple of it can be copied as a block.
        size_t done = 0;
        size_t span = distance;
        while (done < length) {
            size_t chunk = span < length - done ? span : length - done;
            std::memcpy(dst + done, src, chunk);
            done += chunk;
            span = distance + done;
        }
    }
    out.pos += length;
    return true;
}

// Groups of FIXED repeated bytes, each followed by its own free byte.
template <size_t FIXED>
size_t put_interleave(uint8_t* dst, const uint8_t* fixed, const uint8_t* free_bytes,
                      size_t groups)
{
    for (size_t i = 0; i < groups; ++i, dst += FIXED + 1) {
        for (size_t j = 0; j < FIXED; ++j)
            dst[j] = fixed[j];
        dst[FIXED] = free_bytes[i];
    }
    return groups;
}

// `count` bytes from `value` on, each `step` more than the one before.
size_t put_byte_steps(uint8_t* dst, uint8_t value, uint8_t step, size_t count)
{
    for (size_t i = 0; i < count; ++i, value = uint8_t(value + step))
        dst[i] = value;
    return count;
}

// `count` little-endian words from the code's first word on, each its
// signed step more than the one before.
size_t put_word_steps(uint8_t* dst, const uint8_t* code, size_t count)
{
    uint16_t word = uint16_t(code[2] | (code[3] << 8));
    uint16_t step = uint16_t(int16_t(int8_t(code[4])));
    for (size_t i = 0; i < count; ++i, word = uint16_t(word + step)) {
        dst[2 * i] = uint8_t(word);
        dst[2 * i + 1] = uint8_t(word >> 8);
    }
    return count;
}

// The careful path, for the last codes of a stream: carries out one
// complete code (all its bytes lie inside the input, and `available` stream
// bytes start at it). Returns false for a copy that reaches
// before the output.
bool expand_code(const uint8_t* code, size_t available, OutputBuffer& out)
{
    uint8_t op = code[0];
    uint8_t* dst = out.base + out.pos;
    if (op <= OP_LITERAL_LAST) {
        size_t count = count_as<OP_LITERAL>(code);
        copy_blocks(dst, code + 1, count, available - 1);
        out.pos += count;
        return true;
    }
    size_t count;
    switch (op) {
    case OP_NIBBLE_RUN:
        count = count_as<OP_NIBBLE_RUN>(code);
        std::memset(dst, code[1] >> 4, count);
        break;
    case OP_BYTE_RUN:
        count = count_as<OP_BYTE_RUN>(code);
        std::memset(dst, code[2], count);
        break;
    case OP_NIBBLE_PAIR_RUN:
        dst[0] = code[2] & 0x0F;
        dst[1] = code[2] >> 4;
        count = 2 * repeat_group(dst, 2, count_as<OP_NIBBLE_PAIR_RUN>(code));
        break;
    case OP_PAIR_RUN:
        std::memcpy(dst, code + 2, 2);
        count = 2 * repeat_group(dst, 2, count_as<OP_PAIR_RUN>(code));
        break;
    case OP_TRIPLE_RUN:
        std::memcpy(dst, code + 2, 3);
        count = 3 * repeat_group(dst, 3, count_as<OP_TRIPLE_RUN>(code));
        break;
    case OP_FIX1_INTERLEAVE:
        count = 2 * put_interleave<1>(dst, code + 2, code + 3, count_as<OP_FIX1_INTERLEAVE>(code));
        break;
    case OP_FIX2_INTERLEAVE:
        count = 3 * put_interleave<2>(dst, code + 2, code + 4, count_as<OP_FIX2_INTERLEAVE>(code));
        break;
    case OP_FIX3_INTERLEAVE:
        count = 4 * put_interleave<3>(dst, code + 2, code + 5, count_as<OP_FIX3_INTERLEAVE>(code));
        break;
    case OP_BYTE_UP:
        count = put_byte_steps(dst, code[2], 1, count_as<OP_BYTE_UP>(code));
        break;
    case OP_BYTE_DOWN:
        count = put_byte_steps(dst, code[2], 0xFF, count_as<OP_BYTE_DOWN>(code));
        break;
    case OP_BYTE_STEP:
        count = put_byte_steps(dst, code[2], code[3], count_as<OP_BYTE_STEP>(code));
        break;
    case OP_WORD_STEP:
        count = 2 * put_word_steps(dst, code, count_as<OP_WORD_STEP>(code));
        break;
    case OP_COPY_FAR:
        return copy_back(out, copy_distance_of(code), count_as<OP_COPY_FAR>(code));
    case OP_COPY_LONG:
        return copy_back(out, copy_distance_of(code), count_as<OP_COPY_LONG>(code));
    case OP_COPY_STRIDE8:
        return copy_back(out, copy_distance_of(code), count_as<OP_COPY_STRIDE8>(code));
    default:
        count = 0;
        break;
    }
    out.pos += count;
    return true;
}

// The last HISTORY bytes stay in a window when it passes its bytes on:
// no copy reaches further.
constexpr size_t largest_distance()
{
    size_t largest = 0;
    for (const CodeRow& row : CODE_TABLE)
        largest = row.window > largest ? row.window : largest;
    return largest;
}
constexpr size_t HISTORY = largest_distance();
static_assert(HISTORY + OUTPUT_ROOM < HAND_ON_WINDOW && HAND_ON_WINDOW <= OUTPUT_STEP,
              "a window holds its history and its room");

// Copies the window's bytes not handed yet into the caller's block, as far
// as they fit, or gives them to the sink.
void hand_over(const OutputBuffer& out, const OutputWindow& window)
{
    const uint8_t* bytes = out.base + window.handed;
    size_t size = out.pos - window.handed;
    if (window.sink != nullptr) {
        window.sink(window.context, bytes, size);
        return;
    }
    size_t at = window.dropped + window.handed;
    if (at < window.block_capacity)
        std::memcpy(window.block + at, bytes,
                    size < window.block_capacity - at ? size : window.block_capacity - at);
}

// A caller's block that has no room left: decoding goes on in a window,
// which starts with the history already in the block (all of the output
// while it is shorter), as a window that had just handed it on would.
void leave_caller_block(OutputBuffer& out, OutputWindow& window)
{
    size_t kept = out.pos < HISTORY ? out.pos : HISTORY;
    OutputBuffer scratch;
    scratch.capacity = HAND_ON_WINDOW;
    if (kept != 0) // an empty caller's block may be null
        std::memcpy(scratch.base, out.base + (out.pos - kept), kept);
    scratch.pos = kept;
    window.dropped = out.pos - kept;
    window.handed = kept;
    window.straight = false;
    out.release(); // the caller's
    out = std::move(scratch);
}

// Frees OUTPUT_ROOM bytes: a growing block grows; a caller's block is left
// for a window; a window hands what it has not handed yet on and keeps only
// the history, moved to its start.
// A copy is measured against the write position, which then
// stays at least HISTORY, the furthest any reaches, so one that was valid
// before stays valid and one that reaches before the output's start can
// only come before the first hand-over.
void make_room(OutputBuffer& out, OutputWindow* window)
{
    if (window == nullptr) {
        out.grow();
        return;
    }
    if (window->straight) {
        leave_caller_block(out, *window);
        return;
    }
    hand_over(out, *window);
    std::memmove(out.base, out.base + (out.pos - HISTORY), HISTORY);
    window->dropped += out.pos - HISTORY;
    out.pos = HISTORY;
    window->handed = HISTORY;
}

// Why a decoding loop stopped: the fast one where the careful one takes
// over, either at the end code or at a copy from before the
// output's start, the careful one also at the end of the input.
enum class Stop { NEAR_END, END_CODE, BAD_REFERENCE, NO_END_CODE };

// The careful loop, from read_pos to the end of the stream: every code is
// measured against what is left of the input before it is carried out.
Stop decode_careful(const uint8_t* stream, size_t length, size_t& read_pos,
                    OutputBuffer& out, OutputWindow* window)
{
    for (;;) {
        if (read_pos >= length)
            return Stop::NO_END_CODE;
        if (out.pos + OUTPUT_ROOM > out.capacity)
            make_room(out, window);
        const uint8_t* code = stream + read_pos;
        size_t available = length - read_pos;
        size_t size = code_size_at(code, available);
        read_pos += size;
        if (size > available)
            continue; // a code cut off by the end appends nothing
        if (code[0] == OP_END)
            return Stop::END_CODE;
        if (!expand_code(code, available, out))
            return Stop::BAD_REFERENCE;
    }
}

// The fast section. A code that starts at least FAST_TAIL bytes before the
// stream's end lies whole inside it, together with the up to 15 bytes past
// its end that its 16-byte loads may read, so nothing is measured. Stores
// may run up to WRITE_OVERSHOOT bytes past a code's output (whole blocks,
// overwritten by the codes after it), which the room kept free before each
// code holds besides the largest output.
constexpr size_t FAST_TAIL = CODE_SIZE_MAX + 15;
constexpr size_t WRITE_OVERSHOOT = 32;

constexpr size_t largest_output()
{
    size_t largest = 0;
    for (const CodeRow& row : CODE_TABLE)
        largest = row.cap() * row.group > largest ? row.cap() * row.group : largest;
    return largest;
}
static_assert(largest_output() + WRITE_OVERSHOOT <= OUTPUT_ROOM,
              "the free room holds any code's output and its overshoot");

#if VELPACK_DECODER_SSE2
using Block16 = __m128i;
inline Block16 load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, Block16 v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline Block16 splat(uint8_t v)
{
    return _mm_set1_epi8(char(v));
}
inline Block16 splat_pair(uint8_t first, uint8_t second)
{
    return _mm_set1_epi16(int16_t(uint16_t(first | second << 8)));
}
// `count` pairs (fixed, free_bytes[i]), 16 at a time.
inline void put_pairs(uint8_t* dst, uint8_t fixed, const uint8_t* free_bytes, size_t count)
{
    Block16 repeated = splat(fixed);
    size_t i = 0;
    do {
        Block16 free_block = load16(free_bytes + i);
        store16(dst, _mm_unpacklo_epi8(repeated, free_block));
        store16(dst + 16, _mm_unpackhi_epi8(repeated, free_block));
        i += 16;
        dst += 32;
    } while (i < count);
}
#else
struct Block16 {
    uint8_t bytes[16];
};
inline Block16 load16(const uint8_t* p)
{
    Block16 v;
    std::memcpy(v.bytes, p, 16);
    return v;
}
inline void store16(uint8_t* p, const Block16& v)
{
    std::memcpy(p, v.bytes, 16);
}
inline Block16 splat(uint8_t v)
{
    Block16 b;
    std::memset(b.bytes, v, 16);
    return b;
}
inline Block16 splat_pair(uint8_t first, uint8_t second)
{
    Block16 b;
    for (size_t i = 0; i < 16; i += 2) {
        b.bytes[i] = first;
        b.bytes[i + 1] = second;
    }
    return b;
}
inline void put_pairs(uint8_t* dst, uint8_t fixed, const uint8_t* free_bytes, size_t count)
{
    put_interleave<1>(dst, &fixed, free_bytes, count);
}
#endif

// Stores `pattern` at 0, step, 2 step ... until `count` bytes are covered
// (step is a multiple of the pattern's period).
inline void store_repeated(uint8_t* dst, Block16 pattern, size_t count, size_t step)
{
    // The first two stores whatever the count, which most runs do not pass:
    // a loop would be one more branch to guess.
    store16(dst, pattern);
    store16(dst + step, pattern);
    for (size_t i = 2 * step; i < count; i += step)
        store16(dst + i, pattern);
}

// `count` bytes (at least 1) moved in 16-byte blocks, two at a time: half
// as many turns of the loop for a long literal run or copy.
inline void copy_wild(uint8_t* dst, const uint8_t* src, size_t count)
{
    size_t i = 0;
    do {
        std::memcpy(dst + i, src + i, 16);
        std::memcpy(dst + i + 16, src + i + 16, 16);
        i += 32;
    } while (i < count);
}
static_assert(32 - 1 <= WRITE_OVERSHOOT, "copy_wild writes no further than the overshoot");
static_assert(1 + (LITERAL_RUN_MAX + 31) / 32 * 32 <= FAST_TAIL,
              "a literal run's blocks read inside the stream");

// A copy's `length` bytes from `distance` back (at most what is
// written), with the meaning of a byte-by-byte copy. A block no longer than
// the distance reads only bytes already written; below 8 the first 8 bytes
// go one at a time, after which the output repeats with a period of at
// least 8 that is a multiple of the distance.
inline void copy_back_wild(uint8_t* dst, size_t distance, size_t length)
{
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
        copy_wild(dst, src, length);
        return;
    }
    size_t period = distance;
    size_t i = 0;
    if (distance < 8) {
        for (; i < 8; ++i)
            dst[i] = src[i];
        period = (8 + distance - 1) / distance * distance;
    }
    for (; i < length; i += 8)
        std::memcpy(dst + i, dst + i - period, 8);
}

// Literal runs and copies read without a branch on which of them a code
// is: a table from the code byte gives each one's fields as a base and bits
// of the two bytes after the code byte (all in the fast section), so the
// processor has no guess to get wrong. Most of them are then one 32-byte move
// of a literal run's bytes or of a copy's from at least a block back.
constexpr size_t SHORT_BLOCK = 16;
constexpr size_t SHORT_MOVE = 2 * SHORT_BLOCK;
static_assert(SHORT_MOVE <= WRITE_OVERSHOOT + 1, "a move writes no further than the overshoot");
static_assert(1 + SHORT_MOVE <= FAST_TAIL, "a literal run's move reads inside the stream");

// A field of a code: base + ((operands >> shift) & mask), where `operands`
// is the two bytes after the code byte, the first one low.
template <typename Mask>
struct ShortField {
    uint8_t base;
    uint8_t shift;
    Mask mask;

    constexpr size_t of(size_t operands) const { return base + ((operands >> shift) & mask); }
};

// A code byte's row, in 8 bytes: its stream size (0 for the codes the
// table leaves to their handlers), its plain length and a copy's distance.
// A literal run's distance has no mask and is SHORT_BLOCK, which no check
// refuses.
struct ShortRow {
    uint8_t size;
    ShortField<uint8_t> length;
    ShortField<uint16_t> distance;

    constexpr bool literal() const { return distance.mask == 0; }
};
static_assert(sizeof(ShortRow) == 8, "a row is one load");

// Where the count field lies in the two operand bytes.
constexpr ShortField<uint8_t> count_field_of(const CodeRow& row)
{
    switch (row.count_field) {
    case CountField::BYTE1:
        return {uint8_t(row.min), 0, 0xFF};
    case CountField::LOW_NIBBLE1:
        return {uint8_t(row.min), 0, 0x0F};
    case CountField::HIGH_NIBBLE2:
        return {uint8_t(row.min), 12, 0x0F};
    case CountField::BYTE2:
        return {uint8_t(row.min), 8, 0xFF};
    default:
        return {0, 0, 0};
    }
}

// The copies' distances as fields; checked against copy_distance_in below.
constexpr ShortField<uint16_t> distance_field_of(uint8_t op)
{
    using Field = ShortField<uint16_t>;
    return op == OP_COPY_FAR    ? Field{1, 0, 0xFFF}
           : op == OP_COPY_LONG ? Field{1, 0, 0xFF}
                                : Field{row_of(OP_COPY_STRIDE8).stride, 1, 0x78};
}

struct ShortTable {
    ShortRow of[256];
};

constexpr ShortTable make_short_table()
{
    ShortTable table{};
    for (unsigned op = 0; op < 256; ++op) {
        const CodeRow& row = row_of(uint8_t(op));
        ShortRow& r = table.of[op];
        if (op <= OP_LITERAL_LAST) {
            unsigned count = op + row.min;
            r = {uint8_t(row.code_size(count)), {uint8_t(count), 0, 0}, {SHORT_BLOCK, 0, 0}};
        } else if (is_copy(uint8_t(op))) {
            r = {row.size, count_field_of(row), distance_field_of(uint8_t(op))};
        }
    }
    return table;
}

constexpr ShortTable SHORT_TABLE = make_short_table();

// Whether the row of `op` gives the code's fields for these operand bytes.
constexpr bool short_row_is_exact(unsigned op, uint8_t first, uint8_t second)
{
    const ShortRow& r = SHORT_TABLE.of[op];
    const uint8_t code[3] = {uint8_t(op), first, second};
    const size_t operands = first | size_t(second) << 8;
    const CodeRow& row = row_of(uint8_t(op));
    unsigned count = count_in(row.count_field, row.min, code);
    return r.length.of(operands) == count && r.size == row.code_size(count) &&
           (r.literal() || r.distance.of(operands) == copy_distance_in(uint8_t(op), code));
}

// Each operand byte through all its values beside a few of the other's:
// every field is bits of one or both.
constexpr bool short_table_is_exact()
{
    const uint8_t others[] = {0x00, 0x0F, 0xF0, 0xFF, 0x5A};
    for (unsigned op = 0; op < 256; ++op) {
        if (SHORT_TABLE.of[op].size == 0)
            continue;
        if (op <= OP_LITERAL_LAST) { // no operand bytes
            if (!short_row_is_exact(op, 0, 0))
                return false;
            continue;
        }
        for (unsigned value = 0; value < 256; ++value)
            for (uint8_t other : others)
                if (!short_row_is_exact(op, uint8_t(value), other) ||
                    !short_row_is_exact(op, other, uint8_t(value)))
                    return false;
    }
    return true;
}
static_assert(short_table_is_exact(), "the table's fields are the codes'");

// Where a short code's bytes come from: picked by arithmetic, which the
// compiler does not turn back into a branch as it may a choice.
inline const uint8_t* short_source(const ShortRow& row, const uint8_t* code, uint8_t* dst,
                                   size_t distance)
{
    const uintptr_t copy = uintptr_t(dst) - distance;
    const uintptr_t literal = uintptr_t(code + 1);
    const uintptr_t is_literal = uintptr_t(0) - uintptr_t(row.literal());
    return reinterpret_cast<const uint8_t*>(copy ^ ((copy ^ literal) & is_literal));
}

// The one move of a short code: two blocks, the second loaded after the
// first is stored, which a copy from at least a block back needs.
inline void copy_short(uint8_t* dst, const uint8_t* src)
{
    store16(dst, load16(src));
    store16(dst + SHORT_BLOCK, load16(src + SHORT_BLOCK));
}

#if VELPACK_DECODER_SSSE3
// For each distance below a block, which of the 16 bytes at the source
// each of the short move's bytes is: the distance's bytes over and over.
// Row 0 stands for the distances of a block or more: the bytes in order,
// the second block loaded a block further on once the first is stored; a
// near copy's second block picks from the same 16 bytes as its first.
struct NearShuffle {
    uint8_t places[SHORT_BLOCK][SHORT_MOVE];
    uint8_t second_from[SHORT_BLOCK];
};

constexpr NearShuffle make_near_shuffle()
{
    NearShuffle n{};
    for (unsigned d = 0; d < SHORT_BLOCK; ++d) {
        for (unsigned i = 0; i < SHORT_MOVE; ++i)
            n.places[d][i] = uint8_t(d == 0 ? i % SHORT_BLOCK : i % d);
        n.second_from[d] = d == 0 ? SHORT_BLOCK : 0;
    }
    return n;
}

constexpr NearShuffle NEAR_SHUFFLE = make_near_shuffle();

// The short move for a copy from any distance, and for a literal run: a
// near copy's bytes are picked from the 16 at its source, so that it needs
// no way out of the move, whose guess is mostly wrong on the few near
// copies. Their source's 16 bytes reach past the output into the free
// room; the shuffle picks none of those.
__attribute__((target("ssse3"))) inline void copy_short_shuffled(uint8_t* dst, const uint8_t* src,
                                                                 size_t distance)
{
    const size_t near = distance & (size_t(0) - size_t(distance < SHORT_BLOCK));
    const uint8_t* places = NEAR_SHUFFLE.places[near];
    store16(dst, _mm_shuffle_epi8(load16(src), load16(places)));
    store16(dst + SHORT_BLOCK, _mm_shuffle_epi8(load16(src + NEAR_SHUFFLE.second_from[near]),
                                                load16(places + SHORT_BLOCK)));
}
#endif

// Carries out the code OP at `code`, which lies in the fast section, and
// moves `code` past it and `dst` past its output. Returns false, having
// written nothing, for a copy that reaches before `base`.
template <uint8_t OP>
inline bool fast_code(const uint8_t*& code_at, uint8_t*& dst, const uint8_t* base)
{
    const uint8_t* code = code_at;
    const unsigned count = count_as<OP>(code);
    code_at += row_of(OP).code_size(count);
    size_t written = size_t(count) * row_of(OP).group;
    if constexpr (is_copy(OP)) {
        size_t distance = copy_distance_in(OP, code);
        if (distance > size_t(dst - base))
            return false;
        copy_back_wild(dst, distance, count);
    } else if constexpr (OP == OP_LITERAL) {
        copy_wild(dst, code + 1, count);
    } else if constexpr (OP == OP_NIBBLE_RUN) {
        store_repeated(dst, splat(uint8_t(code[1] >> 4)), written, 16);
    } else if constexpr (OP == OP_BYTE_RUN) {
        store_repeated(dst, splat(code[2]), written, 16);
    } else if constexpr (OP == OP_NIBBLE_PAIR_RUN) {
        store_repeated(dst, splat_pair(code[2] & 0x0F, uint8_t(code[2] >> 4)), written, 16);
    } else if constexpr (OP == OP_PAIR_RUN) {
        store_repeated(dst, splat_pair(code[2], code[3]), written, 16);
    } else if constexpr (OP == OP_TRIPLE_RUN) {
        uint8_t pattern[16];
        for (size_t i = 0; i < 16; ++i)
            pattern[i] = code[2 + i % 3];
        store_repeated(dst, load16(pattern), written, 15);
    } else if constexpr (OP == OP_FIX1_INTERLEAVE) {
        put_pairs(dst, code[2], code + 3, count);
    } else if constexpr (OP == OP_FIX2_INTERLEAVE) {
        put_interleave<2>(dst, code + 2, code + 4, count);
    } else if constexpr (OP == OP_FIX3_INTERLEAVE) {
        put_interleave<3>(dst, code + 2, code + 5, count);
    } else if constexpr (OP == OP_BYTE_UP) {
        put_byte_steps(dst, code[2], 1, count);
    } else if constexpr (OP == OP_BYTE_DOWN) {
        put_byte_steps(dst, code[2], 0xFF, count);
    } else if constexpr (OP == OP_BYTE_STEP) {
        put_byte_steps(dst, code[2], code[3], count);
    } else {
        static_assert(OP == OP_WORD_STEP, "every code but the end code has its case");
        put_word_steps(dst, code, count);
    }
    dst += written;
    return true;
}

#if VELPACK_DECODER_COMPUTED_GOTO
// The handlers of the fast loop, one per row of CODE_TABLE in its order,
// spread over the 256 code bytes: a jump needs one load from the code byte.
struct HandlerTable {
    const void* of[256];
};

HandlerTable spread_over_code_bytes(const void* const (&by_kind)[std::size(CODE_TABLE)])
{
    HandlerTable table;
    for (unsigned op = 0; op < 256; ++op)
        table.of[op] = by_kind[kind_index(uint8_t(op))];
    return table;
}
#endif

// The fast loop keeps the block's base, its write position and the last
// position that leaves OUTPUT_ROOM free in locals; they move with the block.
void grow_output(OutputBuffer& out, OutputWindow* window, uint8_t*& base, uint8_t*& dst,
                 uint8_t*& limit)
{
    out.pos = size_t(dst - base);
    make_room(out, window);
    base = out.base;
    dst = base + out.pos;
    limit = base + out.capacity - OUTPUT_ROOM;
}

// The loop built with SSE2 alone, and where the processor may have it the
// one with SSSE3's shuffle: decode_fast runs the best the processor has.
namespace plain_loop {
#define VELPACK_NEAR_SHUFFLE 0
#include "codec/decoder_fast_loop.inc"
#undef VELPACK_NEAR_SHUFFLE
} // namespace plain_loop

#if VELPACK_DECODER_SSSE3
VELPACK_SSSE3_BEGIN
namespace shuffle_loop {
#define VELPACK_NEAR_SHUFFLE 1
#include "codec/decoder_fast_loop.inc"
#undef VELPACK_NEAR_SHUFFLE
} // namespace shuffle_loop
VELPACK_SSSE3_END
#endif

Stop decode_fast(const uint8_t* stream, size_t length, size_t& read_pos, OutputBuffer& out,
                 OutputWindow* window, FastLoop loop)
{
#if VELPACK_DECODER_SSSE3
    if (loop == FastLoop::shuffle && best_fast_loop() == FastLoop::shuffle)
        return shuffle_loop::decode_fast(stream, length, read_pos, out, window);
#endif
    (void)loop;
    return plain_loop::decode_fast(stream, length, read_pos, out, window);
}

// Both loops over the whole stream, and the warnings of where they stopped.
unsigned decode_codes(const uint8_t* stream, size_t length, bool embedded,
                      OutputBuffer& out, OutputWindow* window, size_t& read_pos,
                      FastLoop loop = best_fast_loop())
{
    // The state stays in locals, which the loops keep in registers.
    read_pos = 1;
    Stop stop = decode_fast(stream, length, read_pos, out, window, loop);
    if (stop == Stop::NEAR_END)
        stop = decode_careful(stream, length, read_pos, out, window);
    unsigned warnings = 0;
    if (stop == Stop::NO_END_CODE)
        warnings |= WARNING_NO_END_CODE;
    if (stop == Stop::BAD_REFERENCE)
        warnings |= WARNING_BAD_BACK_REFERENCE;
    if (read_pos != length && !(embedded && stop == Stop::END_CODE))
        warnings |= WARNING_BAD_CODED_LENGTH;
    return warnings;
}

} // namespace

FastLoop best_fast_loop()
{
#if VELPACK_DECODER_SSSE3
    static const FastLoop best =
        __builtin_cpu_supports("ssse3") ? FastLoop::shuffle : FastLoop::plain;
    return best;
#else
    return FastLoop::plain;
#endif
}

DecodeResult decode_block(const uint8_t* stream, size_t length, bool embedded)
{
    return decode_block_in(best_fast_loop(), stream, length, embedded);
}

DecodeResult decode_block_in(FastLoop loop, const uint8_t* stream, size_t length, bool embedded)
{
    OutputBuffer out;
    size_t read_pos;
    unsigned warnings = decode_codes(stream, length, embedded, out, nullptr, read_pos, loop);
    return DecodeResult{std::move(out), read_pos, warnings};
}

HandedOn decode_windowed(const uint8_t* stream, size_t length, bool embedded, Sink sink,
                         void* context, size_t window_size)
{
    OutputBuffer out;
    // The block is OUTPUT_STEP bytes; a window uses as much of it as asked.
    size_t smallest = HISTORY + OUTPUT_ROOM + 1;
    out.capacity = window_size < smallest ? smallest
                   : window_size < out.capacity ? window_size
                                                : out.capacity;
    OutputWindow window{sink, context, 0, 0};
    HandedOn r;
    r.warnings = decode_codes(stream, length, embedded, out, &window, r.read_pos);
    if (out.pos > window.handed)
        hand_over(out, window);
    r.plain_size = window.dropped + out.pos;
    return r;
}

HandedOn decode_into_block(const uint8_t* stream, size_t length, bool embedded, uint8_t* block,
                           size_t capacity)
{
    // The caller's block stands in for the output's own while it lasts;
    // one too small to keep the free room is left before the first code.
    OutputBuffer out(0);
    out.base = block;
    out.capacity = capacity;
    OutputWindow window{nullptr, nullptr, 0, 0, block, capacity, true};
    HandedOn r;
    try {
        if (capacity <= OUTPUT_ROOM)
            leave_caller_block(out, window);
        r.warnings = decode_codes(stream, length, embedded, out, &window, r.read_pos);
    } catch (...) {
        if (window.straight)
            out.release(); // the caller's block is not ours to free
        throw;
    }
    if (window.straight) {
        r.plain_size = out.pos;
        out.release();
        return r;
    }
    if (out.pos > window.handed)
        hand_over(out, window);
    r.plain_size = window.dropped + out.pos;
    return r;
}

} // namespace velpack
