// Arbitrary bytes through the smallest-stream encoder and the decoder come back
// unchanged, and the stream is never larger than the greedy one; the parse
// in small blocks on threads gives the same stream byte for byte.
#include "codec/smallest_encoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OutputBuffer out = encode_best(data, size);
    Bytes smallest(out.base, out.base + out.pos);
    DecodedBytes back = decode_bytes(smallest.data(), smallest.size());
    FUZZ_CHECK(back.warnings == 0);
    FUZZ_CHECK(back.bytes == Bytes(data, data + size));
    FUZZ_CHECK(smallest.size() <= encode_bytes(data, size).size());
    // Blocks of 1,028 to 3,075 bytes and overlaps of 1,028 to 2,051, from
    // the input's last bytes, so that blocks both stand and get parsed again.
    BestLayout layout;
    layout.block = 1028 + (size > 0 ? data[size - 1] : 0) * 8;
    layout.overlap = 1028 + (size > 1 ? data[size - 2] : 0) * 4;
    OutputBuffer blocks = encode_best_in_blocks(data, size, 2, layout, nullptr);
    FUZZ_CHECK(Bytes(blocks.base, blocks.base + blocks.pos) == smallest);
    return 0;
}
