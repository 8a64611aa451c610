// A sector's own check data: the EDC (a CRC-32 over its header or
// sub-header and data) and, for Mode 1 and Mode 2 Form 1, the ECC, a
// Reed-Solomon product code over GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1) whose P
// parity protects 86 columns of 24 bytes and whose Q parity 52 diagonals of
// 43 bytes, as ECMA-130 lays them out.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "disc/byte_blocks.h"
#include "disc/sector_layout.h"
#include "disc/velpack_disc.h"

// The EDC by carry-less multiplication where the processor may have it,
// chosen when the program runs; by tables elsewhere, and everywhere with
// VELPACK_PORTABLE_DISC_CHECK.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(VELPACK_PORTABLE_DISC_CHECK)
#include <emmintrin.h>
#include <wmmintrin.h>
#define VELPACK_EDC_CLMUL 1
#endif

namespace velpack {

namespace {

// ---- EDC: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least significant
// bit first, starting from zero; sixteen bytes a step, table k giving what
// a byte does to the register k bytes later.

constexpr uint32_t EDC_POLYNOMIAL = 0xD8018001; // reflected
constexpr int EDC_SLICES = 16;

struct EdcTables {
    uint32_t t[EDC_SLICES][256];
    EdcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ ((crc & 1) ? EDC_POLYNOMIAL : 0);
            t[0][i] = crc;
        }
        for (int k = 1; k < EDC_SLICES; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

const EdcTables& edc_tables()
{
    static const EdcTables tables;
    return tables;
}

uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The four bytes of `word`, the last of them `after` bytes before the end
// of the step.
inline uint32_t edc_word(const EdcTables& tables, uint32_t word, int after)
{
    return tables.t[after + 3][word & 0xFF] ^ tables.t[after + 2][(word >> 8) & 0xFF] ^
           tables.t[after + 1][(word >> 16) & 0xFF] ^ tables.t[after][word >> 24];
}

// The register after `length` more bytes.
uint32_t edc_by_tables(uint32_t crc, const uint8_t* data, size_t length)
{
    const EdcTables& tables = edc_tables();
    for (; length >= 16; data += 16, length -= 16)
        crc = edc_word(tables, crc ^ load_le32(data), 12) ^ edc_word(tables, load_le32(data + 4), 8) ^
              edc_word(tables, load_le32(data + 8), 4) ^ edc_word(tables, load_le32(data + 12), 0);
    for (; length > 0; ++data, --length)
        crc = (crc >> 8) ^ tables.t[0][(crc ^ *data) & 0xFF];
    return crc;
}

#if VELPACK_EDC_CLMUL

// With carry-less multiplication (PCLMULQDQ, where the processor has it):
// the bytes read as a polynomial, first bit highest, 16 bytes at a time.
// Starting from zero, the EDC of a message is its remainder times x^32, so
// any 16 bytes congruent to all the bytes so far (times the right power of
// x) stand for them: a block is folded forward onto the next by
// multiplying its two halves by x^(n + 64) and x^n mod P, which keeps that
// congruence, and the tables finish the last 16 bytes and the tail. Bit i
// of a 64-bit operand is the coefficient of x^(63 - i), so a product comes
// out times x, taken back by the constants' exponents.

constexpr uint32_t EDC_POLYNOMIAL_FORWARD = 0x8001801B; // x^31 in the top bit, x^32 implied
constexpr size_t EDC_CLMUL_AT_LEAST = 64;

constexpr uint32_t x_power_mod(unsigned n)
{
    uint32_t r = 1;
    for (; n > 0; --n)
        r = (r << 1) ^ ((r >> 31) ? EDC_POLYNOMIAL_FORWARD : 0);
    return r;
}

constexpr uint64_t as_operand(uint32_t remainder)
{
    uint32_t reflected = 0;
    for (int i = 0; i < 32; ++i)
        reflected |= ((remainder >> i) & 1u) << (31 - i);
    return uint64_t(reflected) << 32;
}

// The pair that folds a block forward by `bits`: its first half (the
// higher powers) times x^(bits + 64 - 1), its second times x^(bits - 1).
struct Fold {
    uint64_t first, second;
};
constexpr Fold fold_by(unsigned bits)
{
    return {as_operand(x_power_mod(bits + 64 - 1)), as_operand(x_power_mod(bits - 1))};
}
constexpr Fold FOLD_128 = fold_by(128), FOLD_512 = fold_by(512);

bool has_clmul()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return yes;
}

__attribute__((target("sse2,pclmul"))) inline __m128i fold_onto(__m128i x, __m128i by, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x00), _mm_clmulepi64_si128(x, by, 0x11)),
                         next);
}

