// BPS: the result built from actions that read the original at the same
// offset, copy from anywhere in it or in the result so far, or carry new
// bytes, with the CRC-32s of the original, the result and the patch.
#pragma once

#include "patch/velpack_patch.h"

namespace velpack {

PatchStatus make_bps(ByteSource& original, ByteSource& modified, const MakeOptions& options, ByteTarget& patch,
                     uint64_t& written);
PatchStatus apply_bps(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                      uint64_t& written);
PatchStatus bps_info(ByteSource& patch, PatchInfo& info);
bool is_bps(const uint8_t* first, size_t size);

} // namespace velpack
