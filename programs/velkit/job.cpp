/*
 * Carries out one job and turns the outcome into a Report. run_job sets aside refused and skipped
 * jobs, then picks the work by the job's command. Packing encodes the input, decodes the result to
 * compare the two, and writes last. Unpacking and checking both go through stream_report,
 * read_job_stream and decode_options, so they find and name the same stream in the same way.
 * Helpers that fail return false with a reason in a string, which the caller hands to mark_failed.
 * The functions here keep no state between jobs.
 */
#include "programs/velkit/job.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "codec/velpack.h"
#include "programs/velkit/disc.h"
#include "programs/velkit/input.h"
#include "programs/velkit/output.h"
#include "programs/velkit/inserting.h"
#include "programs/velkit/limits.h"

namespace velkit {

namespace {

using velpack::MARKER;
using velpack::MAX_PLAIN_SIZE;

std::string shown_output(const std::string& output)
{
    return output == "-" ? "(standard output)" : quoted_name(output);
}

// The codec gives its warnings as one number; each text found in it becomes a separate warning of
// the report.
void add_warnings(Report& r, unsigned warnings)
{
    for (const char* text : velpack::warning_texts(warnings))
        warn(r, text);
}

// Over budget: the line says by how much; nothing is written.
void over_budget(Report& r, const Job& job, size_t size, bool tried_smallest)
{
    // The caller has already found size above the budget; otherwise the unsigned subtraction below
    // would wrap. A stream of 1050 bytes against a budget of 1000 is reported as 50 over.
    r.status = STATUS_OVER_BUDGET;
    r.state = "over budget";
    r.line = "over budget: " + input_name(job.input, job.disc_file) + ": " + bytes(size) + ", " +
             std::to_string(size - job.budget.value) + " over " + show(job.budget) +
             "; nothing written";
    // The hint is left out once encode_smallest has run, since --fit could then do no better.
    if (!tried_smallest)
        r.line += " (--fit tries the smallest stream)";
}

// Reading, encoding, checking and the budget test all come before write_output, so a failure in
// one of them leaves this function without touching the output.
Report pack(const Options& o, const Job& job)
{
    Report r;
    r.file = job.input;
    Bytes plain;
    bool too_long = false;
    std::string error;
    if (!read_input(job.input, MAX_PLAIN_SIZE, plain, too_long, error))
        return mark_failed(r, error);
    if (too_long)
        return mark_failed(r, "too large to pack: over " + bytes(MAX_PLAIN_SIZE) +
                           ", the most the format holds");
    // Follows which encoder made the stream in hand: it decides on the --fit retry, the "encoder"
    // field, and the hint in over_budget.
    bool smallest = o.best;
    velpack::Result stream =
        smallest ? velpack::encode_smallest(plain.data(), plain.size(), encoding(job))
                 : velpack::encode(plain.data(), plain.size(), encoding(job));
    // The second encoding runs only when the greedy stream misses the budget. With a budget of
    // 1000 and --fit, a greedy 990 is kept as it is; a greedy 1050 is encoded again, and a result
    // of 980 is written while 1010 still ends in over_budget.
    if (stream && job.has_budget && o.fit && !smallest && stream.size() > job.budget.value) {
        stream = velpack::encode_smallest(plain.data(), plain.size(), encoding(job));
        smallest = true;
    }
    // One test serves both encodings, because a failed retry has replaced the greedy stream with
    // its error.
    if (!stream)
        return mark_failed(r, std::string("cannot pack it (") + stream.message() + ")");
    velpack::Decoded back = velpack::decode(stream.data(), stream.size());
    if (!back)
        return mark_failed(r, std::string("cannot check its stream (") + back.message() + ")");
    // The sizes are compared before the bytes: std::equal reads plain.size() bytes from back and
    // would run past its end if it held fewer.
    if (!back.clean() || back.size() != plain.size() ||
        !std::equal(plain.begin(), plain.end(), back.data()))
        return mark_failed(r, "internal error: the stream does not decode to the input; nothing written");
    back = velpack::Decoded(); // the check is done: its memory goes back now
    // Filled in before the budget test, so that an over-budget report also carries both sizes and
    // the encoder used.
    r.counted = true;
    r.in_bytes = plain.size();
    r.out_bytes = stream.size();
    add_name(r.json, "output", job.output);
    r.json["input_bytes"] = r.in_bytes;
    r.json["output_bytes"] = r.out_bytes;
    r.json["encoder"] = smallest ? "smallest" : "greedy";
    if (job.has_budget)
        r.json["budget"] = job.budget.value;
    // Tests the final stream, whichever encoder made it, and has to stay ahead of write_output for
    // "nothing written" to be true.
    if (job.has_budget && stream.size() > job.budget.value) {
        over_budget(r, job, stream.size(), smallest);
        return r;
    }
    if (!write_output(job.output, stream.data(), stream.size(), error))
        return mark_failed(r, error);
    r.state = "packed";
    r.line = "packed " + input_name(job.input, job.disc_file) + " -> " + shown_output(job.output) + ": " +
             std::to_string(plain.size()) + " -> " + bytes(stream.size()) + " (" +
             percent(stream.size(), plain.size()) + ")";
    // True only after the --fit retry: with --best, smallest was set from the start and no budget
    // caused it.
    if (smallest && !o.best)
        r.line += ", the smallest stream to fit " + show(job.budget);
    return r;
}

// "at offset 0x22800: ", before the errors of a stream inside a file, whose
// file may hold many.
std::string at_offset(const Job& job)
{
    return job.embedded ? "at offset " + show(job.offset) + ": " : "";
}

// The job's stream: the whole input, or its bytes from the offset on as far
// as the stream there reaches. False with the reason when there is none.
bool read_job_stream(const Job& job, Bytes& data, std::string& why)
{
    // A whole file must begin with the marker itself. It is read up to STREAM_READ_LIMIT, and
    // running past that is told through too_long, apart from a read that fails.
    if (!job.embedded) {
        bool too_long = false;
        if (!read_source(job.input, job.disc_file, STREAM_READ_LIMIT, data, too_long, why))
            return false;
        // The size test comes first because data[0] does not exist in an empty input. A single
        // byte is refused even when it is the marker.
        if (data.size() <= 1 || data[0] != MARKER) {
            why = data.empty()       ? "not compressed (it is empty)"
                  : data.size() == 1 ? "too small to be compressed (1 byte)"
                                     : "not compressed (its first byte is " + hex_byte(data[0]) +
                                           ", not " + hex_byte(MARKER) + ")";
            return false;
        }
        // Looked at after the marker, so a long file whose first byte is wrong is called not
        // compressed instead of too long.
        if (too_long)
            why = past_read_limit(STREAM_READ_LIMIT, "a stream");
        return !too_long;
    }
    uint64_t length = 0;
    if (!read_source_at(job.input, job.disc_file, job.offset.value, data, length, why))
        return false;
    // Reading nothing without an error means the offset is at or past the end; this must be
    // settled before data[0] is looked at. The length serves only this message.
    if (data.empty()) {
        why = "offset " + show(job.offset) + " lies past its end (" + bytes(length) + ")";
        return false;
    }
    if (data[0] != MARKER) {
        why = "no compressed stream at offset " + show(job.offset) + " (its first byte is " +
              hex_byte(data[0]) + ", not " + hex_byte(MARKER) + ")";
        return false;
    }
    return true;
}

// The report of a job on one stream, naming where it is.
Report stream_report(const Job& job)
{
    // Path and offset are set first because the JSON object keeps its fields in the order they
    // were set; the callers add theirs after them.
    Report r;
    r.file = job.input;
    if (!job.disc_file.empty())
        add_name(r.json, "path", job.disc_file);
    if (job.embedded)
        r.json["offset"] = job.offset.value;
    return r;
}

// Unpack, check and best_saving all use these options, so they agree on where a stream inside a
// file ends.
velpack::DecodeOptions decode_options(const Job& job)
{
    velpack::DecodeOptions options;
    options.embedded = job.embedded; // a stream inside a file has bytes after it
    return options;
}

// A damaged stream's bytes are not written unless asked for: a script that
// misses the status would otherwise pack a truncated file back.
Report damaged_not_written(Report& r, const Job& job, uint64_t stream_size, const velpack::Decoded& d)
{
    // Fails the job but still gives both sizes, so the user can judge whether --keep-damaged is
    // worth running.
    r.status = STATUS_FAILED;
    r.state = "damaged";
    r.json["input_bytes"] = stream_size;
    r.json["output_bytes"] = uint64_t(d.size());
    r.line = "not unpacked " + input_name(job.input, job.disc_file) + ": damaged, " +
             std::to_string(stream_size) + " -> " + bytes(d.size()) + "; nothing written";
    if (job.embedded)
        r.line += " for the stream at offset " + show(job.offset);
    r.line += " (--keep-damaged writes what it holds to " + shown_output(job.output) + ")";
    add_warnings(r, d.warnings);
    return r;
}

// A stream can fail in two ways: decode gives no result at all, which ends the job, or it gives
// bytes with warnings, which are written only with --keep-damaged.
Report unpack(const Options& o, const Job& job)
{
    Report r = stream_report(job);
    Bytes data;
    std::string error;
    if (!read_job_stream(job, data, error))
        return mark_failed(r, error);
    velpack::Decoded d = velpack::decode(data.data(), data.size(), decode_options(job));
    if (!d)
        return mark_failed(r, at_offset(job) + "cannot unpack it (" + d.message() + ")");
    // A whole file counts as the stream, bytes after an end code included;
    // check says the same size.
    uint64_t stream_size = job.embedded ? d.stream_size : data.size();
    // Swapping with an empty temporary frees the block at once, where clear() would keep its
    // capacity. The stream's size was taken above, before the data goes.
    Bytes().swap(data); // only the decoded bytes are needed from here on
    if (d.warnings != 0 && !o.keep_damaged)
        return damaged_not_written(r, job, stream_size, d);
    if (!write_output(job.output, d.data(), d.size(), error))
        return mark_failed(r, at_offset(job) + error);
    r.counted = true;
    r.in_bytes = stream_size;
    r.out_bytes = d.size();
    add_name(r.json, "output", job.output);
    r.json["input_bytes"] = r.in_bytes;
    r.json["output_bytes"] = r.out_bytes;
    // Reaching this line with warnings means --keep-damaged was given, as the other case has
    // returned above.
    r.state = d.warnings == 0 ? "unpacked" : "damaged";
    r.line = "unpacked " + input_name(job.input, job.disc_file) + " -> " + shown_output(job.output) + ": " +
             std::to_string(stream_size) + " -> " + bytes(d.size());
    if (job.embedded)
        r.line += "; the stream at offset " + show(job.offset) + " occupies " + bytes(stream_size);
    add_warnings(r, d.warnings);
    if (d.warnings != 0)
        r.status = STATUS_FAILED; // damaged, though what it holds is written (--keep-damaged)
    return r;
}

// How many bytes the smallest stream saves on this one; its words for the
// line, or false when it cannot tell.
bool best_saving(const Job& job, const Bytes& stream, const velpack::DecodeOptions& options,
                 size_t stream_size, uint64_t& saving, std::string& error)
{
    // The stream is decoded here because check keeps only sizes and flags from check_greedy, and
    // the encoder needs the plain bytes.
    velpack::Decoded plain = velpack::decode(stream.data(), stream.size(), options);
    // A failed decode is wrapped as a Result with its error, so the one test below covers both
    // steps.
    velpack::Result best = plain ? velpack::encode_smallest(plain.data(), plain.size(), encoding(job))
                                 : velpack::Result{plain.error, velpack::Buffer()};
    if (!best) {
        error = std::string("cannot find the smallest stream (") + best.message() + ")";
        return false;
    }
    // Guards the unsigned subtraction: 900 bytes against a smallest stream of 850 saves 50, while
    // 850 against 900 gives 0 and does not wrap.
    saving = best.size() < stream_size ? stream_size - best.size() : 0;
    return true;
}

// Writes no output file. The results build on each other: a damaged stream returns before the
// greedy comparison is told, and one too large to encode returns before --best is tried.
Report check(const Options& o, const Job& job)
{
    Report r = stream_report(job);
    Bytes data;
    std::string error;
    if (!read_job_stream(job, data, error))
        return mark_failed(r, error);
    velpack::DecodeOptions options = decode_options(job);
    velpack::GreedyCheck g = velpack::check_greedy(data.data(), data.size(), options);
    // Too large means that the decoded bytes exceed what the encoders take, not that the stream is
    // bad, so it goes on as a valid stream that is not repackable.
    bool too_large = g.error == velpack::Error::input_too_large;
    if (!g && !too_large)
        return mark_failed(r, at_offset(job) + "cannot check it (" + velpack::error_message(g.error) + ")");
    // A whole file is the stream; inside an image, the stream ends at its end code.
    size_t stream_size = job.embedded ? g.stream_size : data.size();
    r.counted = true;
    r.in_bytes = stream_size;
    r.out_bytes = g.plain_size;
    r.json["input_bytes"] = r.in_bytes;
    r.json["output_bytes"] = r.out_bytes;
    r.line = "checked " + input_name(job.input, job.disc_file) + ": ";
    if (job.embedded)
        r.line = "checked " + input_name(job.input, job.disc_file) + " at offset " + show(job.offset) + ": ";
    if (g.warnings != 0) {
        r.state = "damaged";
        r.status = STATUS_FAILED;
        r.line += "damaged, " + bytes(g.plain_size) + " decoded";
        add_warnings(r, g.warnings);
        return r;
    }
    r.state = "valid";
    r.json["repackable"] = !too_large;
    r.json["greedy"] = g.greedy;
    r.line += "valid, ";
    if (job.embedded)
        r.line += "a stream of " + bytes(stream_size) + ", ";
    r.line += bytes(g.plain_size) + " decoded, ";
    if (too_large) {
        r.line += "more than the " + bytes(MAX_PLAIN_SIZE) + " the encoders take: it cannot be repacked";
        return r;
    }
    r.line += g.greedy ? "exactly what the greedy encoder makes of them"
                       : "not what the greedy encoder makes of them";
    // Costs a second decode and a full encoding, hence only on request.
    if (o.best) {
        uint64_t saving = 0;
        if (!best_saving(job, data, options, stream_size, saving, error))
            return mark_failed(r, at_offset(job) + error);
        r.json["best_saving"] = saving;
        r.line += saving == 0 ? ", --best saves nothing" : ", --best saves " + bytes(saving);
    }
    return r;
}

// A refusal is a failure and wins when a skip reason is present too; a skip alone is reported as
// skipped.
Report not_run(const Job& job)
{
    Report r;
    r.file = job.input;
    if (!job.refusal.empty())
        return mark_failed(r, job.refusal);
    r.skipped = true;
    r.state = "skipped";
    r.line = "skipped " + input_name(job.input, job.disc_file) + ": " + job.skip;
    return r;
}

} // namespace

Report run_job(const Options& o, const Job& job)
{
    if (!job.refusal.empty() || !job.skip.empty())
        return not_run(job);
    try {
        // Every command without a case of its own is run as a check.
        switch (job.action) {
        case Command::pack: return pack(o, job);
        case Command::unpack: return unpack(o, job);
        case Command::insert: return insert_stream(o, job);
        default: return check(o, job);
        }
    } catch (const std::bad_alloc&) {
        // Memory of velkit's own (the input's block); the codec's comes back
        // as an error value.
        Report r;
        // The report the job was filling is gone once the exception leaves it, so a new one is
        // started with the file's name.
        r.file = job.input;
        return mark_failed(r, "cannot finish it (out of memory)");
    }
}

} // namespace velkit