__attribute__((target("sse2,pclmul"))) inline __m128i load_at(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four blocks folded side by side, 64 bytes a step, then into one.
__attribute__((target("sse2,pclmul"))) uint32_t edc_folded(const uint8_t* data, size_t length)
{
    const __m128i by512 = _mm_set_epi64x(int64_t(FOLD_512.second), int64_t(FOLD_512.first));
    const __m128i by128 = _mm_set_epi64x(int64_t(FOLD_128.second), int64_t(FOLD_128.first));
    __m128i x[4];
    for (int i = 0; i < 4; ++i)
        x[i] = load_at(data + 16 * i);
    for (data += 64, length -= 64; length >= 64; data += 64, length -= 64)
        for (int i = 0; i < 4; ++i)
            x[i] = fold_onto(x[i], by512, load_at(data + 16 * i));
    __m128i one = x[0];
    for (int i = 1; i < 4; ++i)
        one = fold_onto(one, by128, x[i]);
    for (; length >= 16; data += 16, length -= 16)
        one = fold_onto(one, by128, load_at(data));
    uint8_t standing_for[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(standing_for), one);
    return edc_by_tables(edc_by_tables(0, standing_for, 16), data, length);
}

#endif

// ---- ECC
//
// Both parities are Horner sums run across 16-byte blocks of lanes, read
// straight from the sector: P's lanes are its 86 columns, a row at a time.
// Q's diagonals cross the rows, so Q runs down the rows too: row r is added
// into a line of accumulators shifted by 2(26 - r) bytes, so that every
// byte of one diagonal falls at a place p (in words) with p = -m (mod 26),
// m its diagonal, and the line is multiplied by alpha after each row. A
// byte of column c then carries alpha^(26 - r) where its diagonal needs
// alpha^(43 - c); the difference, alpha^(43 - p), depends on its place
// only, and is made up once at the end, as the places are folded into the
// 52 diagonals. No copy, no transposition.

constexpr size_t P_COLUMNS = 86, P_ROWS = 24;
constexpr size_t Q_DIAGONALS = 52, Q_LENGTH = 43;
constexpr size_t Q_ROWS = 26; // the 24 rows and P's two, that Q covers
constexpr size_t ROW = P_COLUMNS;
constexpr size_t ECC_SPAN = Q_ROWS * ROW; // header to P parity: what Q covers
static_assert(HEADER_AT + ECC_SPAN == Q_PARITY_AT, "Q covers everything before it");
static_assert(P_ROWS * ROW == P_PARITY_AT - HEADER_AT, "P covers header to zero bytes");
static_assert(P_PARITY_SIZE == 2 * ROW && Q_PARITY_SIZE == 2 * Q_DIAGONALS, "two of each");

// a * alpha, with alpha = x.
inline uint8_t times_alpha(uint8_t a)
{
    return uint8_t((a << 1) ^ ((a >> 7) * 0x1D));
}

// Products in GF(2^8), bit by bit: only for building tables.
uint8_t gf_product(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (; b != 0; b >>= 1, a = times_alpha(a))
        if (b & 1)
            product ^= a;
    return product;
}

// Division by 1 + alpha, which turns the two sums of a vector into its
// first parity byte.
struct DivideTable {
    uint8_t t[256];
    DivideTable()
    {
        for (unsigned i = 0; i < 256; ++i)
            t[uint8_t(i ^ times_alpha(uint8_t(i)))] = uint8_t(i);
    }
};

const DivideTable& divide_by_one_plus_alpha()
{
    static const DivideTable table;
    return table;
}

// Parity of `count` vectors from their Horner sum `a` (each byte times
// alpha once per element after it, and once more) and plain sum `b`: the
// pair that makes both syndromes zero.
void parity_from_sums(const uint8_t* a, const uint8_t* b, size_t count, uint8_t* out)
{
    const uint8_t* divide = divide_by_one_plus_alpha().t;
    for (size_t i = 0; i < count; ++i) {
        uint8_t first = divide[uint8_t(times_alpha(a[i]) ^ b[i])];
        out[i] = first;
        out[i + count] = uint8_t(first ^ b[i]);
    }
}

// Whether `count` vectors with sums `a` and `b` and the parity pair at
// `parity` have both syndromes zero: the same as parity_from_sums giving
// that pair, as the pair is the only one that does.
bool parity_matches(const uint8_t* a, const uint8_t* b, size_t count, const uint8_t* parity)
{
    Block wrong = zero_block();
    for (size_t at = 0;; at = std::min(at + BLOCK_SIZE, count - BLOCK_SIZE)) {
        Block first = load_block(parity + at), second = load_block(parity + count + at);
        wrong = wrong | (times_alpha(load_block(a + at) ^ first) ^ second) |
                (load_block(b + at) ^ first ^ second);
        if (at + BLOCK_SIZE == count)
            return is_zero(wrong);
    }
}

// Masks of the bytes of a row as it is read in blocks that start before
// it or run past it: MASK_LEAD zeros, the row, zeros. The second without
// a Mode 2 header, which the ECC counts as zeros so that the parity holds
// wherever the sector is written.
constexpr size_t MASK_LEAD = 64, MASK_TRAIL = 64;
struct RowMasks {
    uint8_t row[MASK_LEAD + ROW + MASK_TRAIL] = {};
    uint8_t row_without_header[sizeof row] = {};
    RowMasks()
    {
        std::memset(row + MASK_LEAD, 0xFF, ROW);
        std::memcpy(row_without_header, row, sizeof row);
        std::memset(row_without_header + MASK_LEAD, 0, HEADER_SIZE);
    }
};

const RowMasks& row_masks()
{
    static const RowMasks masks;
    return masks;
}

// `real_header`: the Mode 2 header counted as it is, as some discs were
// mastered against the standard.
const uint8_t* row0_mask(const uint8_t* raw, bool real_header)
{
    const RowMasks& masks = row_masks();
    return (raw[MODE_AT] == 2 && !real_header ? masks.row_without_header : masks.row) + MASK_LEAD;
}

// P: the 86 columns in six blocks, the last one overlapping the fifth.
constexpr size_t P_BLOCKS = 6;
constexpr size_t P_BLOCK_AT[P_BLOCKS] = {0, 16, 32, 48, 64, ROW - BLOCK_SIZE};

// The sums of P's 86 columns over the 24 rows from the header.
void p_sums(const uint8_t* raw, uint8_t* a, uint8_t* b, bool real_header)
{
    const uint8_t* span = raw + HEADER_AT;
    Block sum_a[P_BLOCKS], sum_b[P_BLOCKS];
    for (size_t i = 0; i < P_BLOCKS; ++i) {
        Block x = load_block(span + P_BLOCK_AT[i]);
        if (i == 0)
            x = x & load_block(row0_mask(raw, real_header));
        sum_b[i] = x;
        sum_a[i] = times_alpha(x);
    }
    for (size_t k = 1; k < P_ROWS; ++k)
        for (size_t i = 0; i < P_BLOCKS; ++i) {
            Block x = load_block(span + k * ROW + P_BLOCK_AT[i]);
            sum_b[i] ^= x;
            sum_a[i] = times_alpha(sum_a[i] ^ x);
        }
    for (size_t i = 0; i < P_BLOCKS; ++i) {
        store_block(a + P_BLOCK_AT[i], sum_a[i]);
        store_block(b + P_BLOCK_AT[i], sum_b[i]);
    }
}

// Q: the line of places, 2 bytes each, rows shifted into it.
constexpr size_t Q_PLACES = Q_ROWS + Q_LENGTH;         // place 0 stays empty
constexpr size_t Q_LINE_BLOCKS = (2 * Q_PLACES + BLOCK_SIZE - 1) / BLOCK_SIZE;
constexpr size_t Q_SHIFT_0 = 2 * Q_ROWS;               // row 0's shift, in bytes
static_assert(MASK_LEAD >= Q_SHIFT_0, "the masks cover the line before row 0");
static_assert(Q_SHIFT_0 % BLOCK_SIZE <= HEADER_AT, "row 0's first block starts in the sector");
static_assert(sizeof(RowMasks::row) >= MASK_LEAD - Q_SHIFT_0 + 2 * (Q_ROWS - 1) +
                                           Q_LINE_BLOCKS * BLOCK_SIZE,
              "and after the last row");
// The blocks of the last row run past it into Q's parity, never past the
// sector.
static_assert(HEADER_AT + (Q_ROWS - 1) * (ROW + 2) - Q_SHIFT_0 + Q_LINE_BLOCKS * BLOCK_SIZE <=
                  RAW_SECTOR_SIZE,
              "the last row's blocks stay in the sector");

// What the bytes at each place are multiplied by to give them their
// diagonal's weight, alpha^(43 - p): for each block of the line, and each
// bit of a byte from the top, the weights of its lanes' places times
// alpha^bit, so that a byte times its weight is the sum of those its bits
// pick.
struct PlaceWeights {
    uint8_t times_bit[Q_LINE_BLOCKS][8][BLOCK_SIZE] = {}; // [block][7 - bit][lane]
    PlaceWeights()
    {
        for (size_t i = 0; i < Q_LINE_BLOCKS; ++i)
            for (size_t lane = 0; lane < BLOCK_SIZE; ++lane) {
                size_t p = (i * BLOCK_SIZE + lane) / 2;
                if (p >= Q_PLACES)
                    continue; // past the line: always zero
                uint8_t weight = 1;
                for (size_t n = (Q_LENGTH + 255 - p) % 255; n > 0; --n)
                    weight = times_alpha(weight);
                for (int bit = 7; bit >= 0; --bit)
                    times_bit[i][7 - bit][lane] = gf_product(weight, uint8_t(1u << bit));
            }
    }
};

const PlaceWeights& place_weights()
{
    static const PlaceWeights weights;
    return weights;
}

Block weighted(Block x, const uint8_t (&times_bit)[8][BLOCK_SIZE])
{
    Block product = zero_block();
    for (size_t bit = 0; bit < 8; ++bit, x = shifted_up(x))
        product ^= top_bits(x) & load_block(times_bit[bit]);
    return product;
}

// Places p, p + 26 and p + 52 hold the same diagonal: the line in three
// stretches of 52 bytes.
constexpr size_t Q_STRETCH = 2 * Q_ROWS;
constexpr size_t Q_FOLDED_BYTES = 3 * Q_STRETCH;
static_assert(Q_FOLDED_BYTES >= Q_LINE_BLOCKS * BLOCK_SIZE, "the stretches hold the line");
constexpr size_t Q_STRETCH_BLOCK_AT[4] = {0, 16, 32, Q_STRETCH - BLOCK_SIZE};

// The 52 sums of places p = 0..25 (mod 26) from the line, then in the
// diagonals' order: place p holds diagonal -p (mod 26).
void fold_line(const Block* line, uint8_t* sums)
{
    uint8_t places[Q_FOLDED_BYTES] = {};
    for (size_t i = 0; i < Q_LINE_BLOCKS; ++i)
        store_block(places + i * BLOCK_SIZE, line[i]);
    uint8_t folded[Q_STRETCH];
    for (size_t at : Q_STRETCH_BLOCK_AT)
        store_block(folded + at, load_block(places + at) ^ load_block(places + Q_STRETCH + at) ^
                                     load_block(places + 2 * Q_STRETCH + at));
    for (size_t m = 0; m < Q_ROWS; ++m) {
        size_t p = (Q_ROWS - m) % Q_ROWS;
        sums[2 * m] = folded[2 * p];
        sums[2 * m + 1] = folded[2 * p + 1];
    }
}

// The sums of Q's 52 diagonals over the 26 rows from the header, with
// whatever P parity the sector holds.
void q_sums(const uint8_t* raw, uint8_t* a, uint8_t* b, bool real_header)
{
    const uint8_t* span = raw + HEADER_AT;
    const uint8_t* mask = row_masks().row + MASK_LEAD;
    Block line_a[Q_LINE_BLOCKS], line_b[Q_LINE_BLOCKS];
    // Row 0 lies past the blocks before its shift; they start empty.
    const size_t first = Q_SHIFT_0 / BLOCK_SIZE;
    for (size_t i = 0; i < first; ++i)
        line_a[i] = line_b[i] = zero_block();
    for (size_t i = first; i < Q_LINE_BLOCKS; ++i) {
        ptrdiff_t at = ptrdiff_t(i * BLOCK_SIZE) - ptrdiff_t(Q_SHIFT_0); // from a little before the header
        Block x = load_block(span + at) & load_block(row0_mask(raw, real_header) + at);
        line_b[i] = x;
        line_a[i] = times_alpha(x);
    }
    for (size_t r = 1; r < Q_ROWS; ++r) {
        // Row r, shifted by Q_SHIFT_0 - 2r: block i starts `at` bytes into it.
        for (size_t i = 0; i < Q_LINE_BLOCKS; ++i) {
            ptrdiff_t at = ptrdiff_t(i * BLOCK_SIZE + 2 * r) - ptrdiff_t(Q_SHIFT_0);
            Block x = load_block(span + r * ROW + at) & load_block(mask + at);
            line_b[i] ^= x;
            line_a[i] = times_alpha(line_a[i] ^ x);
        }
    }
    const PlaceWeights& weights = place_weights();
    for (size_t i = 0; i < Q_LINE_BLOCKS; ++i)
        line_a[i] = weighted(line_a[i], weights.times_bit[i]);
    fold_line(line_a, a);
    fold_line(line_b, b);
}

bool is_mode2(const uint8_t* raw)
{
    return raw[MODE_AT] == 2;
}

bool is_form2(const uint8_t* raw)
{
    return is_mode2(raw) && (raw[SUBHEADER_AT + 2] & SUBMODE_FORM2);
}

// Where a sector's EDC lies and what it covers.
struct EdcPlace {
    size_t from, at;
};

EdcPlace edc_place(const uint8_t* raw)
{
    if (!is_mode2(raw))
        return EdcPlace{0, MODE1_EDC_AT};
    return is_form2(raw) ? EdcPlace{SUBHEADER_AT, FORM2_EDC_AT} : EdcPlace{SUBHEADER_AT, FORM1_EDC_AT};
}

// Whether a Mode 1 or Form 1 sector's P and Q parity are those of its bytes.
bool ecc_matches(const uint8_t* raw, bool real_header = false)
{
    uint8_t a[P_COLUMNS], b[P_COLUMNS];
    p_sums(raw, a, b, real_header);
    if (!parity_matches(a, b, P_COLUMNS, raw + P_PARITY_AT))
        return false;
    q_sums(raw, a, b, real_header);
    return parity_matches(a, b, Q_DIAGONALS, raw + Q_PARITY_AT);
}

} // namespace

