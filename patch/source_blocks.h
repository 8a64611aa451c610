// Reads an original through a few cached blocks, so that many small reads
// near each other cost one read of the source; memory stays a few MiB
// however large the original is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "disc/velpack_disc.h"

namespace velpack {

class SourceBlocks {
public:
    static constexpr size_t BLOCK = size_t(1) << 20;

    explicit SourceBlocks(ByteSource& source, size_t slots = 16);

    uint64_t size() const { return size_; }

    // The bytes of the block that holds `offset`, from `offset` on, and how
    // many there are (at least 1); null when the source cannot be read or
    // `offset` is past its end. Valid until the next call.
    const uint8_t* at(uint64_t offset, size_t& available);

    // Copies `length` bytes at `offset`; false when the source cannot give them.
    bool read(uint64_t offset, uint8_t* out, size_t length);

    // How many bytes from `offset` on equal `data` (up to `length`).
    size_t match_forward(uint64_t offset, const uint8_t* data, size_t length);
    // How many bytes before `offset` equal those before `data_end` (up to `length`).
    size_t match_backward(uint64_t offset, const uint8_t* data_end, size_t length);

    // False once a read of the source failed.
    bool healthy() const { return !failed_; }

private:
    struct Slot {
        uint64_t index = UINT64_MAX;
        uint64_t used = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };
    ByteSource& source_;
    uint64_t size_;
    std::vector<Slot> slots_;
    uint64_t clock_ = 0;
    bool failed_ = false;
};

} // namespace velpack
