// Arbitrary bytes as a VCDIFF patch of a fixed 4 KiB original: applying it
// gives an error or a result, and reading what it says about itself never
// disagrees with applying it. Then the bytes as a modified image: the patch
// made from the original to them gives them back. Never a read outside the
// bytes, a hang or a crash.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "patch/vcdiff.h"

using namespace velpack;

namespace {

struct VectorTarget : ByteTarget {
    std::vector<uint8_t> bytes;
    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override
    {
        if (offset != bytes.size())
            return false; // VCDIFF writes front to back
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
};

// The seeds in fuzz/seeds/vcdiff are patches of these bytes.
std::vector<uint8_t> original()
{
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + (i >> 5));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> source = original();
    MemorySource patch(data, size), from(source.data(), source.size());

    VectorTarget out;
    uint64_t written = 0;
    const PatchStatus applied = apply_vcdiff(patch, from, ApplyOptions{}, out, written);
    FUZZ_CHECK(written == out.bytes.size());
    PatchInfo info;
    const PatchStatus read = vcdiff_info(patch, info);
    if (applied.ok()) {
        FUZZ_CHECK(read.ok());
        FUZZ_CHECK(info.target_size == out.bytes.size());
    }

    MemorySource modified(data, size);
    VectorTarget made;
    FUZZ_CHECK(make_vcdiff(from, modified, made, written).ok());
    MemorySource again(made.bytes.data(), made.bytes.size());
    VectorTarget back;
    const PatchStatus round = apply_vcdiff(again, from, ApplyOptions{}, back, written);
    FUZZ_CHECK(round.ok());
    FUZZ_CHECK(back.bytes.size() == size && (size == 0 || std::memcmp(back.bytes.data(), data, size) == 0));
    return 0;
}