uint32_t sector_edc(const uint8_t* data, size_t length)
{
#if VELPACK_EDC_CLMUL
    if (length >= EDC_CLMUL_AT_LEAST && has_clmul())
        return edc_folded(data, length);
#endif
    return edc_by_tables(0, data, length);
}

void write_sector_check(uint8_t raw[RAW_SECTOR_SIZE], bool keep_zero_edc, bool ecc_over_header)
{
    EdcPlace edc = edc_place(raw);
    if (!(keep_zero_edc && is_form2(raw)))
        store_le32(raw + edc.at, sector_edc(raw + edc.from, edc.at - edc.from));
    if (is_form2(raw))
        return;
    if (!is_mode2(raw))
        std::memset(raw + MODE1_ZERO_AT, 0, P_PARITY_AT - MODE1_ZERO_AT);
    uint8_t a[P_COLUMNS], b[P_COLUMNS];
    p_sums(raw, a, b, ecc_over_header);
    parity_from_sums(a, b, P_COLUMNS, raw + P_PARITY_AT);
    q_sums(raw, a, b, ecc_over_header); // over the P parity just written
    parity_from_sums(a, b, Q_DIAGONALS, raw + Q_PARITY_AT);
}

bool ecc_over_real_header(const uint8_t raw[RAW_SECTOR_SIZE])
{
    return is_mode2(raw) && !is_form2(raw) && !ecc_matches(raw) && ecc_matches(raw, true);
}

