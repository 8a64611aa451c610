// The patch library's front: each call handed to its format, the messages,
// and the helpers the formats share.
#include <cstdio>

#include "patch/bps.h"
#include "patch/ppf.h"
#include "patch/streams.h"
#include "patch/vcdiff.h"

namespace velpack {

namespace {

// The words that name a format: its own first, then the file endings that
// name it too.
struct FormatWord {
    const char* word;
    PatchFormat format;
};
// Order matters: patch_format_word() stops at the first entry for a format, so "vcdiff" has to
// stay ahead of "xdelta" and "delta", which give the same format. The words must be lower case,
// since the comparison folds only the word it is given.
constexpr FormatWord FORMAT_WORDS[] = {
    {"vcdiff", PatchFormat::vcdiff}, {"ppf", PatchFormat::ppf}, {"bps", PatchFormat::bps},
    {"xdelta", PatchFormat::vcdiff}, {"delta", PatchFormat::vcdiff},
};

// Folds `a` alone and only the letters A to Z, so the answer does not depend on the locale; `b`
// must already be lower case.
bool same_ignoring_case(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (c != b[i])
            return false;
    }
    // The loop stops at the shorter string, so both must end here. "pp" against "ppf" stops at i =
    // 2 with 'f' left over, and "ppfx" stops at i = 3 with its size at 4; both are refused.
    return i == a.size() && b[i] == '\0';
}

} // namespace

const char* patch_format_word(PatchFormat format)
{
    for (const FormatWord& f : FORMAT_WORDS)
        if (f.format == format)
            return f.word;
    return "unknown";
}

const char* patch_format_name(PatchFormat format)
{
    // With no default case, a value outside the enumerators falls through to the last return.
    switch (format) {
    case PatchFormat::vcdiff: return "VCDIFF";
    case PatchFormat::ppf: return "PPF 3.0";
    case PatchFormat::bps: return "BPS";
    }
    return "unknown";
}

// Leaves `format` as it was when no word matches.
bool patch_format_named(const std::string& word, PatchFormat& format)
{
    for (const FormatWord& f : FORMAT_WORDS)
        if (same_ignoring_case(word, f.word)) {
            format = f.format;
            return true;
        }
    return false;
}

const char* patch_error_message(PatchError error)
{
    switch (error) {
    case PatchError::none: return "no error";
    case PatchError::read_failed: return "cannot read the input";
    case PatchError::write_failed: return "cannot write the output";
    case PatchError::not_a_patch: return "not a patch (no VCDIFF, PPF or BPS header)";
    case PatchError::truncated_patch: return "the patch is cut short";
    case PatchError::bad_patch: return "the patch is damaged";
    case PatchError::unsupported: return "the patch needs what this format or build does not do";
    case PatchError::wrong_source: return "the patch is not for this original";
    case PatchError::wrong_result: return "the result is not the one the patch makes";
    case PatchError::bad_patch_checksum: return "the patch's own checksum is wrong";
    case PatchError::too_large: return "too large for the patch format";
    case PatchError::out_of_memory: return "out of memory";
    }
    return "unknown patch error";
}

std::string PatchStatus::text() const
{
    // The general sentence comes first and the detail follows in brackets: read_failure("the
    // patch") reads "cannot read the input (cannot read the patch)".
    std::string text = patch_error_message(error);
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

PatchStatus patch_fail(PatchError error, std::string detail)
{
    return PatchStatus{error, std::move(detail)};
}

std::string hex32(uint32_t value)
{
    // "0x", eight digits and the terminator take 11 of the 16 bytes; 0x9320 becomes "0x00009320".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(value));
    return text;
}

// `what` completes the sentence, so it is passed with its article, as in "the original".
PatchStatus read_failure(const char* what)
{
    return patch_fail(PatchError::read_failed, std::string("cannot read ") + what);
}

PatchStatus write_failure()
{
    return patch_fail(PatchError::write_failed);
}

// The checksum of the whole source, a step at a time. On false, `crc` holds the value of the steps
// read so far and must not be used; an empty source gives 0 and true.
bool source_crc32(ByteSource& source, uint32_t& crc)
{
    SourceReader in(source, 0, source.size());
    std::vector<uint8_t> buffer = step_buffer(source.size());
    crc = 0;
    while (in.remaining() > 0) {
        // The minimum is taken in 64 bits before narrowing, so a source past 4 GiB is not cut
        // wrongly where size_t has 32.
        size_t n = size_t(std::min<uint64_t>(PATCH_STEP, in.remaining()));
        if (!in.read(buffer.data(), n))
            return false;
        // The value so far goes back in as the start of the next step, which makes the steps add
        // up to the checksum of one unbroken run.
        crc = crc32(buffer.data(), n, crc);
    }
    return true;
}

// Copies through the caller's writer without flushing it. What was put before a failure stays put.
PatchStatus copy_source(ByteSource& source, uint64_t offset, uint64_t length, TargetWriter& out)
{
    // Never larger than the copy itself. A length of 0 gives an empty buffer, but then the loop
    // does not run, so each step that does run moves at least one byte.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(PATCH_STEP, length)));
    while (length > 0) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), length));
        if (!source.read_at(offset, buffer.data(), n))
            return read_failure("the original");
        if (!out.put(buffer.data(), n))
            return write_failure();
        offset += n;
        length -= n;
    }
    return PatchStatus{};
}

