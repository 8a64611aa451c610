/*
 * Walks compressed streams code by code and prints them as text or JSON. list_files takes the
 * planned targets in order; for each, list_one gets the bytes through read_target, prints the
 * codes as the walk yields them, sums them by kind and hands back a Report. list_files then prints
 * the report's diagnostics and merges its status and byte counts into the exit status and the
 * closing JSON total. Output leaves in pieces, so a stream's JSON object is opened before its
 * codes and closed after them.
 */
#include "programs/velkit/listing.h"

#include <cstdio>
#include <map>
#include <new>

#include "codec/velpack.h"
#include "os/console.h"
#include "programs/velkit/disc.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/plan.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

// Running sums for one kind of code. The zero defaults let kinds[...] in list_one create an entry
// that is ready to be added to.
struct Kind {
    uint64_t codes = 0, stream = 0, output = 0;
};

void print_code_text(const velpack::Code& code)
{
    const char* name = velpack::kind_name(code.kind);
    // A cut code is shown by place and kind alone, without operands or sizes; code_json leaves out
    // the same fields.
    if (code.cut) {
        std::printf("%8zu  %02X    %-16s cut off by the end of the file\n", code.offset, code.code,
                    name);
        return;
    }
    std::printf("%8zu  %02X    %-16s %-24s %10zu %6zu\n", code.offset, code.code, name,
                velpack::describe_operands(code).c_str(), code.output_offset, code.output_size);
}

Json code_json(const velpack::Code& code)
{
    Json j;
    j["offset"] = uint64_t(code.offset);
    j["code"] = uint64_t(code.code);
    j["kind"] = velpack::kind_name(code.kind);
    if (code.cut) {
        j["cut"] = true;
        return j;
    }
    j["operands"] = velpack::describe_operands(code);
    j["stream_bytes"] = uint64_t(code.stream_size);
    j["output_offset"] = uint64_t(code.output_offset);
    j["output_bytes"] = uint64_t(code.output_size);
    return j;
}

void print_summary_text(const std::map<std::string, Kind>& kinds, const velpack::CodeWalk& walk)
{
    std::printf("\n%-16s %8s %12s %12s\n", "kind", "codes", "stream bytes", "output bytes");
    // The map is sorted by key, so the rows come out by kind name and not in the order the kinds
    // appear in the stream.
    for (const auto& [name, k] : kinds)
        std::printf("%-16s %8llu %12llu %12llu\n", name.c_str(),
                    static_cast<unsigned long long>(k.codes),
                    static_cast<unsigned long long>(k.stream),
                    static_cast<unsigned long long>(k.output));
    // These totals come from the walk itself, not from adding up the rows, which leave out a cut
    // code.
    std::printf("%-16s %8s %12zu %12zu\n", "all", "", walk.stream_size(), walk.output_size());
}

Json summary_json(const std::map<std::string, Kind>& kinds)
{
    // Made an object at once, so that a stream without a counted code gives {} and not null.
    Json all = Json::object();
    for (const auto& [name, k] : kinds) {
        Json& one = all[name];
        one["codes"] = k.codes;
        one["stream_bytes"] = k.stream;
        one["output_bytes"] = k.output;
    }
    return all;
}

// The target's stream: the whole file, or its bytes from the offset on as
// far as the stream there reaches. False with the reason when there is none.
bool read_target(const Target& t, Bytes& data, std::string& why)
{
    // A refusal decided while planning is passed on before the file is read.
    if (!t.refusal.empty()) {
        why = t.refusal;
        return false;
    }
    if (!t.embedded) {
        bool too_long = false;
        if (!read_source(t.file, t.disc_file, STREAM_READ_LIMIT, data, too_long, why))
            return false;
        // The size is tested first, so data[0] is not read from an empty buffer. A single byte is
        // refused as well, even when it is the marker.
        if (data.size() <= 1 || data[0] != velpack::MARKER) {
            why = data.size() <= 1 ? "too small to be compressed (" + bytes(data.size()) + ")"
                                   : "not compressed (its first byte is not " +
                                         hex_byte(velpack::MARKER) + ")";
            return false;
        }
        // Tested after the marker, so an endless input that is not compressed is told that rather
        // than its length.
        if (too_long)
            why = past_read_limit(STREAM_READ_LIMIT, "a stream");
        return !too_long;
    }
    uint64_t length = 0;
    if (!read_source_at(t.file, t.disc_file, t.offset.value, data, length, why))
        return false;
    // Empty data is taken as an offset at or past the end, and length is then shown in the
    // message.
    if (data.empty() || data[0] != velpack::MARKER) {
        why = data.empty() ? "offset " + show(t.offset) + " lies past its end (" + bytes(length) + ")"
                           : "no compressed stream at offset " + show(t.offset) +
                                 " (its first byte is not " + hex_byte(velpack::MARKER) + ")";
        return false;
    }
    return true;
}

