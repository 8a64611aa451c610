// PPF 3.0, the PlayStation scene's patch: a header with a description and a
// 1024-byte validation block of the original, then records of an offset, a
// length and the new bytes (and the old ones, when the patch can be undone).
#pragma once

#include "patch/velpack_patch.h"

namespace velpack {

PatchStatus make_ppf(ByteSource& original, ByteSource& modified, const MakeOptions& options, ByteTarget& patch,
                     uint64_t& written);
PatchStatus apply_ppf(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                      uint64_t& written);
PatchStatus ppf_info(ByteSource& patch, PatchInfo& info);
// "PPF" and a version: 3.0 is read, earlier versions are told apart.
bool is_ppf(const uint8_t* first, size_t size);

} // namespace velpack
