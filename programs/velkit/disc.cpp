/*
 * Lists, extracts and checks what disc images hold, and reads single files out of an image for
 * code that wants their bytes. An image is opened first, then read_files fills a FileSystem, and
 * paths are looked up in that. The commands have a helper fill a Report for an image or a file and
 * fold the statuses together with worse, so one failure does not stop the rest. The read functions
 * near the end open the image anew on each call and keep nothing between calls.
 */
#include "programs/velkit/disc.h"

#include <cstdio>
#include <new>

#include "os/files.h"
#include "programs/velkit/disc_image.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"
#include "programs/velkit/paths.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

using velpack::DiscEntry;
using velpack::FileForm;

// The bad sectors a text report names before it says how many more.
constexpr size_t BAD_LBAS_SHOWN = 100;

// "2000-01-02 03:04:05", or "-" where the record holds no date.
std::string date_text(const velpack::RecordDate& d)
{
    if (d.month == 0)
        return "-";
    char text[32];
    // The year is an offset from 1900, so 100 prints as 2000.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1900u + d.years_since_1900,
                  unsigned(d.month), unsigned(d.day), unsigned(d.hour), unsigned(d.minute),
                  unsigned(d.second));
    return text;
}

// The image, its file system and its warnings (on standard error), or the
// image's error in `r`.
bool open_with_files(const std::string& image, OpenImage& opened, velpack::FileSystem& fs,
                     Report& r)
{
    r.file = image;
    opened = open_image(image);
    std::string error = opened.error;
    // opened.disc is dereferenced only when open_image gave no error. read_files puts its failure
    // in the same string, so the one test below covers both steps.
    if (error.empty())
        read_files(*opened.disc, fs, error);
    if (!error.empty()) {
        mark_failed(r, error);
        return false;
    }
    // Warnings do not fail the image; they wait in the report, and the caller has to print them.
    for (const std::string& w : fs.warnings)
        r.diagnostics.push_back("warning: " + quoted_name(image) + ": " + w);
    return true;
}

