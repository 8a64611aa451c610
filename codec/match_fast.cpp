/*
 * Finds back-references through three sets of hash chains, keyed by 4, 8 and 16 prefix bytes, over
 * a sliding window of input positions. An advance links the positions before the new one and
 * unlinks those that fell out of the window; the chain searches only read, so each must follow an
 * advance to its own position. The stepped search needs no chains and compares at the given
 * distances directly. The finder borrows the input, which must outlive it.
 */
#include "codec/match_fast.h"

#include <cstdlib>
#include <cstring>

#include "codec/stream_format.h"
#include "shell/files.h"

// All four bytes are 0xFF, so a bytewise memset can fill a table with it; no stored position may
// equal it.
static constexpr uint32_t CHAIN_NONE = 0xFFFFFFFFu;

static uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

static uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

static uint32_t bucket_of(const MatchChain& chain, const uint8_t* p)
{
    uint64_t key;
    if (chain.key_length == 4)
        key = load32(p) * 0x9E3779B97F4A7C15ull;
    else if (chain.key_length == 8)
        key = load64(p) * 0x9E3779B97F4A7C15ull;
    else
        key = (load64(p) * 0x9E3779B97F4A7C15ull) ^ (load64(p + 8) * 0xC2B2AE3D27D4EB4Full);
    // The high bits of the mix pick the bucket: with 14 bucket bits the shift is 50, giving 0 to
    // 16383.
    return uint32_t(key >> (64 - chain.bucket_bits));
}

static MatchChain chain_open(uint32_t window, uint32_t key_length, uint32_t bucket_bits)
{
    MatchChain chain;
    size_t buckets = size_t(1) << bucket_bits;
    chain.first = static_cast<uint32_t*>(must_calloc(buckets, sizeof(uint32_t)));
    chain.last = static_cast<uint32_t*>(must_calloc(buckets, sizeof(uint32_t)));
    // Needs no fill with CHAIN_NONE, because an insert writes a slot before any link leads to it.
    chain.next = static_cast<uint32_t*>(must_calloc(window, sizeof(uint32_t)));
    std::memset(chain.first, 0xFF, buckets * sizeof(uint32_t));
    std::memset(chain.last, 0xFF, buckets * sizeof(uint32_t));
    chain.window = window;
    chain.key_length = key_length;
    chain.bucket_bits = bucket_bits;
    return chain;
}

static void chain_close(MatchChain& chain)
{
    std::free(chain.first);
    std::free(chain.last);
    std::free(chain.next);
}

static void chain_insert(MatchChain& chain, const uint8_t* in, size_t n, size_t q)
{
    if (q + chain.key_length > n)
        return;
    uint32_t b = bucket_of(chain, in + q);
    chain.next[q & (chain.window - 1)] = CHAIN_NONE;
    if (chain.last[b] == CHAIN_NONE)
        chain.first[b] = uint32_t(q);
    else
        chain.next[chain.last[b] & (chain.window - 1)] = uint32_t(q);
    chain.last[b] = uint32_t(q);
}

// Drops q, the oldest position of the window, and so the first of its bucket.
static void chain_evict(MatchChain& chain, const uint8_t* in, size_t n, size_t q)
{
    if (q + chain.key_length > n)
        return;
    uint32_t b = bucket_of(chain, in + q);
    chain.first[b] = chain.next[q & (chain.window - 1)];
    if (chain.first[b] == CHAIN_NONE)
        chain.last[b] = CHAIN_NONE;
}

static void chain_add(MatchChain& chain, const uint8_t* in, size_t n, size_t q)
{
    // Eviction comes first because q and q - window share a slot: with a window of 256, positions
    // 300 and 44 both use slot 44, and inserting 300 first would overwrite the link that evicting
    // 44 reads.
    if (q >= chain.window)
        chain_evict(chain, in, n, q - chain.window);
    chain_insert(chain, in, n, q);
}

// Walks the chain of pos's prefix from the largest distance to the smallest.
static Match chain_longest(const MatchChain& chain, const uint8_t* in, size_t pos, uint32_t cap)
{
    Match best{0, 0};
    const uint8_t* here = in + pos;
    for (uint32_t q = chain.first[bucket_of(chain, here)]; q != CHAIN_NONE;
         q = chain.next[q & (chain.window - 1)]) {
        const uint8_t* there = in + q;
        // A longer match must also agree at this index: to beat a best of 5, byte 5 has to be
        // equal. The index stays below cap, since reaching cap ends the walk.
        if (there[best.length] != here[best.length])
            continue; // cannot be longer than the best
        uint32_t length = match_length(there, here, cap);
        if (length > best.length) {
            best = Match{length, uint32_t(pos - q)};
            if (length == cap)
                break;
        }
    }
    return best;
}

MatchFinder* match_finder_open(const uint8_t* in, size_t n)
{
    auto* finder = static_cast<MatchFinder*>(must_calloc(1, sizeof(MatchFinder)));
    finder->in = in;
    finder->n = n;
    finder->indexed = 0;
    finder->prefix4 = chain_open(COPY_FAR_WINDOW, 4, 14);
    finder->prefix8 = chain_open(COPY_FAR_WINDOW, 8, 14);
    finder->prefix16 = chain_open(COPY_LONG_WINDOW, 16, 11);
    return finder;
}

void match_finder_close(MatchFinder* finder)
{
    if (finder == nullptr)
        return;
    chain_close(finder->prefix4);
    chain_close(finder->prefix8);
    chain_close(finder->prefix16);
    std::free(finder);
}

void match_finder_advance(MatchFinder* finder, size_t pos)
{
    // Stops short of pos, so a search cannot find distance 0. After a step backwards, a later
    // advance would link positions twice.
    for (size_t q = finder->indexed; q < pos; ++q) {
        chain_add(finder->prefix4, finder->in, finder->n, q);
        chain_add(finder->prefix8, finder->in, finder->n, q);
        chain_add(finder->prefix16, finder->in, finder->n, q);
    }
    finder->indexed = pos;
}

Match match_finder_far(const MatchFinder* finder, size_t pos, uint32_t cap)
{
    if (cap >= 8) {
        Match m = chain_longest(finder->prefix8, finder->in, pos, cap);
        // Anything shorter comes from a hash collision and need not be the longest match, so it is
        // dropped and the 4-byte chains decide.
        if (m.length >= 8)
            return m;
        cap = 7;
    }
    return chain_longest(finder->prefix4, finder->in, pos, cap);
}

Match match_finder_long(const MatchFinder* finder, size_t pos, uint32_t cap)
{
    // Hashing reads 16 bytes at pos, which a cap of at least 20 guarantees.
    return chain_longest(finder->prefix16, finder->in, pos, cap);
}

Match match_stepped(const uint8_t* in, size_t pos, uint32_t first_distance, uint32_t stride,
                    uint32_t cap)
{
    Match best{0, 0};
    const uint8_t* here = in + pos;
    // From 12 with stride 4 this tries 12, 8 and 4; the test against stride ends it before the
    // unsigned distance can wrap.
    for (uint32_t distance = first_distance; distance >= stride && distance > 0;
         distance -= stride) {
        const uint8_t* there = here - distance;
        if (there[best.length] != here[best.length])
            continue;
        uint32_t length = match_length(there, here, cap);
        if (length > best.length) {
            best = Match{length, distance};
            if (length == cap)
                break;
        }
    }
    return best;
}