SectorState check_sector(const Sector& sector)
{
    const uint8_t* raw = sector.raw;
    switch (sector.kind) {
    case SectorKind::cooked:
    case SectorKind::audio:
    case SectorKind::mode2_formless:
        return SectorState::unchecked;
    default:
        break;
    }
    EdcPlace edc = edc_place(raw);
    uint32_t stored = load_le32(raw + edc.at);
    bool edc_right = stored == sector_edc(raw + edc.from, edc.at - edc.from);
    if (sector.kind == SectorKind::mode2_form2)
        return edc_right ? SectorState::valid : stored == 0 ? SectorState::zero_edc : SectorState::bad;
    bool ecc_right = ecc_matches(raw);
    if (sector.kind == SectorKind::mode1 &&
        !std::all_of(raw + MODE1_ZERO_AT, raw + P_PARITY_AT, [](uint8_t b) { return b == 0; }))
        return SectorState::bad;
    if (edc_right && ecc_right)
        return SectorState::valid;
    // Sectors mastered with neither: the EDC zero, the ECC zero or right.
    bool ecc_zero = std::all_of(raw + P_PARITY_AT, raw + RAW_SECTOR_SIZE,
                                [](uint8_t b) { return b == 0; });
    if (stored == 0 && !edc_right && (ecc_right || ecc_zero))
        return SectorState::zero_edc;
    return SectorState::bad;
}