// What every command prints of a report: its JSON line or its text line,
// and its diagnostics.
void show(const Options& o, const Report& r)
{
    // With the file itself on standard output, the report goes to standard error.
    FILE* report = o.to_stdout ? stderr : stdout;
    // JSON output ignores quiet, which drops just the text line; the diagnostics below are printed
    // either way.
    if (o.json)
        std::fprintf(report, "%s\n", json_line(r).c_str());
    else if (!r.line.empty() && !o.quiet)
        std::fprintf(report, "%s\n", r.line.c_str());
    // Flushed before the diagnostics go out, so that on a shared terminal the report line comes
    // ahead of the messages about it.
    std::fflush(stdout);
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Takes `total` without a type and copies its members into a new object after "type" is set. As in
// show, the line moves to standard error when a file's bytes take standard output, and quiet
// silences the text but not the JSON.
void print_total(const Options& o, Json total, const std::string& line)
{
    FILE* report = o.to_stdout ? stderr : stdout;
    if (o.json) {
        Json all;
        all["type"] = "total";
        for (auto& item : total.items())
            all[item.key()] = item.value();
        std::fprintf(report, "%s\n", json_text(all).c_str());
    } else if (!o.quiet) {
        std::fprintf(report, "%s\n", line.c_str());
    }
}

Json entry_json(const std::string& image, const DiscEntry& e)
{
    Json j;
    j["type"] = "entry";
    add_name(j, "file", image);
    add_name(j, "path", e.path);
    j["lba"] = uint64_t(e.lba);
    j["size"] = uint64_t(e.size);
    j["sectors"] = uint64_t(e.sectors);
    j["form"] = velpack::file_form_name(e.form);
    j["file_number"] = uint64_t(e.file_number);
    j["xa"] = e.has_xa;
    j["date"] = date_text(e.date);
    return j;
}

void print_tracks(const Options& o, const std::string& image, const velpack::DiscImage& disc)
{
    for (const velpack::Track& t : disc.tracks()) {
        if (o.json) {
            Json j;
            j["type"] = "track";
            add_name(j, "file", image);
            j["track"] = uint64_t(t.number);
            j["mode"] = velpack::track_mode_name(t.mode);
            j["lba"] = uint64_t(t.lba);
            j["sectors"] = uint64_t(t.sectors);
            std::printf("%s\n", json_text(j).c_str());
        } else {
            std::printf("track %02u %-10s lba %u, %u sectors\n", t.number,
                        velpack::track_mode_name(t.mode), t.lba, t.sectors);
        }
    }
}

// Prints the listing as it goes; the Report carries just the error or the warnings. `entries` is a
// running count over the images of one command, and an image that cannot be opened adds nothing to
// it.
int list_one(const Options& o, const std::string& image, size_t& entries)
{
    Report r;
    OpenImage opened;
    velpack::FileSystem fs;
    if (!open_with_files(image, opened, fs, r)) {
        show(o, r);
        return r.status;
    }
    if (!o.json)
        std::printf("%s: volume '%s', %u sectors\n", quoted_name(image).c_str(),
                    shown_name(fs.volume.volume_id).c_str(), opened.disc->sector_count());
    if (opened.disc->tracks().size() > 1 || o.json)
        print_tracks(o, image, *opened.disc);
    if (!o.json)
        std::printf("%10s %8s %11s %-11s %4s  %-19s  %s\n", "lba", "sectors", "size", "form",
                    "file", "date", "path");
    for (const DiscEntry& e : fs.entries) {
        ++entries;
        if (o.json) {
            std::printf("%s\n", json_text(entry_json(image, e)).c_str());
            continue;
        }
        std::printf("%10u %8u %11u %-11s %4u  %-19s  %s\n", e.lba, e.sectors, e.size,
                    velpack::file_form_name(e.form), unsigned(e.file_number),
                    date_text(e.date).c_str(), shown_name(e.path).c_str());
    }
    std::fflush(stdout);
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
    return r.status;
}

// ---- extract

// The entries a list of paths names: the files themselves, and for a
// directory every file below it; all files when none is named.
bool chosen_entries(const velpack::FileSystem& fs, const std::vector<std::string>& paths,
                    std::vector<const DiscEntry*>& chosen, std::string& error)
{
    // The slash is part of the prefix: for /DATA the test is against "/DATA/", so /DATA/A.BIN
    // matches and /DATA2/A.BIN does not. An empty dir takes all files. The pointers refer into
    // fs.entries, which must stay unchanged while `chosen` is in use.
    auto files_below = [&](const std::string& dir) {
        for (const DiscEntry& e : fs.entries)
            if (e.form != FileForm::directory &&
                (dir.empty() || e.path.compare(0, dir.size() + 1, dir + "/") == 0))
                chosen.push_back(&e);
    };
    if (paths.empty()) {
        files_below("");
        return true;
    }
    for (const std::string& path : paths) {
        velpack::FoundEntry found = velpack::find_entry(fs, path);
        // The first path that is not found ends the search, and disc_extract then writes nothing,
        // even for paths found before it.
        if (found.entry == nullptr) {
            error = quoted_disc_path(path) + ": " + velpack::disc_error_message(found.error) +
                    (found.detail.empty() ? "" : " (" + found.detail + ")");
            return false;
        }
        // The entry's own path is the prefix, not the one the user gave, so files_below compares
        // against the spelling on the disc.
        if (found.entry->form == FileForm::directory)
            files_below(found.entry->path);
        else
            chosen.push_back(found.entry);
    }
    return true;
}

// Where an extracted file goes: -o, or its path below --out-dir (or the
// current directory).
std::string output_of(const Options& o, const DiscEntry& e)
{
    if (o.to_stdout)
        return "-";
    if (!o.out.empty())
        return o.out;
    // Drops the leading slash: /DATA/A.BIN becomes DATA/A.BIN. An empty path, on which substr(1)
    // would throw, has been turned away by then, through stays_below in extract_one.
    std::string relative = e.path.substr(1);
    return o.out_dir.empty() ? relative : join(o.out_dir, relative);
}

std::string kept_as(FileForm form)
{
    switch (form) {
    case FileForm::form2:
    case FileForm::interleaved: return " (whole 2336-byte sectors)";
    case FileForm::cdda: return " (raw 2352-byte sectors)";
    default: return "";
    }
}

// The path and the output are tested before the content is read, so a file that may not be written
// costs no disc read. The success fields are filled in after write_output has worked.
Report extract_one(const Options& o, const std::string& image, const velpack::DiscImage& disc,
                   const DiscEntry& e)
{
    Report r;
    r.file = image;
    add_name(r.json, "path", e.path);
    // The disc path matters here only when it names the output; with -o or standard output it
    // plays no part in that.
    if (o.out.empty() && !o.to_stdout && !stays_below(e.path))
        return mark_failed(r, shown_name(e.path) + ": a path that leaves the output folder; nothing written");
    std::string output = output_of(o, e);
    bool to_file = output != "-";
    std::string taken = output_refusal(output, o.force);
    if (!taken.empty())
        return mark_failed(r, shown_name(e.path) + ": " + taken);
    velpack::FileBytes content = velpack::read_entry(disc, e, IMAGE_READ_LIMIT);
    if (content.error != velpack::DiscError::none)
        return mark_failed(r, shown_name(e.path) + ": cannot read it (" +
                                  velpack::disc_error_message(content.error) + ")");
    std::string error;
    if (!write_output(output, content.bytes.data(), content.bytes.size(), error))
        return mark_failed(r, shown_name(e.path) + ": " + error);
    r.state = "extracted";
    r.counted = true;
    r.out_bytes = content.bytes.size();
    add_name(r.json, "output", output);
    r.json["form"] = velpack::file_form_name(e.form);
    r.json["output_bytes"] = r.out_bytes;
    r.line = "extracted " + shown_name(e.path) + " -> " +
             (to_file ? quoted_name(output) : std::string("(standard output)")) + ": " +
             bytes(r.out_bytes) + kept_as(e.form);
    return r;
}

// ---- check

// The image's report, and the image opened, or its error in the report.
bool open_for_report(const std::string& image, OpenImage& opened, Report& r)
{
    r.file = image;
    opened = open_image(image);
    if (opened.error.empty())
        return true;
    mark_failed(r, opened.error);
    return false;
}

// There are two kinds of failure: an error that ends the check, reported with its sector and no
// counts, and bad sectors found by a check that ran through, reported with the counts.
Report check_one(const Options& o, const std::string& image)
{
    Report r;
    OpenImage opened;
    if (!open_for_report(image, opened, r))
        return r;
    velpack::DiscCheck c = velpack::check_disc(*opened.disc, o.jobs);
    if (c.error != velpack::DiscError::none)
        return mark_failed(r, "sector " + std::to_string(c.error_lba) + ": " +
                                  velpack::disc_error_message(c.error));
    uint64_t total = c.valid + c.zero_edc + c.bad + c.unchecked;
    // Zero-EDC and unchecked sectors do not make an image damaged: 990 valid, 4 zero EDC, 6
    // unchecked and 0 bad give 1000 sectors and "valid".
    r.state = c.bad == 0 ? "valid" : "damaged";
    r.json["sectors"] = total;
    r.json["valid"] = c.valid;
    r.json["zero_edc"] = c.zero_edc;
    r.json["bad"] = c.bad;
    r.json["unchecked"] = c.unchecked;
    Json bad = Json::array();
    for (uint32_t lba : c.bad_lbas)
        bad.push_back(uint64_t(lba));
    r.json["bad_lbas"] = bad;
    r.line = "checked " + quoted_name(image) + ": " + std::to_string(total) + " sectors: " +
             std::to_string(c.valid) + " valid, " + std::to_string(c.zero_edc) + " zero EDC, " +
             std::to_string(c.bad) + " bad, " + std::to_string(c.unchecked) + " unchecked";
    if (c.bad > 0) {
        r.status = STATUS_FAILED;
        std::string lbas;
        for (size_t i = 0; i < c.bad_lbas.size() && i < BAD_LBAS_SHOWN; ++i)
            lbas += (i == 0 ? "" : ", ") + std::to_string(c.bad_lbas[i]);
        // With 250 bad sectors the text names the first 100 and ends in " and 150 more"; the JSON
        // array above is not cut.
        if (c.bad_lbas.size() > BAD_LBAS_SHOWN)
            lbas += " and " + std::to_string(c.bad_lbas.size() - BAD_LBAS_SHOWN) + " more";
        r.diagnostics.push_back("error: " + quoted_name(image) + ": bad sectors (LBA): " + lbas);
    }
    return r;
}

// A track's sectors as the image stores them, from its INDEX 01 to its end.
Report extract_track(const Options& o, const std::string& image)
{
    Report r;
    OpenImage opened;
    if (!open_for_report(image, opened, r))
        return r;
    const velpack::Track* track = nullptr;
    for (const velpack::Track& t : opened.disc->tracks())
        if (t.number == o.track.value)
            track = &t;
    if (track == nullptr)
        return mark_failed(r, "no track " + show(o.track) + " on the disc");
    // The name is made from the number, padded to two digits, so track 2 gives track02.bin. The
    // choice of output follows the order in output_of: standard output, then -o, then this name in
    // --out-dir or the current directory.
    char name[32];
    std::snprintf(name, sizeof name, "track%02u.bin", track->number);
    std::string output = o.to_stdout ? "-" : !o.out.empty() ? o.out
                                      : o.out_dir.empty()   ? name
                                                            : join(o.out_dir, name);
    bool to_file = output != "-";
    std::string taken = output_refusal(output, o.force);
    if (!taken.empty())
        return mark_failed(r, taken);
    size_t stored = opened.disc->raw() ? velpack::RAW_SECTOR_SIZE : velpack::FORM1_DATA_SIZE;
    // The product is taken in 64 bits: 2,000,000 sectors of 2352 bytes are 4,704,000,000 bytes,
    // which would wrap in 32. It has to be tested before the reserve below, which allocates that
    // much at once.
    if (uint64_t(track->sectors) * stored > IMAGE_READ_LIMIT)
        return mark_failed(r, "track " + show(o.track) + " is larger than the " +
                                  bytes(IMAGE_READ_LIMIT) + " velkit writes of one");
    Bytes all;
    all.reserve(size_t(track->sectors) * stored);
    velpack::Sector sector;
    for (uint32_t i = 0; i < track->sectors; ++i) {
        velpack::DiscError error = opened.disc->read_sector(track->lba + i, sector);
        // A bad sector header is let through, so a damaged sector keeps its place and the ones
        // after it stay at their offsets. Other read errors end the track, and no output has been
        // written by then.
        if (error != velpack::DiscError::none && error != velpack::DiscError::bad_sector_header)
            return mark_failed(r, "sector " + std::to_string(track->lba + i) + ": " +
                                      velpack::disc_error_message(error));
        all.insert(all.end(), sector.raw, sector.raw + stored); // damaged ones as they are
    }
    std::string error;
    if (!write_output(output, all.data(), all.size(), error))
        return mark_failed(r, error);
    r.state = "extracted";
    r.counted = true;
    r.out_bytes = all.size();
    r.json["track"] = uint64_t(track->number);
    add_name(r.json, "output", output);
    r.json["output_bytes"] = r.out_bytes;
    r.line = "extracted track " + std::to_string(track->number) + " (" +
             velpack::track_mode_name(track->mode) + ") -> " +
             (to_file ? quoted_name(output) : std::string("(standard output)")) + ": " +
             std::to_string(track->sectors) + " sectors, " + bytes(r.out_bytes);
    return r;
}

} // namespace

