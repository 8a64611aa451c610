/*
 * Walks the compressed stream in each input code by code and prints what it holds, as a table or,
 * for JSON, as an object per file and a closing total. list_files takes the inputs in order and
 * hands each to list_one, which prints codes as the walk reaches them and tallies the complete
 * ones by kind for the summary. The Report that comes back carries byte counts, warnings and any
 * error to list_files, which prints the diagnostics and folds the file's status into the one it
 * returns.
 */
#include "shell/velkit/listing.h"

#include <cstdio>
#include <map>
#include <new>

#include "codec/velpack.h"
#include "shell/velkit/input.h"
#include "shell/velkit/plan.h"
#include "shell/velkit/report.h"

namespace velkit {

namespace {

// Sums over one file's complete codes of one kind. The zeros matter: the map in list_one creates
// an entry on first use and adds to it at once.
struct Kind {
    uint64_t codes = 0, stream = 0, output = 0;
};

void print_code_text(const velpack::Code& code)
{
    const char* name = velpack::kind_name(code.kind);
    if (code.cut) {
        std::printf("%8zu  %02X    %-16s cut off by the end of the file\n", code.offset, code.code,
                    name);
        return;
    }
    std::printf("%8zu  %02X    %-16s %-24s %10zu %6zu\n", code.offset, code.code, name,
                velpack::describe_operands(code).c_str(), code.output_offset, code.output_size);
}

std::string code_json(const velpack::Code& code)
{
    JsonObject j;
    j.add("offset", uint64_t(code.offset)).add("code", uint64_t(code.code));
    j.add("kind", velpack::kind_name(code.kind));
    if (code.cut)
        return j.add_bool("cut", true).text();
    j.add("operands", velpack::describe_operands(code));
    j.add("stream_bytes", uint64_t(code.stream_size));
    j.add("output_offset", uint64_t(code.output_offset));
    return j.add("output_bytes", uint64_t(code.output_size)).text();
}

void print_summary_text(const std::map<std::string, Kind>& kinds, const velpack::CodeWalk& walk)
{
    std::printf("\n%-16s %8s %12s %12s\n", "kind", "codes", "stream bytes", "output bytes");
    for (const auto& [name, k] : kinds)
        std::printf("%-16s %8llu %12llu %12llu\n", name.c_str(),
                    static_cast<unsigned long long>(k.codes),
                    static_cast<unsigned long long>(k.stream),
                    static_cast<unsigned long long>(k.output));
    // The total comes from the walk, not from the rows, and includes the marker byte that belongs
    // to no code: 01 00 41 FF has a literal of 2 stream bytes but 4 in all.
    std::printf("%-16s %8s %12zu %12zu\n", "all", "", walk.stream_size(), walk.output_size());
}

std::string summary_json(const std::map<std::string, Kind>& kinds)
{
    JsonObject all;
    for (const auto& [name, k] : kinds) {
        JsonObject one;
        one.add("codes", k.codes).add("stream_bytes", k.stream).add("output_bytes", k.output);
        all.add_raw(name.c_str(), one.text());
    }
    return all.text();
}

// Lists one file; its report carries the total's counts and any error.
Report list_one(const Options& o, const std::string& file, bool heading)
{
    Report r;
    r.file = file;
    Bytes data;
    bool too_long = false;
    std::string error;
    if (!read_input(file, UINT64_MAX, data, too_long, error))
        return fail(r, error);
    velpack::CodeWalk walk(data.data(), data.size());
    // Size is tested first, so a file holding just 01 is called too small although its marker is
    // right.
    if (data.size() <= 1 || walk.error() != velpack::Error::none)
        return fail(r, data.size() <= 1 ? "too small to be compressed (" + bytes(data.size()) + ")"
                                        : "not compressed (its first byte is not 0x01)");
    if (o.json) {
        JsonObject head;
        head.add("type", "file").add("file", file);
        // Codes are printed as they are read, so the object is written in pieces: the head loses
        // its closing brace here, and the tail its opening one after the loop.
        std::printf("%s, \"codes\": [", head.text().substr(0, head.text().size() - 1).c_str());
    } else {
        if (heading)
            std::printf("%s:\n", quoted(file).c_str());
        std::printf("%8s  %4s  %-16s %-24s %10s %6s\n", "stream", "code", "name", "operands",
                    "output", "length");
    }
    std::map<std::string, Kind> kinds;
    bool first = true;
    // The loop's step clears `first`, so the `continue` for a cut code passes through it too and
    // the commas stay right.
    for (velpack::Code code; walk.next(code); first = false) {
        if (o.json)
            std::printf("%s%s", first ? "" : ", ", code_json(code).c_str());
        else
            print_code_text(code);
        if (code.cut)
            continue;
        Kind& k = kinds[velpack::kind_name(code.kind)];
        k.codes += 1;
        k.stream += code.stream_size;
        k.output += code.output_size;
    }
    r.counted = true;
    // Counts up to the end code, not the file's size: 01 00 41 00 42 FF 00 gives 6, and the byte
    // left over shows as a warning.
    r.in_bytes = walk.stream_size();
    r.out_bytes = walk.output_size();
    for (const char* text : velpack::warning_texts(walk.warnings()))
        warn(r, text);
    // A damaged stream is still listed in full, but its file counts as failed.
    if (walk.warnings() != 0)
        r.status = STATUS_FAILED;
    if (o.json) {
        JsonObject tail;
        tail.add_raw("kinds", summary_json(kinds)).add("input_bytes", r.in_bytes);
        tail.add("output_bytes", r.out_bytes).add_strings("warnings", r.warnings);
        std::printf("], %s\n", tail.text().substr(1).c_str());
    } else {
        print_summary_text(kinds, walk);
    }
    return r;
}

} // namespace

int list_files(const Options& o)
{
    std::vector<std::string> files = expand_inputs(o);
    int status = STATUS_OK;
    uint64_t in_total = 0, out_total = 0, failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!o.json && i > 0)
            std::printf("\n");
        Report r;
        try {
            r = list_one(o, files[i], files.size() > 1);
        } catch (const std::bad_alloc&) {
            r = Report();
            r.file = files[i];
            fail(r, "cannot list it (out of memory)");
        }
        // Flushed before the diagnostics go to stderr, so that they follow the file's listing
        // where both streams share a terminal.
        std::fflush(stdout);
        // Without an error, list_one has already printed the file's object.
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
        JsonObject total;
        total.add("type", "total").add("files", uint64_t(files.size()));
        total.add("input_bytes", in_total).add("output_bytes", out_total);
        total.add("errors", failed).add("status", uint64_t(status));
        std::printf("%s\n", total.text().c_str());
    }
    return status;
}

} // namespace velkit
