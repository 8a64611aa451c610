// 16 bytes worked on at once, each byte on its own: the lanes the ECC's
// parity runs in. SSE2 registers where there are any; else two 64-bit
// words (also chosen by VELPACK_PORTABLE_DISC_CHECK), which give the same
// bytes.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(VELPACK_PORTABLE_DISC_CHECK)
#include <emmintrin.h>
#define VELPACK_DISC_SSE2 1
#endif

namespace velpack {

constexpr size_t BLOCK_SIZE = 16;

#if VELPACK_DISC_SSE2

struct Block {
    __m128i v;
};

inline Block load_block(const uint8_t* p)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}

inline void store_block(uint8_t* p, Block b)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b.v);
}

inline Block zero_block()
{
    return {_mm_setzero_si128()};
}

inline Block operator^(Block a, Block b)
{
    return {_mm_xor_si128(a.v, b.v)};
}

inline Block operator&(Block a, Block b)
{
    return {_mm_and_si128(a.v, b.v)};
}

inline Block operator|(Block a, Block b)
{
    return {_mm_or_si128(a.v, b.v)};
}

// Each byte times alpha in GF(2^8) mod x^8 + x^4 + x^3 + x^2 + 1: doubled,
// and 0x1D added where its top bit was set.
inline Block times_alpha(Block a)
{
    __m128i top = _mm_cmplt_epi8(a.v, _mm_setzero_si128());
    return {_mm_xor_si128(_mm_add_epi8(a.v, a.v), _mm_and_si128(top, _mm_set1_epi8(0x1D)))};
}

// 0xFF in each byte whose top bit is set, 0 in the others.
inline Block top_bits(Block a)
{
    return {_mm_cmplt_epi8(a.v, _mm_setzero_si128())};
}

// Each byte shifted up by one bit, its top bit dropped.
inline Block shifted_up(Block a)
{
    return {_mm_add_epi8(a.v, a.v)};
}

inline bool is_zero(Block a)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, _mm_setzero_si128())) == 0xFFFF;
}

#else

struct Block {
    uint64_t lo, hi;
};

inline Block load_block(const uint8_t* p)
{
    Block b;
    std::memcpy(&b.lo, p, 8);
    std::memcpy(&b.hi, p + 8, 8);
    return b;
}

inline void store_block(uint8_t* p, Block b)
{
    std::memcpy(p, &b.lo, 8);
    std::memcpy(p + 8, &b.hi, 8);
}

inline Block zero_block()
{
    return {0, 0};
}

inline Block operator^(Block a, Block b)
{
    return {a.lo ^ b.lo, a.hi ^ b.hi};
}

inline Block operator&(Block a, Block b)
{
    return {a.lo & b.lo, a.hi & b.hi};
}

inline Block operator|(Block a, Block b)
{
    return {a.lo | b.lo, a.hi | b.hi};
}

// Eight bytes a word, none carrying into the next.
inline uint64_t times_alpha_word(uint64_t x)
{
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((x >> 7) & 0x0101010101010101ull) * 0x1D);
}

inline Block times_alpha(Block a)
{
    return {times_alpha_word(a.lo), times_alpha_word(a.hi)};
}

inline uint64_t top_bits_word(uint64_t x)
{
    return ((x >> 7) & 0x0101010101010101ull) * 0xFF;
}

inline Block top_bits(Block a)
{
    return {top_bits_word(a.lo), top_bits_word(a.hi)};
}

inline Block shifted_up(Block a)
{
    return {(a.lo & 0x7F7F7F7F7F7F7F7Full) << 1, (a.hi & 0x7F7F7F7F7F7F7F7Full) << 1};
}

inline bool is_zero(Block a)
{
    return (a.lo | a.hi) == 0;
}

#endif

inline Block& operator^=(Block& a, Block b)
{
    return a = a ^ b;
}

} // namespace velpack