// Lists one stream; its report carries the total's counts and any error.
Report list_one(const Options& o, const Target& t, bool heading)
{
    Report r;
    // The stream's place goes into the report before the read, so that a failed target's JSON line
    // names it too.
    r.file = t.file;
    if (!t.disc_file.empty())
        add_name(r.json, "path", t.disc_file);
    if (t.embedded)
        r.json["offset"] = t.offset.value;
    Bytes data;
    std::string error;
    if (!read_target(t, data, error))
        return mark_failed(r, error);
    velpack::DecodeOptions options;
    options.embedded = t.embedded; // bytes after an embedded stream are not damage
    // The walk gets a bare pointer into data, which has to stay alive and unchanged while the walk
    // is used.
    velpack::CodeWalk walk(data.data(), data.size(), options);
    if (o.json) {
        Json head;
        head["type"] = "file";
        add_name(head, "file", t.file);
        if (t.embedded)
            head["offset"] = t.offset.value;
        // The object and its codes array stay open here; the tail printed after the loop closes
        // both.
        std::printf("{%s, \"codes\": [", json_fields(head).c_str());
    } else {
        if (heading && t.embedded)
            std::printf("%s at offset %s:\n", input_name(t.file, t.disc_file).c_str(), show(t.offset).c_str());
        else if (heading)
            std::printf("%s:\n", input_name(t.file, t.disc_file).c_str());
        std::printf("%8s  %4s  %-16s %-24s %10s %6s\n", "stream", "code", "name", "operands",
                    "output", "length");
    }
    std::map<std::string, Kind> kinds;
    bool first = true;
    // first is cleared in the loop's step, which the continue for a cut code also runs, so the
    // commas stay right.
    for (velpack::Code code; walk.next(code); first = false) {
        if (o.json)
            std::printf("%s%s", first ? "" : ", ", json_text(code_json(code)).c_str());
        else
            print_code_text(code);
        os::note_stdout_failure(); // a long listing fails long before the end
        if (code.cut)
            continue;
        Kind& k = kinds[velpack::kind_name(code.kind)];
        k.codes += 1;
        k.stream += code.stream_size;
        k.output += code.output_size;
    }
    r.counted = true;
    r.in_bytes = walk.stream_size();
    r.out_bytes = walk.output_size();
    for (const char* text : velpack::warning_texts(walk.warnings()))
        warn(r, text);
    // A stream with warnings is listed to its end and still counts as failed.
    if (walk.warnings() != 0)
        r.status = STATUS_FAILED;
    if (o.json) {
        Json tail;
        tail["kinds"] = summary_json(kinds);
        tail["input_bytes"] = r.in_bytes;
        tail["output_bytes"] = r.out_bytes;
        tail["warnings"] = r.warnings;
        std::printf("], %s}\n", json_fields(tail).c_str());
    } else {
        print_summary_text(kinds, walk);
    }
    return r;
}

} // namespace

int list_files(const Options& o)
{
    std::vector<Target> files = plan_targets(o);
    int status = STATUS_OK;
    uint64_t in_total = 0, out_total = 0, failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!o.json && i > 0)
            std::printf("\n");
        Report r;
        try {
            r = list_one(o, files[i], files.size() > 1 || files[i].embedded);
        } catch (const std::bad_alloc&) {
            // What list_one had gathered is lost with its own report, so this one starts afresh
            // with the file's name and the failure.
            r = Report();
            r.file = files[i].file;
            mark_failed(r, "cannot list it (out of memory)");
        }
        // Flushed before the diagnostics, so that they follow the listing where both streams go to
        // one place.
        std::fflush(stdout);
        // A target that could not be read printed no JSON object in list_one, so its line is made
        // from the report here.
        if (o.json && !r.error.empty())
            std::printf("%s\n", json_line(r).c_str());
        for (const std::string& line : r.diagnostics)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        status = worse(status, r.status);
        failed += r.status == STATUS_FAILED;
        in_total += r.in_bytes;
        out_total += r.out_bytes;
    }
    if (o.json) {
        Json total;
        total["type"] = "total";
        total["files"] = uint64_t(files.size());
        total["input_bytes"] = in_total;
        total["output_bytes"] = out_total;
        total["errors"] = failed;
        total["status"] = uint64_t(status);
        std::printf("%s\n", json_text(total).c_str());
    }
    return status;
}

} // namespace velkit
