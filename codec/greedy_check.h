// The greedy check in two steps, for callers that walk the stream anyway
// (the scan): one walk for the stream's shape, then, only where it is clean
// and could be greedy, a decode and an encode that stops at the first byte
// that differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/velpack.h"

namespace velpack {

struct StreamShape {
    unsigned warnings;
    size_t stream_size;
    size_t plain_size;
    size_t codes;
    bool may_be_greedy; // false where the codes alone show it is not
};

// The stream must be one (stream_error none).
StreamShape walk_stream(const uint8_t* stream, size_t length, const DecodeOptions& options);

GreedyCheck finish_greedy_check(const uint8_t* stream, const StreamShape& shape,
                                const DecodeOptions& options);

} // namespace velpack
