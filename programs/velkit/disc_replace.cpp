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
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"
#include "programs/velkit/patch.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

constexpr size_t COPY_STEP = size_t(1) << 20; // bytes of the old image a read

// The new content of one file: FILE as it is, or packed on the way.
bool content_of(const Options& o, const std::string& file, Bytes& content, std::string& why)
{
    bool too_long = false;
    uint64_t limit = o.pack || o.best ? uint64_t(velpack::MAX_PLAIN_SIZE) : IMAGE_READ_LIMIT;
    if (!read_input(file, limit, content, too_long, why))
        return false;
    if (too_long) {
        why = "is over the " + bytes(limit) + (o.pack || o.best ? " the encoders take" : " velkit reads of a file");
        return false;
    }
    if (!o.pack && !o.best)
        return true;
    velpack::Result stream = o.best ? velpack::encode_smallest(content.data(), content.size())
                                    : velpack::encode(content.data(), content.size());
    if (!stream) {
        why = std::string("cannot pack it (") + stream.message() + ")";
        return false;
    }
    content.assign(stream.data(), stream.data() + stream.size());
    return true;
}

// The writes of `plan` to source `source`, by offset.
std::vector<const velpack::SectorWrite*> writes_to(const velpack::ReplacePlan& plan, size_t source)
{
    std::vector<const velpack::SectorWrite*> mine;
    for (const velpack::SectorWrite& w : plan.writes)
        if (w.source == source)
            mine.push_back(&w);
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
    uint64_t at = 0, size = in.size();
    size_t next = 0;
    while (at < size || next < writes.size()) {
        if (next < writes.size() && writes[next]->offset == at) {
            const Bytes& b = writes[next++]->bytes;
            if (!put(b.data(), b.size()))
                return false;
            at += b.size();
            continue;
        }
        uint64_t until = next < writes.size() ? writes[next]->offset : size;
        if (until < at || until > size) {
            why = "the plan's sectors do not follow the image"; // a fault of the plan, not the user's
            return false;
        }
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
    if (out.save != nullptr)
        return copy_with_writes(disc.source(source), writes, [&](const uint8_t* d, size_t n) {
            os::streamed_write(*out.save, d, n);
            return true;
        }, why);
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
    if (file.save == nullptr)
        return write_output(file.path, file.whole.data(), file.whole.size(), why);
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
    for (size_t s = 0; s < opened.disc->source_count(); ++s) {
        if (out.empty() && writes_to(plan, s).empty())
            continue; // untouched: left as it is
        files.emplace_back();
        if (!prepare_source(*opened.disc, plan, s, out.empty() ? opened.files[s] : out, files.back(), why))
            return false; // the temporary files go with `files`: nothing changed
    }
    opened.disc.reset();
    for (NewImageFile& file : files)
        if (!commit(file, why))
            return false;
    return true;
}

std::string ranges_text(const std::vector<velpack::SectorRange>& ranges)
{
    std::string text;
    for (const velpack::SectorRange& r : ranges)
        text += (text.empty() ? "" : ", ") + std::to_string(r.first) +
                (r.count > 1 ? "-" + std::to_string(r.first + r.count - 1) : "");
    return text.empty() ? "none" : text;
}

Report file_report(const std::string& image, const velpack::FileChange& c, bool dry_run)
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
    return r;
}

void show_report(const Options& o, const Report& r)
{
    if (o.json)
        std::printf("%s\n", json_line(r).c_str());
    else if (!r.line.empty() && !o.quiet)
        std::printf("%s\n", r.line.c_str());
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
}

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
    why = opened.error;
    if (why.empty())
        read_files(*opened.disc, fs, why);
    if (!why.empty())
        return false;
    velpack::ReplaceOptions in_place;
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
    if (!o.out.empty() && opened.disc->source_count() != 1)
        usage_error(o.command, "-o names one image file; a .cue's files are each replaced where they are");
    std::vector<velpack::Replacement> changes;
    for (size_t i = 1; i + 1 < o.files.size(); i += 2) {
        velpack::Replacement change;
        change.path = o.files[i];
        if (!content_of(o, o.files[i + 1], change.content, error))
            return failed_run(o, image, quoted_name(o.files[i + 1]) + ": " + error);
        changes.push_back(std::move(change));
    }
    velpack::ReplaceOptions options;
    options.no_move = o.no_move;
    velpack::ReplacePlan plan = velpack::plan_replace(*opened.disc, fs, changes, options);
    if (plan.error != velpack::DiscError::none)
        return failed_run(o, image, std::string(velpack::disc_error_message(plan.error)) +
                                        (plan.detail.empty() ? "" : " (" + plan.detail + ")"));
    for (const velpack::FileChange& c : plan.files)
        show_report(o, file_report(image, c, o.dry_run || !o.patch.empty()));
    std::vector<velpack::SectorRange> ranges = plan.written_ranges();
    if (!o.dry_run && !o.patch.empty()) {
        if (!patch_of_plan(o, *opened.disc, plan, error))
            return failed_run(o, image, error);
    } else if (!o.dry_run) {
        if (!o.out.empty() && !o.force && os::name_taken(o.out))
            return failed_run(o, image, "the output " + quoted_name(o.out) + " already exists (-f replaces it)");
        if (!write_plan(opened, plan, o.out, error))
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
        for (const velpack::SectorRange& r : ranges)
            list.push_back(Json::array({uint64_t(r.first), uint64_t(r.count)}));
        total["ranges"] = list;
        total["old_volume_sectors"] = uint64_t(plan.old_volume_space);
        total["new_volume_sectors"] = uint64_t(plan.new_volume_space);
        total["dry_run"] = o.dry_run;
        total["status"] = uint64_t(STATUS_OK);
        std::printf("%s\n", json_text(total).c_str());
    } else if (!o.quiet) {
        std::string line = (o.dry_run || !o.patch.empty() ? "would write " : "wrote ") + where + ": " +
                           std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") +
                           " (LBA " + ranges_text(ranges) + ")";
        if (plan.new_volume_space != plan.old_volume_space)
            line += ", the volume " + std::to_string(plan.old_volume_space) + " -> " +
                    std::to_string(plan.new_volume_space) + " sectors";
        if (o.dry_run)
            line += "; nothing written (--dry-run)";
        else if (!o.patch.empty())
            line += "; the patch does it, the image is left as it is (--patch)";
        std::printf("%s\n", line.c_str());
    }
    return STATUS_OK;
}

} // namespace velkit
