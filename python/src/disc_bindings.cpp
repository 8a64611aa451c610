// velpack.disc's native part: disc images opened over files this extension
// opens itself (the disc library never touches a file) or over the caller's
// buffers, their file system listed, files read and scanned, sectors checked.
// The package's velpack/disc.py turns the tuples made here into records.
//
// A Disc keeps what it opened in one shared state. Each long call takes its
// own reference before it lets the GIL go, so that close() from another
// thread only drops the Disc's reference, and the files are closed (and
// buffers released, which needs the GIL) once the last call is done.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "disc/velpack_disc.h"
#include "module_support.h"

namespace velpack_python {

namespace {

using velpack::DiscError;

// ---- Errors

// The package's class for each of the library's errors, and the name its
// `reason` attribute gives.
struct ErrorKind {
    PyObject* type;
    const char* reason;
};

ErrorKind kind_of(DiscError error)
{
    const ErrorClasses& c = error_classes;
    switch (error) {
    case DiscError::none: return {c.disc, "none"};
    case DiscError::read_failed: return {c.disc, "read_failed"};
    case DiscError::truncated_image: return {c.disc_image, "truncated_image"};
    case DiscError::not_a_disc_image: return {c.disc_image, "not_a_disc_image"};
    case DiscError::no_data_track: return {c.disc_image, "no_data_track"};
    case DiscError::bad_cue: return {c.cue_sheet, "bad_cue"};
    case DiscError::cue_file_outside_folder: return {c.cue_sheet, "cue_file_outside_folder"};
    case DiscError::cue_files_mismatch: return {c.cue_sheet, "cue_files_mismatch"};
    case DiscError::sector_out_of_range: return {c.disc_image, "sector_out_of_range"};
    case DiscError::bad_sector_header: return {c.disc_image, "bad_sector_header"};
    case DiscError::not_iso9660: return {c.disc_image, "not_iso9660"};
    case DiscError::bad_file_system: return {c.disc_image, "bad_file_system"};
    case DiscError::path_not_found: return {c.disc_path, "path_not_found"};
    case DiscError::ambiguous_path: return {c.disc_path, "ambiguous_path"};
    case DiscError::not_a_file: return {c.disc_path, "not_a_file"};
    case DiscError::needs_raw_image: return {c.disc_image, "needs_raw_image"};
    case DiscError::file_too_large: return {c.disc, "file_too_large"};
    case DiscError::out_of_memory: return {c.out_of_memory, "out_of_memory"};
    case DiscError::write_failed: return {c.disc, "write_failed"};
    case DiscError::cannot_replace: return {c.disc_path, "cannot_replace"};
    case DiscError::bad_form2_size: return {c.disc, "bad_form2_size"};
    case DiscError::no_free_space: return {c.disc, "no_free_space"};
    case DiscError::tracks_follow_data: return {c.disc, "tracks_follow_data"};
    case DiscError::torn_journal: return {c.disc, "torn_journal"};
    }
    return {c.disc, "unknown"};
}

constexpr int64_t NO_LBA = -1;

[[noreturn]] void raise_kind(ErrorKind kind, std::string message, int64_t lba)
{
    py::object at = py::none();
    if (lba != NO_LBA) {
        message += " (sector " + std::to_string(lba) + ")";
        at = py::int_(lba);
    }
    py::object exception = py::reinterpret_borrow<py::object>(kind.type)(message, kind.reason, at);
    PyErr_SetObject(kind.type, exception.ptr());
    throw py::error_already_set();
}

// Raises the package's exception for `error`: the library's sentence, then
// what it concerns (a path, a line of a sheet, the library's detail), then
// the sector.
[[noreturn]] void raise_disc(DiscError error, const std::string& about, int64_t lba = NO_LBA)
{
    if (error == DiscError::out_of_memory)
        raise_out_of_memory();
    std::string message = velpack::disc_error_message(error);
    if (!about.empty())
        message += ": " + about;
    raise_kind(kind_of(error), message, lba);
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// ---- Sources

// ---- The disc

struct DiscState {
    // Declared first, so destroyed last: the image reads from them.
    std::vector<std::unique_ptr<InputBytes>> buffers;
    std::unique_ptr<velpack::DiscImage> image;
    std::vector<std::string> file_names; // of each source, for the track list
    velpack::FileSystem fs;
};

using State = std::shared_ptr<const DiscState>;

// Opens the image (open_disc for one source, open_cue_disc for a sheet's)
// and reads its file system, without the GIL. A file system that cannot be
// read is kept as its error, raised by the calls that need it, so that the
// sectors of such a disc can still be checked.
State open_state(std::unique_ptr<DiscState> state, std::vector<std::unique_ptr<velpack::ByteSource>> sources,
                 const velpack::CueSheet* sheet)
{
    velpack::OpenedDisc opened;
    {
        py::gil_scoped_release unlocked;
        opened = sheet ? velpack::open_cue_disc(*sheet, std::move(sources))
                       : velpack::open_disc(std::move(sources.front()));
        if (opened.error == DiscError::none)
            state->fs = velpack::read_file_system(*opened.disc);
    }
    if (opened.error != DiscError::none)
        raise_disc(opened.error, opened.detail);
    state->image = std::move(opened.disc);
    return State(std::move(state));
}

velpack::CueSheet parsed_cue(const py::object& text)
{
    InputBytes bytes(text);
    velpack::ParsedCue parsed =
        velpack::parse_cue(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (parsed.error != DiscError::none)
        raise_disc(parsed.error, parsed.line ? "line " + std::to_string(parsed.line) + ": " + parsed.detail
                                             : parsed.detail);
    return parsed.sheet;
}

// The files a sheet names, in its order, as it names them.
std::vector<std::string> cue_files(const py::object& sheet)
{
    return parsed_cue(sheet).files;
}

// Where each source comes from: a path to open, or a buffer to read.
std::unique_ptr<velpack::ByteSource> source_of(const py::object& where, bool is_path, DiscState& state)
{
    if (is_path)
        return open_file_source(where);
    state.buffers.emplace_back(new InputBytes(where));
    const InputBytes& bytes = *state.buffers.back();
    return std::unique_ptr<velpack::ByteSource>(new velpack::MemorySource(bytes.data(), bytes.size()));
}

py::object date_of(const velpack::RecordDate& d)
{
    return py::make_tuple(d.years_since_1900, d.month, d.day, d.hour, d.minute, d.second, d.gmt_offset);
}

// (path, name, lba, size, sectors, form, file number, has XA, XA attributes,
// date as recorded).
py::tuple entry_tuple(const velpack::DiscEntry& e)
{
    return py::make_tuple(e.path, e.name, e.lba, e.size, e.sectors, velpack::file_form_name(e.form),
                          e.file_number, e.has_xa, e.xa_attributes, date_of(e.date));
}

class Disc {
public:
    // `sources`: paths, or buffers; `sheet`: the .cue's text, or None for
    // one image file; `names`: each source's name for the track list.
    Disc(const py::list& sources, bool are_paths, const py::object& sheet, const std::vector<std::string>& names)
    {
        std::unique_ptr<DiscState> state(new DiscState);
        state->file_names = names;
        velpack::CueSheet cue;
        if (!sheet.is_none())
            cue = parsed_cue(sheet);
        std::vector<std::unique_ptr<velpack::ByteSource>> opened;
        for (const py::handle& where : sources)
            opened.push_back(source_of(py::reinterpret_borrow<py::object>(where), are_paths, *state));
        if (sheet.is_none() && opened.size() != 1)
            throw py::value_error("an image without a sheet is one source");
        state_ = open_state(std::move(state), std::move(opened), sheet.is_none() ? nullptr : &cue);
    }

    void close() { state_.reset(); }
    bool closed() const { return !state_; }

    // (number, mode, file name, lba, sectors, stored pregap) of each track.
    py::list tracks() const
    {
        State s = state();
        py::list out;
        for (const velpack::Track& t : s->image->tracks())
            out.append(py::make_tuple(t.number, velpack::track_mode_name(t.mode), s->file_names.at(t.source), t.lba,
                                      t.sectors, t.stored_pregap));
        return out;
    }

    uint32_t sector_count() const { return state()->image->sector_count(); }
    bool raw() const { return state()->image->raw(); }

    // (system id, volume id, volume space in sectors).
    py::tuple volume() const
    {
        State s = file_system();
        const velpack::Volume& v = s->fs.volume;
        return py::make_tuple(v.system_id, v.volume_id, v.volume_space);
    }

    py::list entries() const
    {
        State s = file_system();
        py::list out;
        for (const velpack::DiscEntry& e : s->fs.entries)
            out.append(entry_tuple(e));
        return out;
    }

    std::vector<std::string> warnings() const { return file_system()->fs.warnings; }

    py::tuple entry(const std::string& path) const
    {
        State s = file_system();
        return entry_tuple(found(*s, path));
    }

    py::bytes read(const std::string& path) const
    {
        State s = file_system();
        const velpack::DiscEntry& e = found(*s, path);
        velpack::FileBytes file;
        {
            py::gil_scoped_release unlocked;
            file = read_file(*s, e);
        }
        raise_if_unread(file, e);
        return to_bytes(file.bytes.data(), file.bytes.size());
    }

    // The streams in a Form 1 file's bytes, as velpack.scan gives them.
    py::tuple scan(const std::string& path, const py::object& align, const py::object& min_size,
                   const py::object& threads) const
    {
        State s = file_system();
        const velpack::DiscEntry& e = found(*s, path);
        if (e.form == velpack::FileForm::form2 || e.form == velpack::FileForm::interleaved ||
            e.form == velpack::FileForm::cdda)
            raise_kind({error_classes.disc_path, "not_form1"},
                       "only Form 1 files hold bytes to scan: " + quoted(e.path) + " is " +
                           (e.form == velpack::FileForm::form2 ? "a Form 2 file"
                            : e.form == velpack::FileForm::interleaved ? "an interleaved file"
                                                                        : "a CD-DA file"),
                       NO_LBA);
        velpack::ScanOptions options = scan_options(align, min_size, threads);
        velpack::FileBytes file;
        velpack::ScanResult found_streams;
        {
            py::gil_scoped_release unlocked;
            file = read_file(*s, e);
            if (file.error == DiscError::none)
                found_streams = velpack::scan(file.bytes.data(), file.bytes.size(), options);
        }
        raise_if_unread(file, e);
        return scan_tuple(found_streams);
    }

    // The plan of replacing each (path, bytes) of `changes`: ([(path, old
    // LBA, new LBA, old size, new size, old sectors, new sectors)], [(source,
    // offset, sector bytes)], [(first LBA, count)], old and new volume space,
    // the sectors by which the tracks after the data track start later).
    py::tuple plan_replace(const py::list& changes, bool no_move) const
    {
        State s = file_system();
        std::vector<velpack::Replacement> list;
        for (const py::handle& change : changes) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(change);
            InputBytes content(pair[1]);
            list.push_back({pair[0].cast<std::string>(), std::vector<uint8_t>(content.data(), content.data() + content.size())});
        }
        velpack::ReplaceOptions options;
        options.no_move = no_move;
        velpack::ReplacePlan plan;
        {
            py::gil_scoped_release unlocked;
            plan = velpack::plan_replace(*s->image, s->fs, list, options);
        }
        if (plan.error != DiscError::none)
            raise_disc(plan.error, plan.detail);
        py::list files, writes, ranges;
        for (const velpack::FileChange& c : plan.files)
            files.append(py::make_tuple(c.path, c.old_lba, c.new_lba, c.old_size, c.new_size,
                                        c.old_sectors, c.new_sectors));
        for (const velpack::SectorWrite& w : plan.writes)
            writes.append(py::make_tuple(w.source, w.offset, to_bytes(w.bytes.data(), w.bytes.size())));
        for (const velpack::SectorRange& r : plan.written_ranges())
            ranges.append(py::make_tuple(r.first, r.count));
        return py::make_tuple(files, writes, ranges, plan.old_volume_space, plan.new_volume_space,
                              plan.later_tracks_shift);
    }

    // (valid, zero EDC, bad, unchecked, [bad LBAs]).
    py::tuple check(unsigned threads) const
    {
        State s = state();
        velpack::DiscCheck found_sectors;
        {
            py::gil_scoped_release unlocked;
            found_sectors = velpack::check_disc(*s->image, threads);
        }
        if (found_sectors.error != DiscError::none)
            raise_disc(found_sectors.error, "", found_sectors.error_lba);
        return py::make_tuple(found_sectors.valid, found_sectors.zero_edc, found_sectors.bad,
                              found_sectors.unchecked, found_sectors.bad_lbas);
    }

private:
    State state_;

    State state() const
    {
        if (!state_)
            throw py::value_error("the disc is closed");
        return state_;
    }

    State file_system() const
    {
        State s = state();
        if (s->fs.error != DiscError::none)
            raise_disc(s->fs.error, s->fs.detail);
        return s;
    }

    static const velpack::DiscEntry& found(const DiscState& s, const std::string& path)
    {
        velpack::FoundEntry f = velpack::find_entry(s.fs, path);
        if (f.error != DiscError::none)
            raise_disc(f.error, f.detail.empty() ? quoted(path) : f.detail);
        return *f.entry;
    }

    static velpack::FileBytes read_file(const DiscState& s, const velpack::DiscEntry& e)
    {
        return velpack::read_entry(*s.image, e, UINT64_MAX);
    }

    static void raise_if_unread(const velpack::FileBytes& file, const velpack::DiscEntry& e)
    {
        if (file.error == DiscError::none)
            return;
        bool at_sector = file.error != DiscError::not_a_file && file.error != DiscError::needs_raw_image &&
                         file.error != DiscError::out_of_memory;
        raise_disc(file.error, quoted(e.path), at_sector ? int64_t(file.error_lba) : NO_LBA);
    }
};

// A raw sector with its EDC and ECC written, from one whose sync, header,
// sub-header and user data are in place.
py::bytes write_sector_check(const py::object& sector, bool keep_zero_edc)
{
    InputBytes input(sector);
    if (input.size() != velpack::RAW_SECTOR_SIZE)
        throw py::value_error("a raw sector is " + std::to_string(velpack::RAW_SECTOR_SIZE) + " bytes, not " +
                              std::to_string(input.size()));
    uint8_t raw[velpack::RAW_SECTOR_SIZE];
    std::copy(input.data(), input.data() + velpack::RAW_SECTOR_SIZE, raw);
    velpack::write_sector_check(raw, keep_zero_edc);
    return to_bytes(raw, sizeof raw);
}

// An undo journal's bytes, from (size before, [names], [(offset, old bytes)]).
py::bytes make_undo_journal(uint64_t size_before, const std::vector<std::string>& names, const py::list& records)
{
    velpack::UndoJournal journal;
    journal.size_before = size_before;
    journal.names = names;
    for (const py::handle& record : records) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(record);
        InputBytes old(pair[1]);
        journal.records.push_back({pair[0].cast<uint64_t>(), std::vector<uint8_t>(old.data(), old.data() + old.size())});
    }
    std::vector<uint8_t> bytes = velpack::make_undo_journal(journal);
    return to_bytes(bytes.data(), bytes.size());
}

// (size before, [names], [(offset, old bytes)]), or None for a torn journal.
py::object read_undo_journal(const py::object& data)
{
    InputBytes input(data);
    velpack::ReadJournal read = velpack::read_undo_journal(input.data(), input.size());
    if (read.error != DiscError::none || read.journal.names.empty())
        return py::none();
    py::list records;
    for (const velpack::UndoRecord& r : read.journal.records)
        records.append(py::make_tuple(r.offset, to_bytes(r.old_bytes.data(), r.old_bytes.size())));
    return py::make_tuple(read.journal.size_before, read.journal.names, records);
}

} // namespace

void bind_disc(py::module_& m)
{
    m.attr("RAW_SECTOR_SIZE") = velpack::RAW_SECTOR_SIZE;
    m.attr("FORM1_DATA_SIZE") = velpack::FORM1_DATA_SIZE;
    m.attr("FORM2_DATA_SIZE") = velpack::FORM2_DATA_SIZE;
    m.attr("XA_SECTOR_SIZE") = velpack::XA_SECTOR_SIZE;
    m.def("cue_files", &cue_files, py::arg("sheet"));
    m.def("write_sector_check", &write_sector_check, py::arg("sector"), py::arg("keep_zero_edc"));
    m.def("make_undo_journal", &make_undo_journal, py::arg("size_before"), py::arg("names"), py::arg("records"));
    m.def("read_undo_journal", &read_undo_journal, py::arg("journal"));

    py::class_<Disc>(m, "Disc", "A disc image (see velpack.disc).")
        .def(py::init<const py::list&, bool, const py::object&, const std::vector<std::string>&>(),
             py::arg("sources"), py::arg("are_paths"), py::arg("sheet"), py::arg("names"))
        .def("close", &Disc::close)
        .def_property_readonly("closed", &Disc::closed)
        .def("tracks", &Disc::tracks)
        .def("sector_count", &Disc::sector_count)
        .def("raw", &Disc::raw)
        .def("volume", &Disc::volume)
        .def("entries", &Disc::entries)
        .def("warnings", &Disc::warnings)
        .def("entry", &Disc::entry, py::arg("path"))
        .def("read", &Disc::read, py::arg("path"))
        .def("scan", &Disc::scan, py::arg("path"), py::arg("align"), py::arg("min_size"), py::arg("threads"))
        .def("check", &Disc::check, py::arg("threads"))
        .def("plan_replace", &Disc::plan_replace, py::arg("changes"), py::arg("no_move"));
}

} // namespace velpack_python
