// `velkit disc replace`: files of a disc image replaced by name, the plan
// made by the disc library, and each changed image file written anew
// through the safe save, its untouched bytes copied as they are.
#include "programs/velkit/disc.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "codec/velpack.h"
#include "os/files.h"
#include "os/save.h"
#include "programs/velkit/disc_image.h"
#include "programs/velkit/in_place.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"
#include "programs/velkit/paths.h"
#include "programs/velkit/patch.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

constexpr size_t COPY_STEP = size_t(1) << 20; // bytes of the old image a read

// How a FILE became a file's new content.
enum class Packing { as_is, greedy, smallest };

// A change asked for: the file on the disc and the FILE that replaces it.
struct Asked {
    // `path` is a name on the disc, `file` a name on the system velkit runs on.
    std::string path, file;
};

// FILE, read and packed as the options say.
bool content_of(const std::string& file, Packing packing, Bytes& content,
                std::string& why)
{
    bool too_long = false;
    bool packs = packing != Packing::as_is;
    // Input that will be packed is bounded by what the encoders accept, which is why the limit is
    // chosen before reading and the message below names a different reason for each case.
    uint64_t limit = packs ? uint64_t(velpack::MAX_PLAIN_SIZE) : IMAGE_READ_LIMIT;
    if (!read_input(file, limit, content, too_long, why))
        return false;
    if (too_long) {
        why = "is over the " + bytes(limit) + (packs ? " the encoders take" : " velkit reads of a file");
        return false;
    }
    if (!packs)
        return true;
    velpack::Result stream = packing == Packing::smallest ? velpack::encode_smallest(content.data(), content.size())
                                                          : velpack::encode(content.data(), content.size());
    if (!stream) {
        why = std::string("cannot pack it (") + stream.message() + ")";
        return false;
    }
    // `content` holds the plain input until here, because the encoder reads from it; only a
    // finished stream takes its place, and a failed one returns before this.
    content.assign(stream.data(), stream.data() + stream.size());
    return true;
}

// Whether `content` needs more sectors than the Form 1 file `path` has (a
// path not on the disc is left for the plan to refuse).
bool needs_move(const velpack::FileSystem& fs, const std::string& path, const Bytes& content)
{
    // Files of another form also answer false, so they never trigger the second, smaller packing
    // in change_of.
    velpack::FoundEntry found = velpack::find_entry(fs, path);
    if (found.entry == nullptr || found.entry->form != velpack::FileForm::form1)
        return false;
    // Rounds up to whole sectors: with 2048 data bytes a sector, 2048 bytes need 1 sector and 2049
    // need 2. Empty content needs 0 and so never asks for a move.
    uint64_t sectors = (content.size() + velpack::FORM1_DATA_SIZE - 1) / velpack::FORM1_DATA_SIZE;
    return sectors > found.entry->sectors;
}

// The new content of one change: FILE as it is, packed, or with --fit
// the smallest stream where the greedy one would make the file move.
bool change_of(const Options& o, const velpack::FileSystem& fs, const Asked& asked,
               velpack::Replacement& change, Packing& packing, std::string& why)
{
    change.path = asked.path;
    // `best` outranks the others, and `fit` alone is enough to pack: it starts from the greedy
    // stream, as `pack` does.
    packing = o.best ? Packing::smallest : o.pack || o.fit ? Packing::greedy : Packing::as_is;
    if (!content_of(asked.file, packing, change.content, why))
        return false;
    if (!o.fit || !needs_move(fs, asked.path, change.content))
        return true;
    // Packs again from FILE itself, since `change.content` now holds the greedy stream and not the
    // plain bytes. The result may still need more sectors than the file has; that is left to the
    // plan.
    packing = Packing::smallest;
    return content_of(asked.file, packing, change.content, why);
}

