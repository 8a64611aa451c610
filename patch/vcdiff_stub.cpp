// A stand-in until the VCDIFF coder lands: it knows VCDIFF's magic only.
#include "patch/vcdiff.h"

namespace velpack {

namespace {
PatchStatus not_yet() { return PatchStatus{PatchError::unsupported, "VCDIFF is not built in yet"}; }
} // namespace

PatchStatus make_vcdiff(ByteSource&, ByteSource&, ByteTarget&, uint64_t&) { return not_yet(); }
PatchStatus apply_vcdiff(ByteSource&, ByteSource&, const ApplyOptions&, ByteTarget&, uint64_t&) { return not_yet(); }
PatchStatus vcdiff_info(ByteSource&, PatchInfo&) { return not_yet(); }
bool is_vcdiff(const uint8_t* first, size_t size)
{
    return size >= 4 && first[0] == 0xD6 && first[1] == 0xC3 && first[2] == 0xC4 && first[3] == 0x00;
}

} // namespace velpack
