// VCDIFF (RFC 3284), as xdelta3 writes and reads it.
#pragma once

#include "patch/velpack_patch.h"

namespace velpack {

PatchStatus make_vcdiff(ByteSource& original, ByteSource& modified, ByteTarget& patch, uint64_t& written);
PatchStatus apply_vcdiff(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                         uint64_t& written);
PatchStatus vcdiff_info(ByteSource& patch, PatchInfo& info);
bool is_vcdiff(const uint8_t* first, size_t size);

} // namespace velpack
