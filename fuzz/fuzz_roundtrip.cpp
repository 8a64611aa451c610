// Arbitrary bytes through the encoder and the decoder give back exactly the
// input, with no warning.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check_round_trip(Bytes(data, data + size));
    return 0;
}
