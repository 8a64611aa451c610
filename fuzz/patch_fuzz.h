// Shared by the patch readers' fuzz targets. An input that starts as a
// patch of the target's format is applied (forced and not, reverted) to a
// fixed original and inspected: an error, or a result of the size the call
// reports, never a read or write outside the bytes, a hang or a crash. Any
// other input is split in two, an original and a modified image, whose
// patch must apply to the modified image exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "patch/velpack_patch.h"

namespace patch_fuzz {

using Bytes = std::vector<uint8_t>;

struct VectorTarget : velpack::ByteTarget {
    Bytes bytes;
    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override
    {
        FUZZ_CHECK(offset == bytes.size()); // front to back
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
};

// Long enough to hold PPF's validation block at 0x9320. fuzz/seeds/ holds
// patches made against it (fuzz/make_patch_seeds.py).
inline const Bytes& fixed_original()
{
    static const Bytes original = [] {
        Bytes b(40000);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 131 + (i >> 7));
        return b;
    }();
    return original;
}

// Results larger than this are not made: a few bytes of BPS can ask for
// any size.
constexpr uint64_t RESULT_LIMIT = uint64_t(1) << 22;

inline void apply_all_ways(const uint8_t* data, size_t size)
{
    velpack::MemorySource patch(data, size);
    velpack::PatchInfo info;
    bool read = velpack::read_patch_info(patch, info).ok();
    if (read && info.has_target_size && info.target_size > RESULT_LIMIT)
        return;
    const Bytes& original = fixed_original();
    for (int way = 0; way < 3; ++way) {
        velpack::MemorySource source(original.data(), original.size());
        velpack::ApplyOptions options;
        options.force = way == 1;
        options.revert = way == 2;
        VectorTarget out;
        uint64_t written = 0;
        velpack::PatchStatus s = velpack::apply_patch(patch, source, options, out, written);
        if (!s.ok())
            continue;
        FUZZ_CHECK(written == out.bytes.size());
        FUZZ_CHECK(read); // what applies, reads
        FUZZ_CHECK(!info.has_target_size || info.target_size == written);
        if (info.format == velpack::PatchFormat::ppf)
            FUZZ_CHECK(written == original.size());
    }
}

inline void round_trip(const uint8_t* data, size_t size, velpack::PatchFormat format)
{
    size_t half = size / 2;
    Bytes a(data, data + half), b(data + half, data + size);
    if (format == velpack::PatchFormat::ppf)
        b.resize(a.size()); // PPF keeps the size
    velpack::MemorySource original(a.data(), a.size()), modified(b.data(), b.size());
    velpack::MakeOptions options;
    options.format = format;
    options.undo = size % 2 == 1;
    VectorTarget patch;
    uint64_t written = 0;
    velpack::PatchStatus s = velpack::make_patch(original, modified, options, patch, written);
    FUZZ_CHECK(s.ok());
    FUZZ_CHECK(written == patch.bytes.size());
    velpack::MemorySource p(patch.bytes.data(), patch.bytes.size());
    VectorTarget out;
    FUZZ_CHECK(velpack::apply_patch(p, original, velpack::ApplyOptions{}, out, written).ok());
    FUZZ_CHECK(out.bytes == b);
}

inline int run(const uint8_t* data, size_t size, const char* magic, velpack::PatchFormat format)
{
    // An exact copy, so that the sanitizer sees any read past its end.
    Bytes bytes(data, data + size);
    size_t n = std::strlen(magic);
    if (size >= n && std::memcmp(data, magic, n) == 0)
        apply_all_ways(bytes.data(), bytes.size());
    else
        round_trip(bytes.data(), bytes.size(), format);
    return 0;
}

} // namespace patch_fuzz