// The pairs of a manifest: "PATH FILE" a line, spaces or tabs between,
// '#' comment lines and blank lines skipped, FILE from the manifest's folder.
bool manifest_pairs(const std::string& manifest, std::vector<Asked>& pairs, std::string& why)
{
    std::string text;
    if (!read_list_file(manifest, text, why))
        return false;
    std::string folder = parent_of(manifest);
    size_t number = 0;
    // After a last line without a newline, `start` becomes size + 1 and the loop ends; a newline
    // at the very end likewise adds no extra line.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // '\r' counts as a blank, so a manifest with CRLF line ends reads the same as one with LF.
        const char* blank = " \t\r";
        size_t first = line.find_first_not_of(blank);
        if (first == std::string::npos || line[first] == '#')
            continue;
        size_t path_end = line.find_first_of(blank, first);
        // A line with nothing after its PATH and a line with only blanks after it both end up as
        // npos, so the one test below catches both.
        size_t file_at = path_end == std::string::npos ? path_end : line.find_first_not_of(blank, path_end);
        if (file_at == std::string::npos) {
            why = "line " + std::to_string(number) + " of the manifest " + quoted_name(manifest) +
                  " names no FILE after its PATH";
            return false;
        }
        // FILE runs to the last character that is not blank and may hold spaces, while PATH stops
        // at the first blank and cannot. "/A.BIN my file.bin " gives "/A.BIN" and "my file.bin".
        std::string file = line.substr(file_at, line.find_last_not_of(blank) + 1 - file_at);
        pairs.push_back({line.substr(first, path_end - first),
                         os::is_absolute(file) || folder.empty() ? file : join(folder, file)});
    }
    return true;
}

// Every change asked for: the command line's pairs, then the manifest's.
bool asked_changes(const Options& o, std::vector<Asked>& asked, std::string& why)
{
    // files[0] is the image, so pairs start at index 1: with five names, `i` takes 1 and 3. The
    // bound keeps files[i + 1] inside the list.
    for (size_t i = 1; i + 1 < o.files.size(); i += 2)
        asked.push_back({o.files[i], o.files[i + 1]});
    return o.manifest.empty() || manifest_pairs(o.manifest, asked, why);
}

// The writes of `plan` to source `source`, by offset.
std::vector<const velpack::SectorWrite*> writes_to(const velpack::ReplacePlan& plan, size_t source)
{
    // These point into `plan.writes`, so the plan must outlive the list and stay unchanged while
    // it is in use.
    std::vector<const velpack::SectorWrite*> mine;
    for (const velpack::SectorWrite& w : plan.writes)
        if (w.source == source)
            mine.push_back(&w);
    // copy_with_writes only moves forward, so it needs the writes in rising offset order, which
    // the plan is not relied on to give.
    std::sort(mine.begin(), mine.end(), [](const velpack::SectorWrite* a, const velpack::SectorWrite* b) {
        return a->offset < b->offset;
    });
    return mine;
}

// Copies the old bytes of `in` to `put`, the plan's sectors in their
// places and those past its end after it; false with `why` set.
template <typename Put>
bool copy_with_writes(velpack::ByteSource& in, const std::vector<const velpack::SectorWrite*>& writes,
                      Put put, std::string& why)
{
    Bytes buffer;
    // `at` is the offset in the old file and in the new one at once, because a write covers as
    // many old bytes as it supplies. With 100 old bytes and writes of 10 bytes at 40 and at 100,
    // it copies 0-39, puts the first write, copies 50-99 and puts the second, for 110 bytes in
    // all.
    uint64_t at = 0, size = in.size();
    size_t next = 0;
    // Goes on past the old end while writes are left, which is how an image grows.
    while (at < size || next < writes.size()) {
        if (next < writes.size() && writes[next]->offset == at) {
            const Bytes& b = writes[next++]->bytes;
            if (!put(b.data(), b.size()))
                return false;
            at += b.size();
            continue;
        }
        uint64_t until = next < writes.size() ? writes[next]->offset : size;
        // Below `at`, the next write overlaps the one just put: after 10 bytes at 40, a write at
        // 45 meets `at` = 50. Above `size`, it would leave a gap after the old end that no bytes
        // fill. Without this test the subtraction below could wrap, or the read run past the
        // image.
        if (until < at || until > size) {
            why = "the plan's sectors do not follow the image"; // a fault of the plan, not the user's
            return false;
        }
        // Stops at the next write or at the old end, whichever `until` names, so the last piece
        // before either is shorter than a full step.
        buffer.resize(size_t(std::min<uint64_t>(COPY_STEP, until - at)));
        if (!in.read_at(at, buffer.data(), buffer.size())) {
            why = "cannot read the image again";
            return false;
        }
        if (!put(buffer.data(), buffer.size()))
            return false;
        at += buffer.size();
    }
    return true;
}

// An image file written anew, not yet in its place: its temporary file
// (or, where none can stand beside it, its bytes held whole).
struct NewImageFile {
    // `save` decides which form is in use: when it is null, the new bytes are in `whole`, and
    // commit chooses its way of writing by the same test.
    std::string path;
    os::StreamedSavePtr save;
    Bytes whole;
};

