// Shared by the fuzz targets: the codec on vectors, and a failure that every
// engine (and the plain replay driver) reports as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/decoder.h"
#include "codec/greedy_encoder.h"
#include "codec/stream_format.h"
#include "fuzz_check.h"

using namespace velpack;

using Bytes = std::vector<uint8_t>;


inline Bytes encode_bytes(const uint8_t* data, size_t size, CopySearch search = SEARCH_FAST)
{
    OutputBuffer out = encode_greedy_one_thread(data, size, search);
    Bytes stream(out.base, out.base + out.pos);
    return stream;
}

struct DecodedBytes {
    Bytes bytes;
    unsigned warnings;
};

inline DecodedBytes decode_bytes(const uint8_t* data, size_t size)
{
    // An exact copy, so that the sanitizer sees any read past the end.
    Bytes exact(data, data + size);
    DecodeResult r = decode_block(exact.data(), exact.size());
    DecodedBytes d{Bytes(r.output.base, r.output.base + r.output.pos), r.warnings};
    return d;
}

// Encoding then decoding `plain` gives it back, with no warning.
inline void check_round_trip(const Bytes& plain)
{
    Bytes stream = encode_bytes(plain.data(), plain.size());
    DecodedBytes back = decode_bytes(stream.data(), stream.size());
    FUZZ_CHECK(back.warnings == 0);
    FUZZ_CHECK(back.bytes == plain);
}