// The status is the worst of all the images', and one that fails does not keep the next from being
// listed. The total line exists in JSON only; in text a blank line parts the images.
int disc_list(const Options& o)
{
    int status = STATUS_OK;
    size_t entries = 0;
    for (size_t i = 0; i < o.files.size(); ++i) {
        if (!o.json && i > 0)
            std::printf("\n");
        status = worse(status, list_one(o, o.files[i], entries));
    }
    if (o.json) {
        Json total;
        total["type"] = "total";
        total["files"] = uint64_t(o.files.size());
        total["entries"] = uint64_t(entries);
        total["status"] = uint64_t(status);
        std::printf("%s\n", json_text(total).c_str());
    }
    return status;
}

// The first name is the image and the rest are paths on the disc, so `files` must not be empty.
// Extracting a track is a separate route that reads no file system and ends the command there.
int disc_extract(const Options& o)
{
    const std::string& image = o.files[0];
    std::vector<std::string> paths(o.files.begin() + 1, o.files.end());
    if (o.has_track) {
        if (!paths.empty())
            usage_error(o.command, "--track takes the track's sectors, not files: no PATH with it");
        Report track = extract_track(o, image);
        show(o, track);
        return track.status;
    }
    Report r;
    OpenImage opened;
    velpack::FileSystem fs;
    if (!open_with_files(image, opened, fs, r)) {
        show(o, r);
        return r.status;
    }
    // `r` is not shown on success, so its warnings are printed here, ahead of the first file's
    // report.
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::vector<const DiscEntry*> chosen;
    std::string error;
    if (!chosen_entries(fs, paths, chosen, error)) {
        Report none;
        none.file = image;
        mark_failed(none, error);
        show(o, none);
        return STATUS_FAILED;
    }
    // One output has room for one file. The test is on the files found, not the paths given: a
    // directory with a single file below it passes, one with three does not.
    if ((!o.out.empty() || o.to_stdout) && chosen.size() != 1)
        usage_error(o.command, "-o names the output of one file; these paths name " +
                                   std::to_string(chosen.size()));
    int status = STATUS_OK;
    size_t done = 0, failed = 0;
    uint64_t written = 0;
    for (const DiscEntry* e : chosen) {
        Report one;
        // Running out of memory on one file fails that file alone, and the loop goes on with the
        // next.
        try {
            one = extract_one(o, image, *opened.disc, *e);
        } catch (const std::bad_alloc&) {
            one = Report();
            one.file = image;
            mark_failed(one, shown_name(e->path) + ": cannot extract it (out of memory)");
        }
        show(o, one);
        status = worse(status, one.status);
        // The comparisons add 0 or 1. extract_one sets out_bytes after a good write, so a file
        // that fails adds no bytes to the total.
        done += one.status == STATUS_OK;
        failed += one.status == STATUS_FAILED;
        written += one.out_bytes;
    }
    Json total;
    total["files"] = uint64_t(done);
    total["output_bytes"] = written;
    total["errors"] = uint64_t(failed);
    total["status"] = uint64_t(status);
    std::string line = "total: " + std::to_string(done) + (done == 1 ? " file, " : " files, ") +
                       bytes(written);
    if (failed > 0)
        line += ", " + std::to_string(failed) + " with errors";
    print_total(o, total, line);
    return status;
}

