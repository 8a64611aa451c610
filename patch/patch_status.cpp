// The patch library's error sentences.
#include "patch/velpack_patch.h"

namespace velpack {

// Returns string literals, so the caller has nothing to free and the pointer stays valid. A value
// outside the enumerators gets the sentence after the switch.
const char* patch_error_message(PatchError error)
{
    switch (error) {
    case PatchError::none: return "no error";
    case PatchError::read_failed: return "a source could not be read";
    case PatchError::write_failed: return "the output could not be written";
    case PatchError::not_a_patch: return "not a patch (no VCDIFF, PPF or BPS magic)";
    case PatchError::truncated_patch: return "the patch is cut short";
    case PatchError::bad_patch: return "the patch is damaged";
    case PatchError::unsupported: return "the patch uses a feature this build does not read";
    case PatchError::wrong_source: return "the patch was not made for this original";
    case PatchError::wrong_result: return "the result does not match the patch's checksum";
    case PatchError::bad_patch_checksum: return "the patch's own checksum does not match";
    case PatchError::too_large: return "a size is past what the format or this reader takes";
    case PatchError::out_of_memory: return "out of memory";
    }
    return "unknown error";
}

std::string PatchStatus::text() const
{
    // The detail, when there is one, follows a colon: bad_patch with "image type 2 (0 is BIN, 1 is
    // GI)" reads "the patch is damaged: image type 2 (0 is BIN, 1 is GI)".
    std::string text = patch_error_message(error);
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

} // namespace velpack
