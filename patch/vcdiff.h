// VCDIFF (RFC 3284) as xdelta3 writes and reads it: the default code table,
// windows over the original with an adler-32 of each result window, LZMA
// secondary compression where the build has liblzma. Internal to the patch
// library; patch.cpp dispatches to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/velpack_patch.h"

namespace velpack {

PatchStatus make_vcdiff(ByteSource& original, ByteSource& modified, ByteTarget& patch, uint64_t& written);
PatchStatus apply_vcdiff(ByteSource& patch, ByteSource& original, const ApplyOptions& options,
                         ByteTarget& out, uint64_t& written);
PatchStatus vcdiff_info(ByteSource& patch, PatchInfo& info);
// Whether the first bytes are VCDIFF's magic.
bool is_vcdiff(const uint8_t* first, size_t size);

} // namespace velpack