// A damaged image makes the command fail through its report's status, but the images after it are
// still checked.
int disc_check(const Options& o)
{
    int status = STATUS_OK;
    for (const std::string& image : o.files) {
        Report r = check_one(o, image);
        show(o, r);
        status = worse(status, r.status);
    }
    return status;
}

// With an empty disc_file, `file` is an ordinary input and pipe_limit applies. Otherwise `file` is
// an image and disc_file a path in it; the bound is then IMAGE_READ_LIMIT, too_long stays false,
// and a failure is told through `why`.
bool read_source(const std::string& file, const std::string& disc_file, uint64_t pipe_limit,
                 Bytes& data, bool& too_long, std::string& why)
{
    if (disc_file.empty())
        return read_whole(file, pipe_limit, data, too_long, why);
    uint64_t length = 0;
    too_long = false;
    return read_disc_file(file, disc_file, false, 0, data, length, why);
}

// Makes the same choice as read_source, but with an offset. For a file on a disc the whole file is
// read first and the bytes before the offset are cut off afterwards.
bool read_source_at(const std::string& file, const std::string& disc_file, uint64_t offset,
                    Bytes& data, uint64_t& length, std::string& why)
{
    if (disc_file.empty())
        return read_stream_at(file, offset, data, length, why);
    return read_disc_file(file, disc_file, true, offset, data, length, why);
}