// Writes image file `source` anew for `path` with the plan's sectors.
bool prepare_source(const velpack::DiscImage& disc, const velpack::ReplacePlan& plan, size_t source,
                    const std::string& path, NewImageFile& out, std::string& why)
{
    std::vector<const velpack::SectorWrite*> writes = writes_to(plan, source);
    out.path = path;
    out.save = os::begin_streamed_save(path.c_str());
    // The lambda reports no failure of its own; an error of the save is looked for in commit, when
    // the save is finished. False from here means the plan or the reading of the old image failed.
    if (out.save != nullptr)
        return copy_with_writes(disc.source(source), writes, [&](const uint8_t* d, size_t n) {
            os::streamed_write(*out.save, d, n);
            return true;
        }, why);
    // Without a temporary file the new image must be held in memory, so the size is tested before
    // any of it is copied.
    if (disc.source(source).size() > IMAGE_READ_LIMIT) {
        why = "cannot write " + quoted_name(path) + " through a temporary file beside it, and it is too large to hold";
        return false;
    }
    return copy_with_writes(disc.source(source), writes, [&](const uint8_t* d, size_t n) {
        out.whole.insert(out.whole.end(), d, d + n);
        return true;
    }, why);
}

// Puts a new image file in its place. The old one must be closed first:
// Windows does not rename over a file that is open.
bool commit(NewImageFile& file, std::string& why)
{
    // Only bytes held whole come this way; a streamed save already has its content and needs just
    // finishing.
    if (file.save == nullptr)
        return write_output(file.path, file.whole.data(), file.whole.size(), why);
    // The save is handed over and `file.save` is left empty, so each file can be committed only
    // once.
    os::FileError e = os::finish_streamed_save(std::move(file.save));
    if (e.message != nullptr) {
        why = "cannot write " + quoted_name(file.path) + " (" + e.message + ": " + os::error_text(e.error) + ")";
        return false;
    }
    return true;
}

// Writes every image file the plan changes (or, with `out`, the one image
// file to `out`), then closes the image and puts them in their places.
bool write_plan(OpenImage& opened, const velpack::ReplacePlan& plan, const std::string& out,
                std::string& why)
{
    std::vector<NewImageFile> files;
    // Works in two passes: every new file is prepared in full before the first is put in place, so
    // a read error or a bad plan found here leaves the image as it was.
    for (size_t s = 0; s < opened.disc->source_count(); ++s) {
        // With `out` set, a source without changes is written all the same, as the output has to
        // be a complete image. `out` is one path, so the caller makes sure the disc has one
        // source.
        if (out.empty() && writes_to(plan, s).empty())
            continue; // untouched: left as it is
        files.emplace_back();
        if (!prepare_source(*opened.disc, plan, s, out.empty() ? opened.files[s] : out, files.back(), why))
            return false; // the temporary files go with `files`: nothing changed
    }
    // prepare_source reads the old bytes through the disc, so it can be closed only after the loop
    // above and has to be closed before the commits below. Callers must not use `opened.disc` once
    // this returns.
    opened.disc.reset();
    for (NewImageFile& file : files)
        if (!commit(file, why))
            return false;
    return true;
}

// Ranges are shown with both ends included: {16, 1} and {20, 3} give "16, 20-22". An empty list
// gives "none".
std::string ranges_text(const std::vector<velpack::SectorRange>& ranges)
{
    std::string text;
    for (const velpack::SectorRange& r : ranges)
        text += (text.empty() ? "" : ", ") + std::to_string(r.first) +
                (r.count > 1 ? "-" + std::to_string(r.first + r.count - 1) : "");
    return text.empty() ? "none" : text;
}

// Builds the text line and the JSON fields from the same change, so both tell the same story.
// `packing` is shown only with `fit`, the one case where velkit itself chose between the encoders.
Report file_report(const std::string& image, const velpack::FileChange& c, bool dry_run, Packing packing,
                   bool fit)
{
    Report r;
    r.file = image;
    add_name(r.json, "path", c.path);
    r.state = c.moved() ? "moved" : "replaced";
    r.json["old_lba"] = uint64_t(c.old_lba);
    r.json["new_lba"] = uint64_t(c.new_lba);
    r.json["old_size"] = uint64_t(c.old_size);
    r.json["new_size"] = uint64_t(c.new_size);
    r.json["old_sectors"] = uint64_t(c.old_sectors);
    r.json["new_sectors"] = uint64_t(c.new_sectors);
    std::string verb = dry_run ? "would replace " : "replaced ";
    r.line = verb + shown_name(c.path) + ": " + std::to_string(c.old_size) + " -> " + bytes(c.new_size);
    if (c.moved())
        r.line += ", moved from LBA " + std::to_string(c.old_lba) + " to LBA " + std::to_string(c.new_lba) +
                  " (" + std::to_string(c.old_sectors) + " -> " + std::to_string(c.new_sectors) +
                  " sectors; a game that keeps its LBA must be told)";
    else
        r.line += ", in place at LBA " + std::to_string(c.new_lba) + " (" + std::to_string(c.new_sectors) +
                  (c.new_sectors == 1 ? " sector)" : " sectors)");
    if (fit) {
        r.json["encoder"] = packing == Packing::smallest ? "smallest" : "greedy";
        r.line += packing == Packing::smallest ? "; the smallest stream, to fit" : "; the greedy stream";
    }
    return r;
}

