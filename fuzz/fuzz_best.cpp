// Arbitrary bytes through the optimal encoder and the decoder come back
// unchanged, and the stream is never larger than the greedy one.
#include "codec/best_encoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OutputBuffer out = encode_best(data, size);
    Bytes smallest(out.base, out.base + out.pos);
    DecodedBytes back = decode_bytes(smallest.data(), smallest.size());
    FUZZ_CHECK(back.warnings == 0);
    FUZZ_CHECK(back.bytes == Bytes(data, data + size));
    FUZZ_CHECK(smallest.size() <= encode_bytes(data, size).size());
    return 0;
}