// A best effort: if the image does not open, its files cannot be read or the path is not found,
// the path comes back as given and the error is dropped. A caller that needs the reason gets it
// from read_disc_file.
std::string disc_path_of(const std::string& image, const std::string& path)
{
    OpenImage opened = open_image(image);
    velpack::FileSystem fs;
    std::string error;
    if (!opened.error.empty() || !read_files(*opened.disc, fs, error))
        return path;
    velpack::FoundEntry found = velpack::find_entry(fs, path);
    return found.entry != nullptr ? found.entry->path : path;
}

// Splits the path at both kinds of slash, as Windows takes either as a separator, and turns down a
// part that is empty, "." or "..". So /DATA/A.BIN passes, while /DATA/../A.BIN and /DATA//A.BIN do
// not.
bool stays_below(const std::string& disc_path)
{
    size_t start = disc_path.find_first_not_of('/');
    if (start == std::string::npos)
        return false;
    // The <= lets the loop see the empty part after a final slash: for /DATA/, start reaches 6,
    // the path's length, and the empty part is refused.
    while (start <= disc_path.size()) {
        size_t end = disc_path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = disc_path.size();
        std::string part = disc_path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string input_name(const std::string& file, const std::string& disc_file)
{
    return quoted_name(file) + (disc_file.empty() ? "" : " " + shown_name(disc_file));
}

// `data` and `length` are set at the very end, so on false they are as the caller passed them and
// `why` has the reason.
bool read_disc_file(const std::string& image, const std::string& path, bool embedded,
                    uint64_t offset, Bytes& data, uint64_t& length, std::string& why)
{
    OpenImage opened = open_image(image);
    velpack::FileSystem fs;
    if (!opened.error.empty() || !read_files(*opened.disc, fs, why)) {
        // read_files does not run when the image fails to open, so the reason is then in
        // opened.error.
        why = opened.error.empty() ? why : opened.error;
        return false;
    }
    velpack::FoundEntry found = velpack::find_entry(fs, path);
    if (found.entry == nullptr) {
        why = found.error == velpack::DiscError::ambiguous_path
                  ? quoted_disc_path(path) + " names two files that differ only in case: " + found.detail
                  : "no file " + quoted_disc_path(path) + " on the disc";
        return false;
    }
    const DiscEntry& e = *found.entry;
    if (e.form != FileForm::form1) {
        why = quoted_disc_path(e.path) + " is " +
              (e.form == FileForm::directory ? std::string("a directory")
                                             : std::string("a form ") + velpack::file_form_name(e.form) +
                                                   " file, whose sectors hold no stream");
        return false;
    }
    velpack::FileBytes bytes = velpack::read_entry(*opened.disc, e, IMAGE_READ_LIMIT);
    if (bytes.error != velpack::DiscError::none) {
        why = quoted_disc_path(e.path) + ": cannot read it (" + velpack::disc_error_message(bytes.error) + ")";
        return false;
    }
    // `length` is the size of the whole file, so it is taken before the vector is moved from and
    // cut. At offset 2048 a file of 5000 bytes gives length 5000 and 2952 bytes of data; an offset
    // of 6000 is held to 5000 and leaves `data` empty.
    length = bytes.bytes.size();
    data = std::move(bytes.bytes);
    if (embedded)
        data.erase(data.begin(), data.begin() + long(std::min<uint64_t>(offset, length)));
    return true;
}

} // namespace velkit
