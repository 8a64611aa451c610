// The pieces of VCDIFF that writing and reading share: the header and
// indicator bits, integers, the default code table, the address cache and
// xdelta's adler-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velpack {
namespace vcdiff {

constexpr uint8_t MAGIC[4] = {0xD6, 0xC3, 0xC4, 0x00}; // "VCD" with the high bits set, version 0

// Hdr_Indicator
constexpr uint8_t VCD_DECOMPRESS = 0x01; // a secondary compressor's id follows
constexpr uint8_t VCD_CODETABLE = 0x02;  // an application-defined code table follows
constexpr uint8_t VCD_APPHEADER = 0x04;  // xdelta: an application header follows
// Win_Indicator
constexpr uint8_t VCD_SOURCE = 0x01;
constexpr uint8_t VCD_TARGET = 0x02;
constexpr uint8_t VCD_ADLER32 = 0x04; // xdelta: the result window's adler-32 follows the lengths
// Delta_Indicator: which sections went through the secondary compressor
constexpr uint8_t VCD_DATACOMP = 0x01;
constexpr uint8_t VCD_INSTCOMP = 0x02;
constexpr uint8_t VCD_ADDRCOMP = 0x04;

// Secondary compressor ids as xdelta numbers them.
constexpr uint8_t COMPRESSOR_DJW = 1;
constexpr uint8_t COMPRESSOR_LZMA = 2;
constexpr uint8_t COMPRESSOR_FGK = 16;

// The largest result window either side handles: bounds the memory a
// hostile patch can ask for. xdelta3 writes windows of at most 16 MiB.
constexpr uint64_t MAX_WINDOW = uint64_t(64) << 20;

// An integer in VCDIFF's form is at most this long for 64 bits.
constexpr size_t MAX_INTEGER_BYTES = 10;

// Appends `value` as base-128 digits, most significant first, the high bit
// set on all but the last.
void put_integer(std::vector<uint8_t>& out, uint64_t value);
size_t integer_size(uint64_t value);

// Reads an integer from [*at, end); false when it runs past the end or does
// not fit in 64 bits.
bool get_integer(const uint8_t*& at, const uint8_t* end, uint64_t& value);

enum InstType : uint8_t { NOOP = 0, ADD = 1, RUN = 2, COPY = 3 };

struct Inst {
    InstType type = NOOP;
    uint8_t size = 0; // 0: the size follows in the instruction section
    uint8_t mode = 0;
};

struct Code {
    Inst first, second;
};

// RFC 3284's default code table, built from its rules.
const std::array<Code, 256>& default_code_table();

// The address cache with its default sizes: 4 near slots, 3 * 256 same slots.
constexpr unsigned NEAR_SLOTS = 4;
constexpr unsigned SAME_SLOTS = 3;
constexpr unsigned MODE_SELF = 0, MODE_HERE = 1, FIRST_NEAR_MODE = 2, FIRST_SAME_MODE = 2 + NEAR_SLOTS;
constexpr unsigned MODE_COUNT = FIRST_SAME_MODE + SAME_SLOTS;

struct AddressCache {
    std::array<uint64_t, NEAR_SLOTS> near{};
    unsigned next_near = 0;
    std::array<uint64_t, SAME_SLOTS * 256> same{};

    void update(uint64_t address)
    {
        near[next_near] = address;
        next_near = (next_near + 1) % NEAR_SLOTS;
        same[address % same.size()] = address;
    }
};

uint32_t adler32(uint32_t adler, const uint8_t* data, size_t size);

} // namespace vcdiff
} // namespace velpack
