#include "programs/velkit/in_place.h"

#include <algorithm>
#include <cerrno>

#include "os/files.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

std::string system_error(int error)
{
    return os::error_text(error);
}

// A journal file read back: absent, torn, or its contents.
struct Found {
    std::string path;
    bool present = false;
    bool torn = false;
    velpack::UndoJournal journal;
    std::unique_ptr<os::WritableFile> image; // taken from other runs while it is put back
};

bool load(const std::string& path, Found& found, std::string& why)
{
    found.path = path;
    found.present = os::name_taken(path);
    if (!found.present)
        return true;
    Bytes bytes;
    bool too_long = false;
    std::string error;
    if (!read_input(path, IMAGE_READ_LIMIT, bytes, too_long, error) || too_long) {
        why = "the undo journal " + quoted_name(path) + " cannot be read (" +
              (too_long ? "it is larger than velkit reads" : error) +
              "); the image may hold part of an in-place write";
        return false;
    }
    velpack::ReadJournal read = velpack::read_undo_journal(bytes.data(), bytes.size());
    found.torn = read.error != velpack::DiscError::none || read.journal.names.empty();
    found.journal = std::move(read.journal);
    return true;
}

// The image file a journal belongs to.
std::string image_of(const std::string& journal)
{
    return journal.substr(0, journal.size() - journal_of("").size());
}

// The folder the names of a journal's set are taken from: where `file`
// is, less the folders its own name holds.
std::string set_folder(const std::string& file, const std::string& own_name)
{
    if (file.size() >= own_name.size() && file.compare(file.size() - own_name.size(), std::string::npos, own_name) == 0)
        return file.substr(0, file.size() - own_name.size());
    size_t i = file.size();
    while (i > 0 && !os::is_separator(file[i - 1]))
        --i;
    return file.substr(0, i);
}

// `file` opened for writing and taken from any other run, or `why` set.
std::unique_ptr<os::WritableFile> open_alone(const std::string& file, std::string& why)
{
    std::unique_ptr<os::WritableFile> out = os::WritableFile::open(file);
    if (out != nullptr && out->take_alone())
        return out;
    why = out != nullptr && (errno == EWOULDBLOCK || errno == EAGAIN)
              ? "another run is writing " + quoted_name(file) + " in place; try again once it is done"
              : "cannot write " + quoted_name(file) + " (" + system_error(errno) + ")";
    return nullptr;
}

// Writes a journal's old bytes back and cuts the file to its old size.
bool roll_back(os::WritableFile& out, const std::string& file, const velpack::UndoJournal& j, std::string& why)
{
    bool ok = true;
    for (size_t i = 0; ok && i < j.records.size(); ++i)
        ok = out.write_at(j.records[i].offset, j.records[i].old_bytes.data(), j.records[i].old_bytes.size());
    ok = ok && out.resize(j.size_before) && out.sync();
    if (!ok)
        why = "cannot put " + quoted_name(file) + " back as it was (" + system_error(errno) + ")";
    return ok;
}

bool remove_journal(const std::string& path, std::string& why)
{
    if (os::remove_durably(path))
        return true;
    why = "cannot remove the undo journal " + quoted_name(path) + " (" + system_error(errno) + ")";
    return false;
}

} // namespace

std::string journal_of(const std::string& file)
{
    return file + ".undo";
}

bool recover_image_file(const std::string& file, std::vector<std::string>& notes, std::string& why)
{
    if (!os::name_taken(journal_of(file)))
        return true;
    // First the image, from any run still writing it and its journal.
    Found own;
    own.image = open_alone(file, why);
    if (own.image == nullptr || !load(journal_of(file), own, why))
        return false;
    if (!own.present)
        return true;
    if (own.torn) {
        notes.push_back("removed the incomplete undo journal " + quoted_name(own.path) +
                        ": the in-place write that began it stopped before it changed the image");
        return remove_journal(own.path, why);
    }
    // The files written with it: their journals are all written before any
    // sector and removed only once every sector is on the disk, so one that
    // is missing or torn means the write had not begun or had finished.
    std::vector<Found> set;
    set.push_back(std::move(own));
    bool whole = true;
    std::string folder = set_folder(file, set[0].journal.names[0]);
    for (size_t i = 1; i < set[0].journal.names.size(); ++i) {
        Found other;
        std::string image = folder + set[0].journal.names[i];
        if (os::name_taken(journal_of(image)) && (other.image = open_alone(image, why)) == nullptr)
            return false;
        if (!load(journal_of(image), other, why))
            return false;
        whole = whole && other.present && !other.torn;
        if (other.present)
            set.push_back(std::move(other));
    }
    if (whole)
        for (const Found& f : set)
            if (!roll_back(*f.image, image_of(f.path), f.journal, why))
                return false;
    for (const Found& f : set)
        if (!remove_journal(f.path, why))
            return false;
    for (const Found& f : set)
        notes.push_back(whole ? "rolled back an in-place write that was stopped: " +
                                    quoted_name(image_of(f.path)) + " is as it was before it (journal " +
                                    quoted_name(f.path) + " removed)"
                              : "removed the undo journal " + quoted_name(f.path) +
                                    " of an in-place write that had finished or not begun");
    return true;
}

