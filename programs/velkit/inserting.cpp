#include "programs/velkit/inserting.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "codec/velpack.h"
#include "os/files.h"
#include "os/save.h"
#include "programs/velkit/disc.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"

namespace velkit {

namespace {

using velpack::MARKER;
using velpack::MAX_PLAIN_SIZE;

// The space the new stream may take at the offset.
struct Slot {
    uint64_t image_size = 0;
    uint64_t size = 0;
    bool old_valid = false;  // a stream starts at the offset and decodes cleanly
    uint64_t old_size = 0;   // the bytes it occupies
};

// What stands at the offset: "" for a valid stream (its size then in the
// slot), else what is wrong there.
std::string judge_old_stream(const Bytes& old, Slot& slot)
{
    if (old[0] != MARKER)
        return "its first byte is " + hex_byte(old[0]) + ", not " + hex_byte(MARKER);
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::CodeWalk walk(old.data(), old.size(), embedded);
    for (velpack::Code code; walk.next(code);) {
    }
    if (walk.warnings() != 0) {
        std::string damage = "the stream there is damaged:";
        for (const char* text : velpack::warning_texts(walk.warnings()))
            damage += std::string(" ") + text;
        return damage;
    }
    slot.old_valid = true;
    slot.old_size = walk.stream_size();
    return "";
}

// The slot at the job's offset: the old stream's bytes, or --slot. False
// with the reason when nothing may be written there.
bool find_slot(const Options& o, const Job& job, Slot& slot, std::string& why)
{
    Bytes old;
    if (!read_source_at(job.input, job.disc_file, job.offset.value, old, slot.image_size, why))
        return false;
    if (old.empty()) {
        why = "offset " + show(job.offset) + " lies past its end (" + bytes(slot.image_size) + ")";
        return false;
    }
    std::string wrong = judge_old_stream(old, slot);
    if (!slot.old_valid && !o.has_slot) {
        why = "no valid stream starts at offset " + show(job.offset) + " (" + wrong +
              "); nothing written (--slot SIZE writes there all the same)";
        return false;
    }
    slot.size = o.has_slot ? o.slot.value : slot.old_size;
    if (slot.size > slot.image_size - job.offset.value) {
        why = "a slot of " + bytes(slot.size) + " at offset " + show(job.offset) +
              " runs past the image's end (" + bytes(slot.image_size) + "); nothing written";
        return false;
    }
    return true;
}

// The stream the options ask for, decoded again and compared with the
// input. False with the reason when it cannot be made.
bool make_stream(const Job& job, const Bytes& plain, bool smallest, velpack::Result& stream,
                 std::string& why)
{
    stream = smallest ? velpack::encode_smallest(plain.data(), plain.size(), encoding(job))
                      : velpack::encode(plain.data(), plain.size(), encoding(job));
    if (!stream) {
        why = std::string("cannot pack it (") + stream.message() + ")";
        return false;
    }
    velpack::Decoded back = velpack::decode(stream.data(), stream.size());
    if (!back) {
        why = std::string("cannot check its stream (") + back.message() + ")";
        return false;
    }
    if (!back.clean() || back.size() != plain.size() ||
        !std::equal(plain.begin(), plain.end(), back.data())) {
        why = "internal error: the stream does not decode to the input; nothing written";
        return false;
    }
    return true;
}

// The slot's new contents: the stream, then the padding.
Bytes slot_bytes(const velpack::Result& stream, const Slot& slot, uint8_t pad)
{
    Bytes out(size_t(slot.size), pad);
    std::copy(stream.data(), stream.data() + stream.size(), out.begin());
    return out;
}


// The safe save: the whole image with the new slot, through a temporary
// file and a rename, so that a failure leaves the image as it was.
bool write_whole_image(const Job& job, const Slot& slot, const Bytes& contents, std::string& why)
{
    Bytes image;
    bool too_long = false;
    if (!read_source(job.input, job.disc_file, IMAGE_READ_LIMIT, image, too_long, why))
        return false;
    if (too_long) {
        why = past_read_limit(IMAGE_READ_LIMIT, "an image");
        return false;
    }
    if (image.size() != slot.image_size) {
        why = "it changed while it was read (" + bytes(slot.image_size) + ", now " +
              bytes(image.size()) + "); nothing written";
        return false;
    }
    std::copy(contents.begin(), contents.end(), image.begin() + std::ptrdiff_t(job.offset.value));
    if (!job.disc_file.empty()) // the file of the disc, put back in its sectors
        return replace_disc_file(job.input, job.disc_file, std::move(image), why);
    return write_output(job.input, image.data(), image.size(), why);
}

// After a write in place that failed part way: the bytes it changed put
// back, or, failing that, kept in a file beside the image.
std::string put_back(const Job& job, const Bytes& old, size_t written)
{
    os::WriteFailure again;
    if (os::write_in_place(job.input, job.offset.value, old.data(), written, again))
        return "; the slot's old bytes were written back, the image is as it was";
    std::string keep = job.input + "@" + show(Number{job.offset.value, true}) + ".slot";
    std::string error;
    if (!os::name_taken(keep) &&
        write_output(keep, old.data(), old.size(), error))
        return "; the slot may hold part of the new stream: its old bytes are kept in '" + keep + "'";
    return "; the slot may hold part of the new stream, and its old bytes could not be kept";
}

// --in-place: only the slot written, flushed to the disk, and read back.
bool write_slot_in_place(const Job& job, const Bytes& contents, std::string& why)
{
    Bytes old;
    if (!read_range(job.input, job.offset.value, contents.size(), old, why))
        return false;
    os::WriteFailure f;
    if (!os::write_in_place(job.input, job.offset.value, contents.data(), contents.size(), f)) {
        why = "cannot write '" + job.input + "' in place (" + f.step + ": " +
              os::error_text(f.error) + ")";
        why += f.written == 0 ? "; nothing written" : put_back(job, old, f.written);
        return false;
    }
    Bytes back;
    if (!read_range(job.input, job.offset.value, contents.size(), back, why))
        return false;
    if (back != contents) {
        why = "the slot reads back other bytes than were written in place" + put_back(job, old, old.size());
        return false;
    }
    return true;
}

std::string slot_words(const Options& o, const Slot& slot)
{
    return "a slot of " + bytes(slot.size) + (o.has_slot ? " (--slot)" : " (the old stream's)");
}

std::string padding_words(uint64_t slack, uint8_t pad)
{
    if (slack == 0)
        return "no slack";
    return bytes(slack) + " of slack padded with " +
           (pad == 0 ? std::string("zeros (0x00)") : hex_byte(pad));
}

// Over the slot: nothing written, and whether the smallest stream would fit.
void over_slot(Report& r, const Options& o, const Job& job, const Slot& slot, const Bytes& plain,
               size_t size, bool tried_smallest)
{
    r.status = STATUS_OVER_BUDGET;
    r.state = "over budget";
    r.line = "over the slot: " + quoted_name(o.files[1]) + " into " + input_name(job.input, job.disc_file) +
             " at offset " + show(job.offset) + ": " + (tried_smallest ? "the smallest stream is " : "") +
             bytes(size) + ", " + std::to_string(size - slot.size) + " over " + slot_words(o, slot) +
             "; nothing written";
    if (tried_smallest)
        return;
    velpack::Result best = velpack::encode_smallest(plain.data(), plain.size(), encoding(job));
    if (!best) {
        r.line += " (whether --best would fit is not known: " + std::string(best.message()) + ")";
        return;
    }
    bool fits = best.size() <= slot.size;
    r.json["best_bytes"] = uint64_t(best.size());
    r.json["best_fits"] = fits;
    r.line += fits ? "; --best would fit (" + bytes(best.size()) + ")"
                   : "; --best would not fit either (" + bytes(best.size()) + ")";
}

} // namespace

Report insert_stream(const Options& o, const Job& job)
{
    Report r;
    r.file = job.input;
    const std::string& file = o.files[1];
    add_name(r.json, "input", file);
    r.json["offset"] = job.offset.value;
    Bytes plain;
    bool too_long = false;
    std::string error;
    if (!read_input(file, MAX_PLAIN_SIZE, plain, too_long, error))
        return mark_failed(r, quoted_name(file) + ": " + error);
    if (too_long)
        return mark_failed(r, quoted_name(file) + " is too large to pack: over " + bytes(MAX_PLAIN_SIZE) +
                           ", the most the format holds");
    Slot slot;
    if (!find_slot(o, job, slot, error))
        return mark_failed(r, error);
    r.json["slot"] = slot.size;
    if (slot.old_valid)
        r.json["old_bytes"] = slot.old_size;

    bool smallest = o.best;
    velpack::Result stream;
    if (!make_stream(job, plain, smallest, stream, error))
        return mark_failed(r, error);
    if (o.fit && stream.size() > slot.size) {
        smallest = true;
        if (!make_stream(job, plain, smallest, stream, error))
            return mark_failed(r, error);
    }
    r.counted = true;
    r.in_bytes = plain.size();
    r.out_bytes = stream.size();
    r.json["input_bytes"] = r.in_bytes;
    r.json["output_bytes"] = r.out_bytes;
    r.json["encoder"] = smallest ? "smallest" : "greedy";
    if (stream.size() > slot.size) {
        over_slot(r, o, job, slot, plain, stream.size(), smallest);
        return r;
    }
    uint8_t pad = uint8_t(o.pad.value);
    uint64_t slack = slot.size - stream.size();
    r.json["slack"] = slack;
    r.json["pad"] = uint64_t(pad);
    r.json["in_place"] = o.in_place;
    Bytes contents = slot_bytes(stream, slot, pad);
    stream = velpack::Result(); // its bytes are in the slot's contents now
    bool written = o.in_place ? write_slot_in_place(job, contents, error)
                              : write_whole_image(job, slot, contents, error);
    if (!written)
        return mark_failed(r, error);
    r.state = "inserted";
    r.line = "inserted " + quoted_name(file) + " into " + input_name(job.input, job.disc_file) + " at offset " +
             show(job.offset) + ": " + std::to_string(plain.size()) + " -> " + bytes(r.out_bytes) +
             (smallest && !o.best ? " (the smallest stream, to fit)" : "") + " in " +
             slot_words(o, slot) + ", " + padding_words(slack, pad);
    if (o.in_place)
        r.line += "; written in place";
    return r;
}

} // namespace velkit
