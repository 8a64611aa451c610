/*
 * Makes, applies and describes binary patches, and makes a patch from a planned disc change that
 * need not be written first. The velpack library does the patch work on byte sources; this code
 * opens the inputs, gives the library a SavedTarget to write to, and turns the outcome into a
 * Report that show prints and whose status becomes the command's. An output that may not be
 * written is refused before the inputs are read, and SavedTarget's finish is called only after the
 * library has succeeded, so a failed run leaves no partial output in place.
 */
#include "programs/velkit/patch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os/file_source.h"
#include "os/files.h"
#include "os/save.h"
#include "patch/velpack_patch.h"
#include "programs/velkit/disc_image.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

using velpack::PatchFormat;


// Returns null with `why` set on failure; on success `why` is left alone, so a caller can open
// several inputs in turn and report the one that failed. The message has no ending, as callers add
// "; nothing written" where it applies.
std::unique_ptr<velpack::ByteSource> open_input(const std::string& path, std::string& why)
{
    std::unique_ptr<os::RandomAccessFile> file = os::RandomAccessFile::open(path);
    if (file == nullptr) {
        why = quoted_name(path) + ": cannot read it (" + os::error_text(errno) + ")";
        return nullptr;
    }
    return os::byte_source_of(std::move(file));
}

// An output written front to back: into a temporary file beside it that
// takes its place once whole, or, where none can be made, held in memory
// (up to the limit velkit reads) and saved whole.
class SavedTarget : public velpack::ByteTarget {
public:
    // A null save_ is not an error: it selects the in-memory path, and each method below tests it
    // to know which path it is on.
    explicit SavedTarget(const std::string& path) : path_(path), save_(os::begin_streamed_save(path.c_str())) {}

    bool write_at(uint64_t offset, const uint8_t* data, size_t length) override
    {
        if (offset != written_)
            return false; // the library writes front to back
        // Counted before the limit is tested, so that a refused write still leaves written_ above
        // the limit. That is how too_large can tell this refusal from other failures later.
        written_ += length;
        if (save_ != nullptr) {
            os::streamed_write(*save_, data, length);
            // True says only that the bytes were handed over. Whether the save worked is known
            // from finish.
            return true;
        }
        if (written_ > IMAGE_READ_LIMIT)
            return false;
        whole_.insert(whole_.end(), data, data + length);
        return true;
    }

    // Asked after the library has failed: its status can't know why the target refused a write, so
    // callers replace its message when this is true.
    bool too_large() const { return save_ == nullptr && written_ > IMAGE_READ_LIMIT; }

    // Puts the output in its place; false with `why` set.
    bool finish(std::string& why)
    {
        if (save_ == nullptr)
            return write_output(path_, whole_.data(), whole_.size(), why);
        // Gives save_ away, so finish is called once, after the last write.
        os::FileError e = os::finish_streamed_save(std::move(save_));
        if (e.message == nullptr)
            return true;
        why = "cannot write " + quoted_name(path_) + " (" + e.message + ": " + os::error_text(e.error) + ")";
        return false;
    }

private:
    std::string path_;
    os::StreamedSavePtr save_; // let go unfinished: the temporary file goes
    std::vector<uint8_t> whole_;
    uint64_t written_ = 0;
};

// The format --format names, else the one PATCH's ending names.
bool format_of(const Options& o, const std::string& patch, PatchFormat& format)
{
    // An explicit --format decides alone: an unknown name fails here and does not fall back to the
    // ending.
    if (!o.patch_format.empty())
        return velpack::patch_format_named(o.patch_format, format);
    size_t dot = patch.rfind('.');
    // Only the text after the last dot counts: "game.v2.ppf" gives "ppf". A name without a dot
    // gives no format.
    return dot != std::string::npos && velpack::patch_format_named(patch.substr(dot + 1), format);
}

// The report on standard output (its line, or its JSON object) and its
// diagnostics on standard error; the run's status.
int show(const Options& o, const Report& r)
{
    // The JSON object is printed even with --quiet, which drops only the plain line. Diagnostics
    // go out in either case.
    if (o.json)
        std::printf("%s\n", json_line(r).c_str());
    else if (!r.line.empty() && !o.quiet)
        std::printf("%s\n", r.line.c_str());
    // Flushed before the diagnostics are written, so that a report comes ahead of its own messages
    // when both streams go to the same place.
    std::fflush(stdout);
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return r.status;
}

