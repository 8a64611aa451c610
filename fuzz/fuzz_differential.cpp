// The encoder with the fast search and with the exhaustive search give the
// same stream, byte for byte; and so does the encoder that parses blocks on
// several threads and stitches them, with blocks small enough (chosen by
// the input's first two bytes) to put their edges inside every kind of code,
// and few enough (about 256 at most) that a run stays quick.
#include "codec/greedy_threads.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    Bytes fast = encode_bytes(data, size, SEARCH_FAST);
    FUZZ_CHECK(fast == encode_bytes(data, size, SEARCH_EXHAUSTIVE));
    size_t block = size < 2 ? 1 : 1 + (data[0] | data[1] << 8) % 2048;
    if (block < size / 256)
        block = size / 256;
    OutputBuffer out = encode_greedy_blocks(data, size, 3, block);
    FUZZ_CHECK(fast == Bytes(out.base, out.base + out.pos));
    return 0;
}
