// A sector's own check data: the EDC (a CRC-32 over its header or
// sub-header and data) and, for Mode 1 and Mode 2 Form 1, the ECC, a
// Reed-Solomon product code over GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1) whose P
// parity protects 86 columns of 24 bytes and whose Q parity 52 diagonals of
// 43 bytes, as ECMA-130 lays them out.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "disc/sector_layout.h"
#include "disc/velpack_disc.h"

namespace velpack {

namespace {

// ---- EDC: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least significant
// bit first, starting from zero; eight bytes a step.

constexpr uint32_t EDC_POLYNOMIAL = 0xD8018001; // reflected

struct EdcTables {
    uint32_t t[8][256];
    EdcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ ((crc & 1) ? EDC_POLYNOMIAL : 0);
            t[0][i] = crc;
        }
        for (int k = 1; k < 8; ++k)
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

// ---- ECC

constexpr size_t P_COLUMNS = 86, P_ROWS = 24;
constexpr size_t Q_DIAGONALS = 52, Q_LENGTH = 43;
constexpr size_t Q_ROWS = 26; // the 24 rows and P's two, that Q covers
constexpr size_t ROW = P_COLUMNS;
constexpr size_t ECC_SPAN = Q_ROWS * ROW; // header to P parity: what Q covers
static_assert(HEADER_AT + ECC_SPAN == Q_PARITY_AT, "Q covers everything before it");
static_assert(P_ROWS * ROW == P_PARITY_AT - HEADER_AT, "P covers header to zero bytes");

// a * alpha, with alpha = x.
inline uint8_t times_alpha(uint8_t a)
{
    return uint8_t((a << 1) ^ ((a >> 7) * 0x1D));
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

// P parity of the 24 rows of 86 bytes at `span`.
void p_parity(const uint8_t* span, uint8_t* out)
{
    uint8_t a[P_COLUMNS] = {}, b[P_COLUMNS] = {};
    for (size_t k = 0; k < P_ROWS; ++k) {
        const uint8_t* row = span + k * ROW;
        for (size_t c = 0; c < P_COLUMNS; ++c) { // across columns: the compiler's vectors
            b[c] ^= row[c];
            a[c] = times_alpha(uint8_t(a[c] ^ row[c]));
        }
    }
    parity_from_sums(a, b, P_COLUMNS, out);
}

// Q parity of the 26 rows at `span`. Element k of diagonal j (word m = j/2,
// byte j%2) is byte 2k + j%2 of row (m + k) mod 26: the columns are laid out
// as rows first, twice over, so that each element of all 52 diagonals is
// one contiguous run.
void q_parity(const uint8_t* span, uint8_t* out)
{
    uint8_t columns[Q_LENGTH][2 * 2 * Q_ROWS]; // [k][2r + byte], rows 0..25 twice
    for (size_t r = 0; r < Q_ROWS; ++r)
        for (size_t k = 0; k < Q_LENGTH; ++k) {
            uint8_t lo = span[r * ROW + 2 * k], hi = span[r * ROW + 2 * k + 1];
            columns[k][2 * r] = columns[k][2 * (r + Q_ROWS)] = lo;
            columns[k][2 * r + 1] = columns[k][2 * (r + Q_ROWS) + 1] = hi;
        }
    uint8_t a[Q_DIAGONALS] = {}, b[Q_DIAGONALS] = {};
    for (size_t k = 0; k < Q_LENGTH; ++k) {
        const uint8_t* element = columns[k] + 2 * (k % Q_ROWS);
        for (size_t j = 0; j < Q_DIAGONALS; ++j) {
            b[j] ^= element[j];
            a[j] = times_alpha(uint8_t(a[j] ^ element[j]));
        }
    }
    parity_from_sums(a, b, Q_DIAGONALS, out);
}

// The bytes the ECC covers; a Mode 2 sector's header counts as zeros, so
// that its parity stays right wherever the sector is written.
void ecc_span(const uint8_t* raw, uint8_t* span)
{
    std::memcpy(span, raw + HEADER_AT, ECC_SPAN);
    if (raw[MODE_AT] == 2)
        std::memset(span, 0, HEADER_SIZE);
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

} // namespace

uint32_t sector_edc(const uint8_t* data, size_t length)
{
    const EdcTables& tables = edc_tables();
    uint32_t crc = 0;
    for (; length >= 8; data += 8, length -= 8) {
        uint32_t low = crc ^ load_le32(data);
        uint32_t high = load_le32(data + 4);
        crc = tables.t[7][low & 0xFF] ^ tables.t[6][(low >> 8) & 0xFF] ^
              tables.t[5][(low >> 16) & 0xFF] ^ tables.t[4][low >> 24] ^
              tables.t[3][high & 0xFF] ^ tables.t[2][(high >> 8) & 0xFF] ^
              tables.t[1][(high >> 16) & 0xFF] ^ tables.t[0][high >> 24];
    }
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
    uint8_t span[ECC_SPAN];
    ecc_span(raw, span);
    p_parity(span, span + P_PARITY_AT - HEADER_AT);
    q_parity(span, raw + Q_PARITY_AT);
    std::memcpy(raw + P_PARITY_AT, span + P_PARITY_AT - HEADER_AT, P_PARITY_SIZE);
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
    uint8_t span[ECC_SPAN];
    ecc_span(raw, span);
    uint8_t p[P_PARITY_SIZE], q[Q_PARITY_SIZE];
    p_parity(span, p);
    q_parity(span, q);
    bool ecc_right = std::memcmp(p, raw + P_PARITY_AT, P_PARITY_SIZE) == 0 &&
                     std::memcmp(q, raw + Q_PARITY_AT, Q_PARITY_SIZE) == 0;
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