// JSON lines are printed even when quiet is set, which silences just the text line; diagnostics go
// to standard error in either mode, keeping standard output to the results.
void show_report(const Options& o, const Report& r)
{
    if (o.json)
        std::printf("%s\n", json_line(r).c_str());
    else if (!r.line.empty() && !o.quiet)
        std::printf("%s\n", r.line.c_str());
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Callers pass the reason alone: the closing words are added here, and the returned status is
// meant to be handed straight back as the command's own.
int failed_run(const Options& o, const std::string& image, const std::string& error)
{
    Report r;
    r.file = image;
    mark_failed(r, error + "; nothing written");
    show_report(o, r);
    return STATUS_FAILED;
}

} // namespace

bool replace_disc_file(const std::string& image, const std::string& path, Bytes content,
                       std::string& why)
{
    OpenImage opened = open_image(image);
    velpack::FileSystem fs;
    // `why` doubles as the state of the run: this assignment clears any text the caller left in
    // it, so empty means no error so far. read_files dereferences the disc and is therefore
    // skipped when the open failed.
    why = opened.error;
    if (why.empty())
        read_files(*opened.disc, fs, why);
    if (!why.empty())
        return false;
    velpack::ReplaceOptions in_place;
    // Makes the plan refuse content that does not fit in the file's present sectors, instead of
    // giving the file a new place on the disc.
    in_place.no_move = true;
    velpack::ReplacePlan plan = velpack::plan_replace(*opened.disc, fs, {{path, std::move(content)}}, in_place);
    if (plan.error != velpack::DiscError::none) {
        why = std::string(velpack::disc_error_message(plan.error)) +
              (plan.detail.empty() ? "" : " (" + plan.detail + ")") + "; nothing written";
        return false;
    }
    return write_plan(opened, plan, "", why);
}