const char* sector_state_name(SectorState state)
{
    switch (state) {
    case SectorState::valid: return "valid";
    case SectorState::zero_edc: return "zero EDC";
    case SectorState::bad: return "bad";
    case SectorState::unchecked: return "unchecked";
    }
    return "?";
}

namespace {

// One thread's share: a run of sectors and what it found.
struct CheckShare {
    uint32_t first = 0, count = 0;
    DiscCheck found;
};

void check_share(const DiscImage& disc, CheckShare& share)
{
    Sector sector;
    DiscCheck& found = share.found;
    for (uint32_t lba = share.first; lba < share.first + share.count; ++lba) {
        DiscError error = disc.read_sector(lba, sector);
        if (error == DiscError::sector_out_of_range) {
            ++found.unchecked; // a gap between tracks that no file holds
            continue;
        }
        if (error == DiscError::bad_sector_header) {
            ++found.bad;
            found.bad_lbas.push_back(lba);
            continue;
        }
        if (error != DiscError::none) {
            found.error = error;
            found.error_lba = lba;
            return;
        }
        switch (check_sector(sector)) {
        case SectorState::valid: ++found.valid; break;
        case SectorState::zero_edc: ++found.zero_edc; break;
        case SectorState::unchecked: ++found.unchecked; break;
        case SectorState::bad:
            ++found.bad;
            found.bad_lbas.push_back(lba);
            break;
        }
    }
}

} // namespace