// Makes the patch from `original` to `modified` into the file `path`.
bool write_patch(const Options& o, velpack::ByteSource& original, velpack::ByteSource& modified,
                 const std::string& path, PatchFormat format, uint64_t& size, std::string& why)
{
    velpack::MakeOptions options;
    options.format = format;
    options.description = o.description;
    options.undo = o.undo;
    SavedTarget out(path);
    velpack::PatchStatus s = velpack::make_patch(original, modified, options, out, size);
    if (!s.ok()) {
        why = out.too_large() ? "cannot write " + quoted_name(path) + " through a temporary file beside it, "
                                "and the patch is too large to hold"
                              : s.text();
        // Returning without finish drops `out`, and its temporary file with it; whatever was at
        // `path` stays as it was.
        return false;
    }
    return out.finish(why);
}

std::string hex32(uint32_t value)
{
    char text[16];
    // Padded to eight digits, so 0x1a is shown as 0x0000001a and CRCs compare by eye. The text
    // takes eleven bytes with its terminator.
    std::snprintf(text, sizeof text, "0x%08x", unsigned(value));
    return text;
}

// The sectors of a replace plan's writes to one image file, laid over it;
// the image grows where they reach past its end.
class PlannedImage : public velpack::ByteSource {
public:
    // Holds a reference to the image and pointers to the writes, owning neither; both must outlive
    // this object.
    PlannedImage(velpack::ByteSource& image, std::vector<const velpack::SectorWrite*> writes)
        : image_(image), writes_(std::move(writes))
    {
        // read_at finds its first write by binary search on where writes end. Sorting by start
        // gives that order too as long as the writes don't overlap.
        std::sort(writes_.begin(), writes_.end(), [](const velpack::SectorWrite* a, const velpack::SectorWrite* b) {
            return a->offset < b->offset;
        });
        size_ = image_.size();
        // With an image of 4704 bytes and a write of 2352 bytes at offset 4704, the size becomes
        // 7056. Writes inside the image leave it unchanged.
        for (const velpack::SectorWrite* w : writes_)
            size_ = std::max<uint64_t>(size_, w->offset + w->bytes.size());
    }

    uint64_t size() const override { return size_; }

    bool read_at(uint64_t offset, uint8_t* out, size_t length) override
    {
        // Compared by subtraction, so that a huge offset or length can't wrap around and pass;
        // `offset + length` below is then within size_.
        if (offset > size_ || length > size_ - offset)
            return false;
        uint64_t end = offset + length, base = image_.size();
        // Reads only the part the image has. For an image of 100 bytes and a read of 30 at offset
        // 90, these are the 10 bytes up to 100.
        if (offset < base && !image_.read_at(offset, out, size_t(std::min(end, base) - offset)))
            return false;
        // Past the image's end the bytes start as zeros, so a gap that no write covers reads as
        // zero. In the same example, 20 bytes from out + 10 are cleared.
        if (end > base)
            std::memset(out + (std::max(offset, base) - offset), 0, size_t(end - std::max(offset, base)));
        // The first write that ends after `offset`, and those after it.
        auto w = std::upper_bound(writes_.begin(), writes_.end(), offset,
                                  [](uint64_t at, const velpack::SectorWrite* x) { return at < x->offset + x->bytes.size(); });
        // Copies the overlap of each write with the range read, over what was laid down above.
        // With the read 90 to 120 and a write of 20 bytes at 110, `from` is 110 and `to` is 120:
        // the write's first 10 bytes land at out + 20.
        for (; w != writes_.end() && (*w)->offset < end; ++w) {
            uint64_t from = std::max(offset, (*w)->offset);
            uint64_t to = std::min(end, (*w)->offset + (*w)->bytes.size());
            std::memcpy(out + (from - offset), (*w)->bytes.data() + (from - (*w)->offset), size_t(to - from));
        }
        return true;
    }

private:
    velpack::ByteSource& image_;
    std::vector<const velpack::SectorWrite*> writes_;
    uint64_t size_;
};

} // namespace

int patch_make(const Options& o)
{
    const std::string &original_path = o.files[0], &modified_path = o.files[1];
    Report r;
    r.file = o.out;
    PatchFormat format = PatchFormat::vcdiff;
    // Settled first, because a missing format is a usage error that ends the run, before any file
    // is touched.
    if (!format_of(o, o.out, format))
        usage_error(o.command, "name the format with --format (vcdiff, ppf or bps), or give the patch the "
                               "ending .xdelta, .vcdiff, .delta, .ppf or .bps");
    std::string refused = output_refusal(o.out, o.force);
    if (!refused.empty())
        return show(o, mark_failed(r, refused));
    std::string why;
    std::unique_ptr<velpack::ByteSource> original = open_input(original_path, why);
    // A null `modified` stands for either input failing to open, and `why` then names the one that
    // did.
    std::unique_ptr<velpack::ByteSource> modified = original ? open_input(modified_path, why) : nullptr;
    uint64_t size = 0;
    if (modified == nullptr || !write_patch(o, *original, *modified, o.out, format, size, why))
        return show(o, mark_failed(r, why + "; nothing written"));
    r.state = "made";
    r.json["format"] = velpack::patch_format_word(format);
    r.json["size"] = size;
    add_name(r.json, "original", original_path);
    add_name(r.json, "modified", modified_path);
    r.line = "made " + quoted_name(o.out) + " (" + velpack::patch_format_name(format) + ", " + bytes(size) + "): " +
             quoted_name(original_path) + " -> " + quoted_name(modified_path);
    return show(o, r);
}