// ---- Dispatch

PatchStatus make_patch(ByteSource& original, ByteSource& modified, const MakeOptions& options, ByteTarget& patch,
                       uint64_t& written)
{
    written = 0;
    try {
        switch (options.format) {
        case PatchFormat::vcdiff: return make_vcdiff(original, modified, patch, written);
        case PatchFormat::ppf: return make_ppf(original, modified, options, patch, written);
        case PatchFormat::bps: return make_bps(original, modified, options, patch, written);
        }
    } catch (const std::bad_alloc&) {
        // Format code can let a failed allocation escape: it is caught here and becomes a status
        // like the other errors.
        return patch_fail(PatchError::out_of_memory);
    }
    return patch_fail(PatchError::unsupported, "an unknown format");
}

// False covers an empty patch, a failed read and an unknown header alike; no_format() finds the
// error to report.
bool detect_patch_format(ByteSource& patch, PatchFormat& format)
{
    uint8_t first[8] = {};
    // A patch shorter than eight bytes is tested on what it has, and `n` tells the tests how much
    // that is: is_ppf() refuses fewer than five.
    size_t n = size_t(std::min<uint64_t>(sizeof first, patch.size()));
    if (n == 0 || !patch.read_at(0, first, n))
        return false;
    if (is_vcdiff(first, n))
        format = PatchFormat::vcdiff;
    else if (is_ppf(first, n))
        format = PatchFormat::ppf;
    else if (is_bps(first, n))
        format = PatchFormat::bps;
    else
        return false;
    return true;
}

namespace {

// Called once detection has failed. Reading the first byte again tells an unreadable patch from
// one with no known header; an empty patch counts as the latter.
PatchStatus no_format(ByteSource& patch)
{
    uint8_t first = 0;
    if (patch.size() > 0 && !patch.read_at(0, &first, 1))
        return read_failure("the patch");
    return patch_fail(PatchError::not_a_patch);
}

} // namespace

PatchStatus read_patch_info(ByteSource& patch, PatchInfo& info)
{
    PatchFormat format;
    if (!detect_patch_format(patch, format))
        return no_format(patch);
    // Set before the header is parsed, so `info` names the format even when the call below fails.
    // "PPF20" is such a case: detected as PPF, then refused as unsupported by its reader.
    info.format = format;
    try {
        switch (format) {
        case PatchFormat::vcdiff: return vcdiff_info(patch, info);
        case PatchFormat::ppf: return ppf_info(patch, info);
        case PatchFormat::bps: return bps_info(patch, info);
        }
    } catch (const std::bad_alloc&) {
        return patch_fail(PatchError::out_of_memory);
    }
    return patch_fail(PatchError::unsupported);
}

PatchStatus apply_patch(ByteSource& patch, ByteSource& original, const ApplyOptions& options, ByteTarget& out,
                        uint64_t& written)
{
    written = 0;
    PatchFormat format;
    if (!detect_patch_format(patch, format))
        return no_format(patch);
    // Settled from the format alone, before the original is read. Whether a PPF patch has undo
    // data is known only from its header, so apply_ppf() checks that itself.
    if (options.revert && format != PatchFormat::ppf)
        return patch_fail(PatchError::unsupported, "only a PPF patch with undo data can be reverted");
    try {
        switch (format) {
        case PatchFormat::vcdiff: return apply_vcdiff(patch, original, options, out, written);
        case PatchFormat::ppf: return apply_ppf(patch, original, options, out, written);
        case PatchFormat::bps: return apply_bps(patch, original, options, out, written);
        }
    } catch (const std::bad_alloc&) {
        return patch_fail(PatchError::out_of_memory);
    }
    return patch_fail(PatchError::unsupported);
}

} // namespace velpack
