// PPF patches read and applied, and PPF made and applied back (patch_fuzz.h).
#include "patch_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return patch_fuzz::run(data, size, "PPF", velpack::PatchFormat::ppf);
}