namespace {

// ORIGINAL's name with ".patched" (".reverted") before its ending.
std::string default_output(const std::string& original, bool revert)
{
    size_t dot = original.rfind('.');
    size_t slash = original.find_last_of("/\\");
    // In these cases the name has no ending and the word goes last: no dot at all, a dot in a
    // directory ("a.b/game" gives "a.b/game.patched"), or a dot that begins the name ("dir/.bin").
    // Without a slash, npos + 1 wraps to 0, so the last test also catches a plain ".bin".
    // Otherwise "game.bin" gives "game.patched.bin".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        dot = original.size();
    return original.substr(0, dot) + (revert ? ".reverted" : ".patched") + original.substr(dot);
}

} // namespace

int patch_apply(const Options& o)
{
    const std::string &patch_path = o.files[0], &original_path = o.files[1];
    std::string out = o.out.empty() ? default_output(original_path, o.revert) : o.out;
    Report r;
    r.file = patch_path;
    std::string refused = output_refusal(out, o.force);
    if (!refused.empty())
        return show(o, mark_failed(r, refused));
    std::string why;
    std::unique_ptr<velpack::ByteSource> patch = open_input(patch_path, why);
    std::unique_ptr<velpack::ByteSource> original = patch ? open_input(original_path, why) : nullptr;
    if (original == nullptr)
        return show(o, mark_failed(r, why + "; nothing written"));
    velpack::ApplyOptions options;
    // The same flag that lets output_refusal pass an existing output also asks the library to go
    // on when ORIGINAL is not the file the patch was made for.
    options.force = o.force;
    options.revert = o.revert;
    uint64_t size = 0;
    velpack::PatchStatus s;
    {
        // The block ends the target's life before a failure of the library is reported, so an
        // unfinished temporary file is already gone by then.
        SavedTarget target(out);
        s = velpack::apply_patch(*patch, *original, options, target, size);
        if (s.ok() && !target.finish(why))
            return show(o, mark_failed(r, why));
        if (!s.ok() && target.too_large())
            s.detail = "cannot write " + quoted_name(out) + " through a temporary file beside it, and the result "
                       "is too large to hold";
    }
    if (!s.ok()) {
        // The hint is given only where --force could change the outcome: the source is the wrong
        // one and force was not set.
        std::string hint = s.error == velpack::PatchError::wrong_source && !o.force
                               ? " (--force applies it all the same, where the format allows)" : "";
        return show(o, mark_failed(r, s.text() + "; nothing written" + hint));
    }
    r.state = o.revert ? "reverted" : "applied";
    r.json["size"] = size;
    add_name(r.json, "original", original_path);
    add_name(r.json, "output", out);
    r.line = std::string(o.revert ? "reverted " : "applied ") + quoted_name(patch_path) + " to " +
             quoted_name(original_path) + ": wrote " + quoted_name(out) + " (" + bytes(size) + ")";
    return show(o, r);
}