namespace {

// One image file the plan changes, open for writing, with what undoes it.
struct Changed {
    size_t source = 0;
    std::string file;
    velpack::UndoJournal undo;
    uint64_t new_size = 0;
    std::unique_ptr<os::WritableFile> out;
    bool journal_written = false;
};

// The files the plan changes and their journals, read while the image is
// open.
bool journals_of(const OpenImage& opened, const velpack::ReplacePlan& plan, std::vector<Changed>& changed,
                 std::string& why)
{
    std::vector<std::string> names;
    for (size_t s = 0; s < opened.disc->source_count(); ++s) {
        bool written = false;
        uint64_t end = opened.disc->source(s).size();
        for (const velpack::SectorWrite& w : plan.writes)
            if (w.source == s) {
                written = true;
                end = std::max<uint64_t>(end, w.offset + w.bytes.size());
            }
        if (!written)
            continue;
        velpack::PlanUndo undo = velpack::plan_undo(plan, s, opened.disc->source(s));
        if (undo.error != velpack::DiscError::none) {
            why = "cannot read " + quoted_name(opened.files[s]) + " again";
            return false;
        }
        Changed c;
        c.source = s;
        c.file = opened.files[s];
        c.undo = std::move(undo.journal);
        c.new_size = end;
        changed.push_back(std::move(c));
        names.push_back(opened.files[s].substr(opened.folder.size()));
    }
    // Each journal names its own file first, then the others of the set.
    for (size_t i = 0; i < changed.size(); ++i) {
        changed[i].undo.names.push_back(names[i]);
        for (size_t k = 0; k < names.size(); ++k)
            if (k != i)
                changed[i].undo.names.push_back(names[k]);
    }
    return true;
}

// Every file opened for writing, and taken from other runs, before any
// journal: one that cannot be written then changes nothing.
bool open_all(std::vector<Changed>& changed, std::string& why)
{
    for (Changed& c : changed)
        if ((c.out = open_alone(c.file, why)) == nullptr)
            return false;
    return true;
}

bool write_journals(std::vector<Changed>& changed, std::string& why)
{
    for (Changed& c : changed) {
        std::string journal = journal_of(c.file);
        Bytes bytes = velpack::make_undo_journal(c.undo);
        if (!os::write_new_durably(journal, bytes.data(), bytes.size())) {
            why = "cannot write the undo journal " + quoted_name(journal) + " (" + system_error(errno) + ")";
            return false;
        }
        c.journal_written = true;
    }
    return true;
}

// The room the file grows into is taken first (which may grow it: the
// journal, already on the disk, holds its old size), then its sectors.
bool write_sectors(const Changed& c, const velpack::ReplacePlan& plan, std::string& why)
{
    bool ok = c.out->reserve(c.new_size);
    for (size_t i = 0; ok && i < plan.writes.size(); ++i) {
        const velpack::SectorWrite& w = plan.writes[i];
        if (w.source == c.source)
            ok = c.out->write_at(w.offset, w.bytes.data(), w.bytes.size());
    }
    ok = ok && c.out->sync();
    if (!ok)
        why = "cannot write " + quoted_name(c.file) + " (" + system_error(errno) + ")";
    return ok;
}

// After a failure: every file put back and its journal removed, or the
// journals kept for the next run. A file not yet touched is left alone.
void undo_all(const std::vector<Changed>& changed, bool touched, std::string& why)
{
    std::string more;
    for (const Changed& c : changed)
        if (touched && !roll_back(*c.out, c.file, c.undo, more)) {
            why += "; " + more + ": its undo journal " + quoted_name(journal_of(c.file)) +
                   " is kept, and the next run on the image puts it back";
            return;
        }
    for (const Changed& c : changed)
        if (c.journal_written)
            (void)remove_journal(journal_of(c.file), more);
    why += touched ? "; the image was put back as it was" : "";
}

} // namespace

bool write_plan_in_place(OpenImage& opened, const velpack::ReplacePlan& plan, std::string& why)
{
    std::vector<Changed> changed;
    if (!journals_of(opened, plan, changed, why))
        return false;
    opened.disc.reset(); // Windows writes no file that is open elsewhere without sharing
    if (!open_all(changed, why) || !write_journals(changed, why)) {
        undo_all(changed, false, why);
        return false;
    }
    for (const Changed& c : changed)
        if (!write_sectors(c, plan, why)) {
            undo_all(changed, true, why);
            return false;
        }
    for (const Changed& c : changed)
        if (!remove_journal(journal_of(c.file), why))
            return false; // every sector is written; the next run sees it finished
    return true;
}

} // namespace velkit