DiscCheck check_disc(const DiscImage& disc, unsigned threads)
{
    constexpr uint32_t SHARE = 4096; // sectors a task: 9.6 MB of a raw image
    uint32_t total = disc.sector_count();
    std::vector<CheckShare> shares;
    for (uint32_t first = 0; first < total; first += std::min(SHARE, total - first)) {
        CheckShare s;
        s.first = first;
        s.count = std::min(SHARE, total - first);
        shares.push_back(s);
    }
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < shares.size();)
            check_share(disc, shares[i]);
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads && t < shares.size(); ++t)
            pool.emplace_back(worker);
    } catch (...) {
        // No thread to be had: fewer threads only make it slower.
    }
    worker();
    for (std::thread& t : pool)
        t.join();
    DiscCheck all;
    for (const CheckShare& s : shares) {
        const DiscCheck& f = s.found;
        all.valid += f.valid;
        all.zero_edc += f.zero_edc;
        all.bad += f.bad;
        all.unchecked += f.unchecked;
        all.bad_lbas.insert(all.bad_lbas.end(), f.bad_lbas.begin(), f.bad_lbas.end());
        if (f.error != DiscError::none && all.error == DiscError::none) {
            all.error = f.error;
            all.error_lba = f.error_lba;
        }
    }
    return all;
}

} // namespace velpack
