/*
 * Serves byte ranges and comparisons out of BLOCK-sized pieces of a source, each held in a slot.
 * at() finds or loads a block, and the other methods loop over it, taking one block's share per
 * turn. Since a call of at() may reuse a slot's memory, they finish with one pointer before asking
 * for the next. A failed read or allocation sets failed_ for good, and at() then gives null for
 * every offset, so healthy() tells such a failure from a range past the end or a short match.
 */
#include "patch/source_blocks.h"

#include <algorithm>
#include <cstring>

namespace velpack {

SourceBlocks::SourceBlocks(ByteSource& source, size_t slots)
    : source_(source), size_(source.size()), slots_(slots)
{
}

const uint8_t* SourceBlocks::at(uint64_t offset, size_t& available)
{
    if (offset >= size_ || failed_)
        return nullptr;
    const uint64_t index = offset / BLOCK;
    Slot* slot = nullptr;
    for (Slot& s : slots_)
        if (s.index == index) {
            slot = &s;
            break;
        }
    const uint64_t start = index * BLOCK;
    const size_t length = size_t(std::min<uint64_t>(BLOCK, size_ - start));
    if (!slot) {
        // Unused slots have `used` 0 and loaded ones at least 1, so empty slots fill up before the
        // least recently used block is dropped.
        slot = &*std::min_element(slots_.begin(), slots_.end(),
                                  [](const Slot& a, const Slot& b) { return a.used < b.used; });
        if (!slot->bytes)
            slot->bytes.reset(new (std::nothrow) uint8_t[BLOCK]);
        if (!slot->bytes || !source_.read_at(start, slot->bytes.get(), length)) {
            // The buffer may be partly overwritten, so the slot must not go on claiming its old
            // block.
            slot->index = UINT64_MAX;
            failed_ = true;
            return nullptr;
        }
        slot->index = index;
    }
    slot->used = ++clock_;
    // Offset 1048586 is byte 10 of block 1; if that block is full, 1048566 bytes are available.
    available = length - size_t(offset - start);
    return slot->bytes.get() + (offset - start);
}

bool SourceBlocks::read(uint64_t offset, uint8_t* out, size_t length)
{
    // Subtracts so that a huge offset + length cannot wrap.
    if (offset > size_ || size_ - offset < length)
        return false;
    // A long copy goes straight to its place: no use in caching what it reads.
    if (length >= BLOCK) {
        if (!source_.read_at(offset, out, length)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    while (length) {
        size_t available = 0;
        const uint8_t* p = at(offset, available);
        if (!p)
            return false;
        const size_t n = std::min(available, length);
        std::memcpy(out, p, n);
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

size_t SourceBlocks::match_forward(uint64_t offset, const uint8_t* data, size_t length)
{
    size_t matched = 0;
    while (matched < length) {
        size_t available = 0;
        const uint8_t* p = at(offset + matched, available);
        if (!p)
            break;
        const size_t n = std::min(available, length - matched);
        size_t i = 0;
        uint64_t a, b;
        while (i + 8 <= n) {
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, data + matched + i, 8);
            if (a != b)
                break;
            i += 8;
        }
        // Finds the first differing byte inside an unequal word, or compares the tail shorter than
        // 8 bytes.
        while (i < n && p[i] == data[matched + i])
            ++i;
        matched += i;
        if (i < n)
            break;
    }
    return matched;
}

size_t SourceBlocks::match_backward(uint64_t offset, const uint8_t* data_end, size_t length)
{
    // Nothing lies before byte 0: at offset 5 at most 5 bytes can match.
    length = size_t(std::min<uint64_t>(length, offset));
    size_t matched = 0;
    while (matched < length) {
        const uint64_t last = offset - matched - 1;
        size_t available = 0;
        const uint8_t* p = at(last, available);
        if (!p)
            break;
        // The block's bytes from its start up to `last`.
        const size_t in_block = size_t(last % BLOCK) + 1;
        const size_t n = std::min(in_block, length - matched);
        size_t i = 0;
        while (i < n && p[-ptrdiff_t(i)] == data_end[-ptrdiff_t(matched + i) - 1])
            ++i;
        matched += i;
        if (i < n)
            break;
    }
    return matched;
}

} // namespace velpack
