// The patch library: make and apply the patches translations and hacks are
// shared as (VCDIFF as xdelta writes it, PPF 3.0, BPS), from an original and
// a modified image that the caller gives as byte sources.
//
// Like the codec it never touches a file, prints or exits: the caller gives
// the bytes (a ByteSource: a file it opened, memory, an image with a disc
// edit laid over it) and takes the output through a ByteTarget, and errors
// come back as values. A hostile patch gives an error, never a read or a
// write outside the bounds it is given. Memory stays bounded by a window,
// not by the size of the images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velpack_disc.h" // ByteSource, ByteTarget (installed beside this header)

#if defined(_WIN32) && defined(VELPACK_SHARED_BUILD)
#define VELPACK_PATCH_API __declspec(dllexport)
#elif defined(__GNUC__)
#define VELPACK_PATCH_API __attribute__((visibility("default")))
#else
#define VELPACK_PATCH_API
#endif

namespace velpack {

enum class PatchFormat { vcdiff, ppf, bps };

// The format's word, as options and JSON say it: "vcdiff", "ppf", "bps".
VELPACK_PATCH_API const char* patch_format_word(PatchFormat format);
// Its name for people: "VCDIFF", "PPF 3.0", "BPS".
VELPACK_PATCH_API const char* patch_format_name(PatchFormat format);
// The format a word or a file ending names, case ignored ("xdelta" and
// "delta" are VCDIFF's endings); false when none does.
VELPACK_PATCH_API bool patch_format_named(const std::string& word, PatchFormat& format);

enum class PatchError {
    none,
    read_failed,        // a source could not give the bytes
    write_failed,       // the target could not take the bytes
    not_a_patch,        // no format's magic at the start
    truncated_patch,    // the patch ends inside a field
    bad_patch,          // a field that cannot hold: an offset past the end, an overflowing length
    unsupported,        // a feature this build does not read (a secondary compressor, a version)
    wrong_source,       // a check of the original failed: size, checksum, validation block
    wrong_result,       // the result's checksum is not the one the patch gives
    bad_patch_checksum, // the patch's own checksum does not match its bytes
    too_large,          // sizes past what the format can carry
    out_of_memory,
};

// A sentence about the error, without a final period.
VELPACK_PATCH_API const char* patch_error_message(PatchError error);

// An error with what it is about ("the source's CRC-32 is 0x1234abcd, the
// patch expects 0x89ef0123"); none: fine.
struct PatchStatus {
    PatchError error = PatchError::none;
    std::string detail;
    bool ok() const { return error == PatchError::none; }
    // The message and the detail, for people.
    VELPACK_PATCH_API std::string text() const;
};

struct MakeOptions {
    PatchFormat format = PatchFormat::vcdiff;
    std::string description; // PPF's description, BPS's metadata; VCDIFF ignores it
    bool undo = false;       // PPF: keep the original bytes so the patch can be reverted
};

// Writes the patch that turns `original` into `modified` to `patch`, from
// offset 0, front to back; `written` is its size.
VELPACK_PATCH_API PatchStatus make_patch(ByteSource& original, ByteSource& modified,
                                         const MakeOptions& options, ByteTarget& patch,
                                         uint64_t& written);

// What a patch says about itself; fields a format does not carry are left
// as they are (has_* false).
struct PatchInfo {
    PatchFormat format = PatchFormat::vcdiff;
    bool has_source_size = false, has_target_size = false;
    uint64_t source_size = 0, target_size = 0;
    bool has_source_crc = false, has_target_crc = false, has_patch_crc = false;
    uint32_t source_crc = 0, target_crc = 0, patch_crc = 0; // CRC-32 (BPS)
    std::string description;   // PPF's description, BPS's metadata
    std::string file_id;       // PPF's FILE_ID.DIZ, if it has one
    bool has_validation = false; // PPF: a validation block of the original
    bool has_undo = false;       // PPF: undo data
    std::string compressor;      // VCDIFF's secondary compressor, if any ("lzma", "djw", ...)
    std::string application;     // VCDIFF's application header (xdelta: the file names), if any
    uint64_t windows = 0;        // VCDIFF windows; PPF records; BPS actions
};

VELPACK_PATCH_API PatchStatus read_patch_info(ByteSource& patch, PatchInfo& info);

// The format a patch's first bytes announce; false when none does.
VELPACK_PATCH_API bool detect_patch_format(ByteSource& patch, PatchFormat& format);

struct ApplyOptions {
    bool force = false;  // apply despite a failed source check, where the format allows
    bool revert = false; // PPF with undo data: turn the modified image back into the original
};

// Writes the result of `patch` applied to `original` to `out`, from offset 0,
// front to back; `written` is its size. BPS holds as much of the result as
// its farthest copy from the result reaches back (found before anything is
// written), so that `out` is never read. On an error the target may hold part of
// a result: the caller writes to a temporary file and keeps it only on
// success.
VELPACK_PATCH_API PatchStatus apply_patch(ByteSource& patch, ByteSource& original,
                                          const ApplyOptions& options, ByteTarget& out,
                                          uint64_t& written);

} // namespace velpack
