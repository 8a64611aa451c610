// Arbitrary bytes through the decoder, as they stand and behind the marker:
// no read or write outside a block, and whatever comes out survives a
// round trip through the encoder.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DecodedBytes as_is = decode_bytes(data, size);
    Bytes marked{COMPRESSED_MARK};
    marked.insert(marked.end(), data, data + size);
    DecodedBytes behind_marker = decode_bytes(marked.data(), marked.size());
    // Decoded output can be far larger than the stream; keep each run short.
    if (behind_marker.bytes.size() <= (1u << 20))
        check_round_trip(behind_marker.bytes);
    if (as_is.bytes.size() <= (1u << 20))
        check_round_trip(as_is.bytes);
    return 0;
}
