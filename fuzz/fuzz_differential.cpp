// The encoder with the fast search and with the exhaustive search give the
// same stream, byte for byte.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    FUZZ_CHECK(encode_bytes(data, size, SEARCH_FAST) == encode_bytes(data, size, SEARCH_EXHAUSTIVE));
    return 0;
}
