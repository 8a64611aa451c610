// A sector's own check data: the EDC (a CRC-32 over its header or
// sub-header and data) and, for Mode 1 and Mode 2 Form 1, the ECC, a
// Reed-Solomon product code over GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1) whose P
// parity protects 86 columns of 24 bytes and whose Q parity 52 diagonals of
// 43 bytes, as ECMA-130 lays them out.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "disc/byte_blocks.h"
#include "disc/sector_layout.h"
#include "disc/velpack_disc.h"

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

const uint8_t* row0_mask(const uint8_t* raw)
{
    const RowMasks& masks = row_masks();
    return (raw[MODE_AT] == 2 ? masks.row_without_header : masks.row) + MASK_LEAD;
}

// P: the 86 columns in six blocks, the last one overlapping the fifth.
constexpr size_t P_BLOCKS = 6;
constexpr size_t P_BLOCK_AT[P_BLOCKS] = {0, 16, 32, 48, 64, ROW - BLOCK_SIZE};

// The sums of P's 86 columns over the 24 rows from the header.
void p_sums(const uint8_t* raw, uint8_t* a, uint8_t* b)
{
    const uint8_t* span = raw + HEADER_AT;
    Block sum_a[P_BLOCKS], sum_b[P_BLOCKS];
    for (size_t i = 0; i < P_BLOCKS; ++i) {
        Block x = load_block(span + P_BLOCK_AT[i]);
        if (i == 0)
            x = x & load_block(row0_mask(raw));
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

// What the byte at each place is multiplied by to give it its diagonal's
// weight: alpha^(43 - p).
struct PlaceWeights {
    uint8_t times[Q_PLACES][256];
    PlaceWeights()
    {
        for (size_t p = 0; p < Q_PLACES; ++p) {
            uint8_t weight = 1;
            for (size_t n = (Q_LENGTH + 255 - p) % 255; n > 0; --n)
                weight = times_alpha(weight);
            for (unsigned x = 0; x < 256; ++x)
                times[p][x] = gf_product(uint8_t(x), weight);
        }
    }
};

const PlaceWeights& place_weights()
{
    static const PlaceWeights weights;
    return weights;
}

// The sums of Q's 52 diagonals over the 26 rows from the header, with
// whatever P parity the sector holds.
void q_sums(const uint8_t* raw, uint8_t* a, uint8_t* b)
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
        Block x = load_block(span + at) & load_block(row0_mask(raw) + at);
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
    uint8_t place_a[Q_LINE_BLOCKS * BLOCK_SIZE], place_b[Q_LINE_BLOCKS * BLOCK_SIZE];
    for (size_t i = 0; i < Q_LINE_BLOCKS; ++i) {
        store_block(place_a + i * BLOCK_SIZE, line_a[i]);
        store_block(place_b + i * BLOCK_SIZE, line_b[i]);
    }
    std::memset(a, 0, Q_DIAGONALS);
    std::memset(b, 0, Q_DIAGONALS);
    const PlaceWeights& weights = place_weights();
    for (size_t p = 1; p < Q_PLACES; ++p) {
        size_t m = (Q_ROWS - p % Q_ROWS) % Q_ROWS;
        for (size_t half = 0; half < 2; ++half) {
            a[2 * m + half] ^= weights.times[p][place_a[2 * p + half]];
            b[2 * m + half] ^= place_b[2 * p + half];
        }
    }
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
bool ecc_matches(const uint8_t* raw)
{
    uint8_t a[P_COLUMNS], b[P_COLUMNS];
    p_sums(raw, a, b);
    if (!parity_matches(a, b, P_COLUMNS, raw + P_PARITY_AT))
        return false;
    q_sums(raw, a, b);
    return parity_matches(a, b, Q_DIAGONALS, raw + Q_PARITY_AT);
}

} // namespace

uint32_t sector_edc(const uint8_t* data, size_t length)
{
    const EdcTables& tables = edc_tables();
    uint32_t crc = 0;
    for (; length >= 16; data += 16, length -= 16)
        crc = edc_word(tables, crc ^ load_le32(data), 12) ^ edc_word(tables, load_le32(data + 4), 8) ^
              edc_word(tables, load_le32(data + 8), 4) ^ edc_word(tables, load_le32(data + 12), 0);
    for (; length > 0; ++data, --length)
        crc = (crc >> 8) ^ tables.t[0][(crc ^ *data) & 0xFF];
    return crc;
}

void write_sector_check(uint8_t raw[RAW_SECTOR_SIZE], bool keep_zero_edc)
{
    EdcPlace edc = edc_place(raw);
    if (!(keep_zero_edc && is_form2(raw)))
        store_le32(raw + edc.at, sector_edc(raw + edc.from, edc.at - edc.from));
    if (is_form2(raw))
        return;
    if (!is_mode2(raw))
        std::memset(raw + MODE1_ZERO_AT, 0, P_PARITY_AT - MODE1_ZERO_AT);
    uint8_t a[P_COLUMNS], b[P_COLUMNS];
    p_sums(raw, a, b);
    parity_from_sums(a, b, P_COLUMNS, raw + P_PARITY_AT);
    q_sums(raw, a, b); // over the P parity just written
    parity_from_sums(a, b, Q_DIAGONALS, raw + Q_PARITY_AT);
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
        if (disc.track_of(lba) == nullptr) {
            ++found.unchecked; // a gap between tracks that no file holds
            continue;
        }
        DiscError error = disc.read_sector(lba, sector);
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
