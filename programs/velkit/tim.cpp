/*
 * Describes TIM pictures, exports them to PNG files, and builds a new TIM or raw picture from a
 * PNG and a template. Each command first runs check_options, then loads a picture through
 * load_picture: the source's bytes are read, a compressed stream among them is decoded if --offset
 * asks for it, the front is cut off at --tim-offset, and the rest is parsed into a Tim. Results
 * and failures alike end up in a Report, which show prints and whose status feeds the exit status.
 * The functions share no state beyond the Options they are given.
 */
#include "programs/velkit/tim.h"

#include <cstdio>

#include "codec/velpack.h"
#include "os/files.h"
#include "picture/velpack_picture.h"
#include "programs/velkit/disc.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

using velpack::Tim;

// The report on standard output (its line, or its JSON object) and its
// diagnostics on standard error.
void show(const Options& o, const Report& r)
{
    // With --json the report always gives one object; as text, a report without a line prints
    // nothing here and speaks only through its diagnostics.
    if (o.json)
        std::printf("%s\n", json_line(r).c_str());
    else if (!r.line.empty())
        std::printf("%s\n", r.line.c_str());
    // Flushed before the diagnostics are written, so that a report comes ahead of its own
    // diagnostics when both streams go to the same terminal or file.
    std::fflush(stdout);
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Ends a command that handles exactly one FILE: shows the report and, with --json, adds the
// closing total object. The file count can be a fixed 1 because check_options refuses any other
// number for export and import. tim_info, which takes several files, adds up its own total
// instead.
int finish(const Options& o, const Report& r)
{
    show(o, r);
    if (o.json) {
        Json total;
        total["type"] = "total";
        total["files"] = uint64_t(1);
        total["status"] = uint64_t(r.status);
        std::printf("%s\n", json_text(total).c_str());
    }
    return r.status;
}

// Reads a whole file of at most IMAGE_READ_LIMIT bytes. read_input reports an overlong file
// through too_long rather than by failing, so that case is turned into an error here and callers
// have one result to test.
bool read_bytes(const std::string& path, Bytes& data, std::string& error)
{
    bool too_long = false;
    if (!read_input(path, IMAGE_READ_LIMIT, data, too_long, error))
        return false;
    if (too_long)
        error = "larger than " + bytes(IMAGE_READ_LIMIT) + "; not read";
    return !too_long;
}

// `path` with its ending `from` (any case) replaced by `to`, or `to` added.
std::string renamed(const std::string& path, const std::string& from, const std::string& to)
{
    size_t n = from.size();
    // The path must be longer than the ending, so a name that is nothing but the ending is kept
    // and added to: ".tim" with `to` ".png" gives ".tim.png". An empty `to` strips the ending, or
    // leaves a path without it unchanged.
    if (path.size() > n) {
        std::string end = path.substr(path.size() - n);
        bool same = true;
        // Setting bit 0x20 turns ASCII capitals into small letters, and '.', ';' and '1' already
        // have it set, so "A.TIM" matches ".tim".
        for (size_t i = 0; i < n; ++i)
            same = same && (end[i] | 0x20) == (from[i] | 0x20);
        if (same)
            return path.substr(0, path.size() - n) + to;
    }
    return path + to;
}

// The bytes of FILE, of its file on a disc (--file), or what the
// compressed stream at --offset decodes to.
bool read_source_bytes(const Options& o, const std::string& path, Bytes& data, std::string& error)
{
    if (o.offsets.empty()) {
        bool too_long = false;
        if (o.disc_file.empty())
            return read_bytes(path, data, error);
        return read_source(path, o.disc_file, IMAGE_READ_LIMIT, data, too_long, error);
    }
    // Only the first offset is used; check_options has refused more than one.
    const Number& offset = o.offsets[0];
    uint64_t length = 0;
    Bytes stream;
    if (!read_source_at(path, o.disc_file, offset.value, stream, length, error))
        return false;
    // The empty test has to come first, as stream[0] does not exist when the offset is at or past
    // the end. `length` serves only the message for that case.
    if (stream.empty() || stream[0] != velpack::MARKER) {
        error = stream.empty() ? "offset " + show(offset) + " lies past its end (" + bytes(length) + ")"
                               : "no compressed stream at offset " + show(offset);
        return false;
    }
    velpack::DecodeOptions options;
    options.embedded = true;
    velpack::Decoded decoded = velpack::decode(stream.data(), stream.size(), options);
    // clean() asks for more than a successful decode: output that was produced but is not clean is
    // refused too. Only an outright failure has a message to put in brackets.
    if (!decoded.clean()) {
        error = "the stream at offset " + show(offset) + " is damaged" +
                (decoded ? "" : std::string(" (") + decoded.message() + ")");
        return false;
    }
    data.assign(decoded.data(), decoded.data() + decoded.size());
    return true;
}

// What holds the picture: the source's bytes, from --tim-offset on.
bool read_picture_bytes(const Options& o, const std::string& path, Bytes& data, std::string& error)
{
    if (!read_source_bytes(o, path, data, error))
        return false;
    if (!o.has_tim_offset)
        return true;
    // The TIM offset counts from the start of what read_source_bytes gave, so with --offset it is
    // a position in the decoded bytes, not in the file. An offset equal to the size is refused as
    // well: for 0x100 bytes, 0xFF leaves one byte to parse and 0x100 is an error. This also keeps
    // the erase below within the data.
    if (o.tim_offset.value >= data.size()) {
        error = "TIM offset " + show(o.tim_offset) + " lies past its end (" + bytes(data.size()) + ")";
        return false;
    }
    data.erase(data.begin(), data.begin() + ptrdiff_t(o.tim_offset.value));
    return true;
}

// The picture `data` holds: a TIM, or with --raw pixels of the given layout.
bool parse_picture(const Options& o, const Bytes& data, Tim& tim, std::string& error)
{
    velpack::TimRead read;
    // Raw pixels carry no header, so depth and width come from the options, and the palette from a
    // file of its own. Without --palette, read_raw gets a palette of size 0.
    if (o.raw) {
        Bytes palette;
        if (!o.palette.empty() && !read_bytes(o.palette, palette, error)) {
            error = "its palette " + quoted_name(o.palette) + ": " + error;
            return false;
        }
        velpack::RawLayout layout{unsigned(o.bpp.value), unsigned(o.width.value)};
        read = velpack::read_raw(data.data(), data.size(), layout, palette.data(), palette.size());
    } else {
        // After a --tim-offset cut, `data` runs to the end of the source and may hold more than
        // the TIM; read_tim is told when that is so.
        read = velpack::read_tim(data.data(), data.size(), o.has_tim_offset);
    }
    if (!read.status.ok()) {
        error = (o.has_tim_offset ? "at TIM offset " + show(o.tim_offset) + ": " : "") +
                read.status.text();
        return false;
    }
    // Reached only on success, so the caller's tim is left as it was when parsing fails.
    tim = std::move(read.tim);
    return true;
}

// The picture of FILE (of tim info and export), or of --like (import's template).
bool load_picture(const Options& o, const std::string& path, Tim& tim, std::string& error)
{
    Bytes data;
    // Parsing is tried only if the bytes could be read, so `error` keeps the first failure. `data`
    // goes away on return: the Tim must hold its own pixels.
    return read_picture_bytes(o, path, data, error) && parse_picture(o, data, tim, error);
}

// "@0x800": an offset in an output's name, in hex whatever was typed.
std::string hex_suffix(const Number& n)
{
    // Room enough for "@0x", the 16 digits of the largest 64-bit value and the closing zero: 20
    // characters.
    char text[32];
    std::snprintf(text, sizeof text, "@0x%llX", static_cast<unsigned long long>(n.value));
    return text;
}

// Where the TIM came from, before its output's ending: FILE without .tim,
// its file on the disc (the last part of PATH), @0xN for a stream and
// @0xM for a TIM offset.
std::string source_base(const Options& o, const std::string& path)
{
    std::string base = path;
    // Without a '/' find_last_of gives npos, and adding 1 wraps it to 0, which keeps the whole
    // name. The disc's directories are dropped, while a plain path keeps its own, so that output
    // lands beside FILE.
    if (!o.disc_file.empty())
        base = o.disc_file.substr(o.disc_file.find_last_of('/') + 1);
    // The version ";1" must go first, since ".tim" is recognised only at the very end.
    // "/DATA/FACE.TIM;1" becomes "FACE.TIM;1", then "FACE.TIM", then "FACE"; with --offset 0x800
    // the base is "FACE@0x800".
    base = renamed(renamed(base, ";1", ""), ".tim", "");
    if (!o.offsets.empty())
        base += hex_suffix(o.offsets[0]);
    if (o.has_tim_offset)
        base += hex_suffix(o.tim_offset);
    return base;
}

// "'a.tim'", "'game.bin' /DATA/FACE.TIM", "'pack.bin' at offset 0x800",
// "'pack.bin', TIM at 0x40".
std::string source_name(const Options& o, const std::string& path)
{
    return input_name(path, o.disc_file) +
           (o.offsets.empty() ? "" : " at offset " + show(o.offsets[0])) +
           (o.has_tim_offset ? ", TIM at " + show(o.tim_offset) : "");
}

// Where the TIM came from, in a --json object.
void add_source(const Options& o, Json& j)
{
    if (!o.disc_file.empty())
        add_name(j, "path", o.disc_file);
    if (!o.offsets.empty())
        j["offset"] = o.offsets[0].value;
    if (o.has_tim_offset)
        j["tim_offset"] = o.tim_offset.value;
}

std::string size_text(const Tim& t)
{
    return std::to_string(t.pixel_width()) + "x" + std::to_string(t.pixel_height());
}

std::string at(unsigned x, unsigned y)
{
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Fills in the picture's fields for all three commands. A nonzero raw_width marks a picture that
// came from raw pixels: it has no position in video memory, so x, y, width_units and the CLUT's
// position are left out of its object rather than given as zeros.
void describe(const Tim& t, Json& j)
{
    j["bpp"] = uint64_t(t.bpp);
    j["width"] = uint64_t(t.pixel_width());
    j["height"] = uint64_t(t.pixel_height());
    j["raw"] = t.raw_width != 0;
    if (t.raw_width == 0) {
        j["x"] = uint64_t(t.image.x);
        j["y"] = uint64_t(t.image.y);
        j["width_units"] = uint64_t(t.image.width);
    }
    j["clut_rows"] = uint64_t(t.clut_rows());
    j["clut_entries"] = uint64_t(t.clut_entries());
    if (t.has_clut && t.raw_width == 0) {
        j["clut_x"] = uint64_t(t.clut.x);
        j["clut_y"] = uint64_t(t.clut.y);
    }
}

// Loads one picture and words it as a line and as JSON. A typical line reads "'a.tim': 4-bit,
// 64x32 pixels at (320, 0); CLUT 1 row of 16 at (0, 480)". A failure comes back as a report too,
// so tim_info can go on to the next file.
Report info_one(const Options& o, const std::string& path)
{
    Report r;
    r.file = path;
    Tim t;
    std::string error;
    if (!load_picture(o, path, t, error))
        return mark_failed(r, error);
    r.state = "read";
    add_source(o, r.json);
    describe(t, r.json);
    std::string clut;
    // A raw picture's palette is a plain list of colours, so neither rows nor a position are named
    // for it.
    if (t.has_clut && t.raw_width != 0)
        clut = "palette of " + std::to_string(t.clut_entries());
    else if (t.has_clut)
        clut = "CLUT " + std::to_string(t.clut_rows()) + (t.clut_rows() == 1 ? " row" : " rows") +
               " of " + std::to_string(t.clut_entries()) + " at " + at(t.clut.x, t.clut.y);
    else
        clut = "no CLUT";
    r.line = source_name(o, path) + ": " + (t.raw_width ? "raw " : "") + std::to_string(t.bpp) +
             "-bit, " + size_text(t) + " pixels" +
             (t.raw_width ? "" : " at " + at(t.image.x, t.image.y)) + "; " + clut;
    return r;
}

// Export's rows: the one --clut names (0 by default), or all of them.
std::vector<unsigned> export_rows(const Options& o, const Tim& t)
{
    // Pictures above 8 bits have no rows to choose from, yet get the single entry 0 here, which
    // makes the export loop run once and write one PNG.
    std::vector<unsigned> rows;
    if (o.all_cluts)
        for (unsigned row = 0; row < t.clut_rows(); ++row)
            rows.push_back(row);
    else
        rows.push_back(unsigned(o.clut.value));
    return rows;
}

// Writes one PNG for each chosen CLUT row. Everything that can be checked beforehand is checked
// before the first write: the options against the picture's depth, the row numbers, and all output
// names.
Report export_picture(const Options& o, const std::string& path)
{
    Report r;
    r.file = path;
    Tim t;
    std::string error;
    if (!load_picture(o, path, t, error))
        return mark_failed(r, error);
    if (t.bpp > 8 && (o.has_clut || o.all_cluts))
        return mark_failed(r, "a " + std::to_string(t.bpp) +
                                  "-bit picture holds its colours in its pixels: --clut and "
                                  "--all-cluts do not apply");
    if (t.bpp <= 8 && !t.has_clut)
        return mark_failed(r, "a " + std::to_string(t.bpp) + "-bit picture without a CLUT has no "
                                  "colours to export");
    std::vector<unsigned> rows = export_rows(o, t);
    // Rows count from 0, so a CLUT of 2 rows takes 0 and 1. Deeper pictures skip the test, as
    // their row 0 is only a placeholder.
    for (unsigned row : rows)
        if (t.bpp <= 8 && row >= t.clut_rows())
            return mark_failed(r, "no CLUT row " + std::to_string(row) + ": it has " +
                                      std::to_string(t.clut_rows()));
    // With --all-cluts, -o gives a pattern rather than a name: "face.png" and two rows yield
    // "face.0.png" and "face.1.png". For a single row, -o is used exactly as typed, whatever its
    // ending.
    std::string base = o.out.empty() ? source_base(o, path) : renamed(o.out, ".png", "");
    std::vector<std::string> outputs;
    for (unsigned row : rows)
        outputs.push_back(o.all_cluts ? base + "." + std::to_string(row) + ".png"
                                      : o.out.empty() ? base + ".png" : o.out);
    // All names are tested before any is written, so one refused output does not leave a partly
    // exported set behind.
    for (const std::string& output : outputs) {
        std::string refused = output_refusal(output, o.force);
        if (!refused.empty())
            return mark_failed(r, refused);
    }
    Json written = Json::array();
    std::string names;
    // rows and outputs run in parallel: outputs[i] is the name for rows[i]. A failure returns at
    // once, and the PNGs already written for earlier rows stay.
    for (size_t i = 0; i < rows.size(); ++i) {
        Bytes png;
        velpack::PictureStatus status = velpack::tim_to_png(t, rows[i], png);
        if (!status.ok())
            return mark_failed(r, status.text());
        if (!write_output(outputs[i], png.data(), png.size(), error))
            return mark_failed(r, error);
        Json one;
        add_name(one, "output", outputs[i]);
        if (t.bpp <= 8)
            one["clut_row"] = uint64_t(rows[i]);
        one["output_bytes"] = uint64_t(png.size());
        written.push_back(one);
        names += (i ? ", " : "") + quoted_name(outputs[i]);
    }
    r.state = "exported";
    add_source(o, r.json);
    describe(t, r.json);
    r.json["outputs"] = written;
    std::string row_text;
    // --all-cluts lists the rows from 0 without gaps, so the last one is the count less one: 16
    // rows read "0 to 15".
    if (t.bpp <= 8)
        row_text = o.all_cluts ? ", CLUT rows 0 to " + std::to_string(rows.size() - 1)
                               : ", CLUT row " + std::to_string(rows[0]);
    r.line = "exported " + source_name(o, path) + " -> " + names + ": " + std::to_string(t.bpp) +
             "-bit, " + size_text(t) + row_text;
    return r;
}

// Turns the PNG at `path` into a picture modelled on --like. The source options (--file, --offset,
// --tim-offset, --raw) describe where the template lies, never the PNG, which is read as a plain
// file.
Report import_picture(const Options& o, const std::string& path)
{
    Report r;
    r.file = path;
    // "face.png" becomes "face.tim", or "face.bin" with --raw, whose output has no TIM header. The
    // name is tested before the template and the PNG are read, so a refusal costs no work.
    std::string output = o.out.empty() ? renamed(path, ".png", o.raw ? ".bin" : ".tim") : o.out;
    std::string refused = output_refusal(output, o.force);
    if (!refused.empty())
        return mark_failed(r, refused);
    Tim like;
    std::string error;
    if (!load_picture(o, o.like, like, error))
        return mark_failed(r, "its template " + source_name(o, o.like) + ": " + error);
    Bytes png;
    if (!read_bytes(path, png, error))
        return mark_failed(r, error);
    velpack::PngImport options;
    options.clut_row = unsigned(o.clut.value);
    options.new_palette = o.new_palette;
    // The conversion is done in memory and its status tested before write_output is called, which
    // is what makes "nothing written" in the message true.
    velpack::PngImported imported = velpack::png_to_tim(png.data(), png.size(), like, options);
    if (!imported.status.ok())
        return mark_failed(r, imported.status.text() + "; nothing written");
    Bytes tim = velpack::write_tim(imported.tim);
    if (!write_output(output, tim.data(), tim.size(), error))
        return mark_failed(r, error);
    r.state = "imported";
    add_name(r.json, "output", output);
    add_name(r.json, "like", o.like);
    add_source(o, r.json);
    describe(imported.tim, r.json);
    r.json["palette_rewritten"] = imported.palette_rewritten;
    // The colour counts go into the JSON only with a rewritten palette; a reader should look at
    // palette_rewritten before expecting them.
    if (imported.palette_rewritten) {
        r.json["colours"] = uint64_t(imported.colours);
        r.json["colours_merged"] = uint64_t(imported.colours_merged);
    }
    r.json["output_bytes"] = uint64_t(tim.size());
    r.line = "imported " + quoted_name(path) + " -> " + quoted_name(output) + " like " +
             source_name(o, o.like) + ": " + std::to_string(like.bpp) + "-bit, " + size_text(like);
    // For 20 colours of which 4 were merged, the line ends "; CLUT row 0 rewritten from the PNG's
    // 20 colours (4 given the nearest entry)".
    if (imported.palette_rewritten) {
        r.line += "; CLUT row " + std::to_string(options.clut_row) + " rewritten";
        if (imported.colours > 0)
            r.line += " from the PNG's " + std::to_string(imported.colours) + " colours";
        if (imported.colours_merged > 0)
            r.line += " (" + std::to_string(imported.colours_merged) +
                      " given the nearest entry)";
    }
    return r;
}

// Refuses options that contradict each other or the command, before any file is touched. Later
// code leans on this: export and import use files[0] untested, and only offsets[0] is ever read,
// so a failed check has to end the command.
void check_options(const Options& o)
{
    if (o.has_clut && o.all_cluts)
        usage_error(o.command, "--clut and --all-cluts do not go together");
    // Zero stands for "not given" in bpp and width, here and in the next test, so an explicit
    // --bpp 0 is treated as a missing one.
    if (o.raw && (o.bpp.value == 0 || o.width.value == 0))
        usage_error(o.command, "--raw needs --bpp N and --width W");
    if (!o.raw && (o.bpp.value || o.width.value || !o.palette.empty()))
        usage_error(o.command, "--bpp, --width and --palette describe raw pixels: give --raw");
    if (o.raw && o.bpp.value > 8 && !o.palette.empty())
        usage_error(o.command, "--palette gives the colours of 4- and 8-bit pixels; " +
                                   std::to_string(o.bpp.value) + "-bit ones are colours themselves");
    // Only tim_info accepts a list of files; the other two would otherwise need a way to share one
    // -o among several pictures.
    if (o.command != Command::tim_info && o.files.size() != 1)
        usage_error(o.command, std::string(command_word(o.command)) + " takes one FILE");
    if (o.command == Command::tim_import && o.raw && o.new_palette)
        usage_error(o.command, "--new-palette rewrites a CLUT, which raw pixels do not hold: "
                               "import raw pixels with their palette as it is");
    if (o.offsets.size() > 1)
        usage_error(o.command, "--offset names the one stream that holds the TIM");
    if (o.raw && o.has_tim_offset)
        usage_error(o.command, "--tim-offset takes a TIM, whose header says where it ends; raw "
                               "pixels have none");
    if (o.command == Command::tim_import && o.like.empty())
        usage_error(o.command, "tim import needs the template: --like FILE.tim");
    if (o.to_stdout)
        usage_error(o.command, "the output is a file: -o - (standard output) is not taken");
}

} // namespace

// Reports on each file in turn. A file that fails does not stop the rest: worse() keeps the
// gravest status so far, and that becomes the result and the status in the JSON total.
int tim_info(const Options& o)
{
    check_options(o);
    int status = STATUS_OK;
    for (const std::string& path : o.files) {
        Report r = info_one(o, path);
        show(o, r);
        status = worse(status, r.status);
    }
    if (o.json)
        print_json_total(o.files.size(), status);
    return status;
}

int tim_export(const Options& o)
{
    // Must come before files[0] is used, since it is what makes sure there is exactly one file.
    check_options(o);
    return finish(o, export_picture(o, o.files[0]));
}

int tim_import(const Options& o)
{
    check_options(o);
    return finish(o, import_picture(o, o.files[0]));
}

} // namespace velkit