int disc_replace(const Options& o)
{
    const std::string& image = o.files[0];
    OpenImage opened = open_image(image);
    velpack::FileSystem fs;
    std::string error = opened.error;
    if (error.empty())
        read_files(*opened.disc, fs, error);
    if (!error.empty())
        return failed_run(o, image, error);
    // Each source of a cue would otherwise be prepared for the same output path.
    if (!o.out.empty() && opened.disc->source_count() != 1)
        usage_error(o.command, "-o names one image file; a .cue's files are each replaced where they are");
    std::vector<Asked> asked;
    if (!asked_changes(o, asked, error))
        return failed_run(o, image, error);
    // Both lists are filled by index alongside `asked`, so entry `i` belongs to the same request
    // in all three.
    std::vector<velpack::Replacement> changes(asked.size());
    std::vector<Packing> packings(asked.size());
    // All new content is read and packed before the plan is made, so one unreadable FILE stops the
    // run before any write.
    for (size_t i = 0; i < asked.size(); ++i)
        if (!change_of(o, fs, asked[i], changes[i], packings[i], error))
            return failed_run(o, image, quoted_name(asked[i].file) + ": " + error);
    velpack::ReplaceOptions options;
    options.no_move = o.no_move;
    velpack::ReplacePlan plan = velpack::plan_replace(*opened.disc, fs, changes, options);
    if (plan.error != velpack::DiscError::none)
        return failed_run(o, image, std::string(velpack::disc_error_message(plan.error)) +
                                        (plan.detail.empty() ? "" : " (" + plan.detail + ")"));
    // Counts on the plan listing its files in the order of `changes`, as packings[i] is taken for
    // the i-th of them. These lines come before the writing; a patch run says "would replace"
    // because the image itself stays as it is.
    for (size_t i = 0; i < plan.files.size(); ++i)
        show_report(o, file_report(image, plan.files[i], o.dry_run || !o.patch.empty(), packings[i], o.fit));
    std::vector<velpack::SectorRange> ranges = plan.written_ranges();
    // A dry run takes neither branch, and a patch takes the place of writing an image.
    if (!o.dry_run && !o.patch.empty()) {
        if (!patch_of_plan(o, *opened.disc, plan, error))
            return failed_run(o, image, error);
    } else if (!o.dry_run) {
        // Tested here and not earlier, so a dry run or a patch run is not stopped by an output
        // that already exists.
        if (!o.out.empty() && !o.force && os::name_taken(o.out))
            return failed_run(o, image, "the output " + quoted_name(o.out) + " already exists (-f replaces it)");
        // write_plan closes the disc, so everything reported from here on comes from `plan` and
        // `ranges`, not from `opened`.
        bool written = o.in_place ? write_plan_in_place(opened, plan, error) : write_plan(opened, plan, o.out, error);
        if (!written)
            return failed_run(o, image, error);
    }
    uint64_t sectors = 0;
    for (const velpack::SectorRange& r : ranges)
        sectors += r.count;
    std::string where = o.out.empty() ? quoted_name(image) : quoted_name(o.out);
    if (o.json) {
        Json total;
        total["type"] = "total";
        add_name(total, "file", image);
        if (!o.out.empty())
            add_name(total, "output", o.out);
        if (!o.patch.empty())
            add_name(total, "patch", o.patch);
        total["files"] = uint64_t(plan.files.size());
        total["sectors_written"] = sectors;
        Json list = Json::array();
        // JSON gives each range as first sector and count, unlike the text line's first and last:
        // {20, 3} is [20, 3] here and "20-22" there.
        for (const velpack::SectorRange& r : ranges)
            list.push_back(Json::array({uint64_t(r.first), uint64_t(r.count)}));
        total["ranges"] = list;
        total["old_volume_sectors"] = uint64_t(plan.old_volume_space);
        total["new_volume_sectors"] = uint64_t(plan.new_volume_space);
        // The key is present only when the later tracks do move, so a reader of the JSON takes its
        // absence as no shift.
        if (plan.later_tracks_shift != 0)
            total["later_tracks_shift"] = uint64_t(plan.later_tracks_shift);
        total["dry_run"] = o.dry_run;
        if (o.in_place)
            total["in_place"] = true;
        total["status"] = uint64_t(STATUS_OK);
        std::printf("%s\n", json_text(total).c_str());
    } else if (!o.quiet) {
        std::string line = (o.dry_run || !o.patch.empty() ? "would write " : "wrote ") + where + ": " +
                           std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") +
                           " (LBA " + ranges_text(ranges) + ")";
        if (plan.new_volume_space != plan.old_volume_space)
            line += ", the volume " + std::to_string(plan.old_volume_space) + " -> " +
                    std::to_string(plan.new_volume_space) + " sectors";
        if (plan.later_tracks_shift != 0)
            line += "; the tracks after the data track start " + std::to_string(plan.later_tracks_shift) +
                    " sectors later (their files unchanged)";
        // The dry run is tested first, so it decides the ending even when in-place or patch was
        // asked for as well.
        if (o.dry_run)
            line += "; nothing written (--dry-run)";
        else if (o.in_place)
            line += ", in place";
        else if (!o.patch.empty())
            line += "; the patch does it, the image is left as it is (--patch)";
        std::printf("%s\n", line.c_str());
    }
    return STATUS_OK;
}

// Has no rollback code of its own: opening an image already puts back files left with a journal,
// and the notes from that open tell what was done. Each image is handled even when an earlier one
// failed.
int disc_rollback(const Options& o)
{
    int status = STATUS_OK;
    for (const std::string& image : o.files) {
        OpenImage opened = open_image(image); // puts the image back, and says so
        Report r;
        r.file = image;
        // An open error counts as a failure only when no notes were left. An image that was put
        // back but then did not open as a disc is still reported as rolled back.
        if (!opened.error.empty() && opened.notes.empty()) {
            mark_failed(r, opened.error);
        } else {
            r.state = opened.notes.empty() ? "clean" : "rolled_back";
            // One note stands for one journal, so a cue sheet whose files were put back in two
            // places reports 2.
            r.json["journals"] = uint64_t(opened.notes.size());
            r.line = opened.notes.empty() ? "nothing to roll back: no undo journal beside the files of " + quoted_name(image)
                                          : "rolled back " + quoted_name(image);
        }
        show_report(o, r);
        // Keeps the worst status over all the images, so a later success does not hide an earlier
        // failure.
        status = worse(status, r.status);
    }
    if (o.json)
        print_json_total(o.files.size(), status);
    return status;
}

} // namespace velkit