namespace {

// Reads the patch's own information without needing the original. A fact the patch doesn't carry
// is left out of both the JSON and the text, so a reader of the JSON must expect absent keys.
Report info_one(const std::string& path)
{
    Report r;
    r.file = path;
    std::string why;
    std::unique_ptr<velpack::ByteSource> patch = open_input(path, why);
    if (patch == nullptr)
        return mark_failed(r, why);
    velpack::PatchInfo info;
    velpack::PatchStatus s = velpack::read_patch_info(*patch, info);
    if (!s.ok())
        return mark_failed(r, s.text());
    r.state = "patch";
    Json& j = r.json;
    j["format"] = velpack::patch_format_word(info.format);
    j["size"] = patch->size();
    std::string line = quoted_name(path) + ": " + velpack::patch_format_name(info.format) + " patch, " + bytes(patch->size());
    if (info.has_source_size) {
        j["source_size"] = info.source_size;
        line += "\n  original: " + bytes(info.source_size);
    }
    if (info.has_source_crc) {
        j["source_crc32"] = hex32(info.source_crc);
        line += ", CRC-32 " + hex32(info.source_crc);
    }
    if (info.has_target_size) {
        j["target_size"] = info.target_size;
        line += "\n  result: " + bytes(info.target_size);
    }
    if (info.has_target_crc) {
        j["target_crc32"] = hex32(info.target_crc);
        line += ", CRC-32 " + hex32(info.target_crc);
    }
    if (info.has_patch_crc) {
        j["patch_crc32"] = hex32(info.patch_crc);
        line += "\n  patch CRC-32: " + hex32(info.patch_crc);
    }
    // info.windows holds the count for each format, but the word differs, and it is also the JSON
    // key: a PPF has "records" where a VCDIFF has "windows".
    const char* parts = info.format == PatchFormat::vcdiff ? "windows" : info.format == PatchFormat::ppf ? "records"
                                                                                                       : "actions";
    j[parts] = info.windows;
    line += std::string("\n  ") + parts + ": " + std::to_string(info.windows);
    if (info.format == PatchFormat::ppf) {
        j["validation_block"] = info.has_validation;
        j["undo_data"] = info.has_undo;
        line += std::string("\n  validation block: ") + (info.has_validation ? "yes" : "no") +
                ", undo data: " + (info.has_undo ? "yes" : "no");
    }
    if (!info.compressor.empty()) {
        j["compressor"] = info.compressor;
        line += "\n  secondary compressor: " + info.compressor;
    }
    if (!info.application.empty()) {
        add_name(j, "application", info.application);
        line += "\n  application header: " + shown_name(info.application);
    }
    if (!info.description.empty()) {
        add_name(j, "description", info.description);
        line += std::string("\n  ") + (info.format == PatchFormat::bps ? "metadata: " : "description: ") +
                shown_name(info.description);
    }
    if (!info.file_id.empty()) {
        add_name(j, "file_id", info.file_id);
        line += "\n  FILE_ID.DIZ: " + shown_name(info.file_id);
    }
    r.line = line;
    return r;
}

} // namespace

int patch_info(const Options& o)
{
    int status = STATUS_OK;
    // A file that fails doesn't stop the rest: each gets its report, and the run ends with the
    // worst status among them.
    for (const std::string& path : o.files)
        status = worse(status, show(o, info_one(path)));
    if (o.json)
        print_json_total(o.files.size(), status);
    return status;
}

// The patch is the difference between the image as it reads now and the same image with the plan
// laid over it, so this must run while the image still holds its old bytes. Failures come back in
// `why` and are not printed here.
bool patch_of_plan(const Options& o, const velpack::DiscImage& disc, const velpack::ReplacePlan& plan,
                   std::string& why)
{
    PatchFormat format = PatchFormat::vcdiff;
    if (!format_of(o, o.patch, format)) {
        why = "name the patch's format with --format (vcdiff, ppf or bps), or give it the ending .xdelta, "
              ".vcdiff, .delta, .ppf or .bps";
        return false;
    }
    std::string refused = output_refusal(o.patch, o.force);
    if (!refused.empty()) {
        why = quoted_name(o.patch) + ": " + refused;
        return false;
    }
    // source_count() is one past the last index and so means "no write seen yet". The first write
    // sets the image; writes to 1, 1 and 2 fail at the third.
    size_t source = disc.source_count();
    for (const velpack::SectorWrite& w : plan.writes) {
        if (source != disc.source_count() && w.source != source) {
            why = "--patch makes the patch of one image file, and this change writes to several of the .cue's";
            return false;
        }
        source = w.source;
    }
    if (source == disc.source_count())
        source = 0; // nothing changes: a patch that changes nothing
    std::vector<const velpack::SectorWrite*> writes;
    // Points into plan.writes, so no sector bytes are copied; the plan outlives `modified`, which
    // ends with this call.
    for (const velpack::SectorWrite& w : plan.writes)
        writes.push_back(&w);
    PlannedImage modified(disc.source(source), std::move(writes));
    uint64_t size = 0;
    if (!write_patch(o, disc.source(source), modified, o.patch, format, size, why)) {
        why += "; nothing written";
        return false;
    }
    // Printed directly, not through show, and left out under --json so that no plain line gets in
    // among JSON objects.
    if (!o.quiet && !o.json)
        std::printf("made %s (%s, %s)\n", quoted_name(o.patch).c_str(), velpack::patch_format_name(format), bytes(size).c_str());
    return true;
}

} // namespace velkit
