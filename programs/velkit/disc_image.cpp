/*
 * Turns a path into an opened disc: the name's ending picks between a cue sheet with its files and
 * a single image file, and both ways open each image file through one helper. That helper has an
 * interrupted write undone before it opens the file as a byte source. Failures come back as text
 * in the result, so a caller tests `error` before it touches `disc`. The list of paths grows in
 * step with the sources handed to the disc library, which lets a source's index find its file
 * again. Recovery notes are printed after every open, failed ones included.
 */
#include "programs/velkit/disc_image.h"

#include <cerrno>
#include <cstdio>

#include "os/file_source.h"
#include "os/files.h"
#include "programs/velkit/in_place.h"
#include "programs/velkit/input.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {


// `named`: what the message calls the file, "" for the image itself.
bool open_source(const std::string& path, const std::string& named,
                 std::unique_ptr<velpack::ByteSource>& source, OpenImage& opened)
{
    std::string& error = opened.error;
    // Recovery has to come before the open below, so that the source reads the bytes put back and
    // not a half-written image.
    if (!recover_image_file(path, opened.notes, error)) {
        error = named + error;
        return false;
    }
    std::unique_ptr<os::RandomAccessFile> file = os::RandomAccessFile::open(path);
    if (file == nullptr) {
        error = named + "cannot read it (" + os::error_text(errno) + ")";
        return false;
    }
    source = os::byte_source_of(std::move(file));
    return true;
}

bool is_cue(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".cue";
}

// The folder part of `path`, with its separator, or "".
std::string folder_of(const std::string& path)
{
    // `i` stands one past the character tested, so the unsigned count stops at 0 without wrapping;
    // "a/b.cue" gives "a/", and "b.cue" gives "".
    for (size_t i = path.size(); i > 0; --i)
        if (os::is_separator(path[i - 1]))
            return path.substr(0, i);
    return std::string();
}

std::string disc_message(velpack::DiscError error, const std::string& detail)
{
    std::string text = velpack::disc_error_message(error);
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

OpenImage open_cue(const std::string& path)
{
    OpenImage result;
    result.folder = folder_of(path);
    std::string text;
    if (!read_list_file(path, text, result.error))
        return result;
    velpack::ParsedCue cue = velpack::parse_cue(text.data(), text.size());
    if (cue.error != velpack::DiscError::none) {
        std::string where = cue.line != 0 ? "line " + std::to_string(cue.line) + ": " : "";
        result.error = disc_message(cue.error, where + cue.detail);
        return result;
    }
    std::vector<std::unique_ptr<velpack::ByteSource>> files;
    for (const std::string& name : cue.sheet.files) {
        std::unique_ptr<velpack::ByteSource> source;
        // One file that cannot be opened ends the whole open; open_source has already put the
        // reason in `result.error`.
        if (!open_source(folder_of(path) + name, "the sheet's file '" + name + "': ", source, result))
            return result;
        result.files.push_back(folder_of(path) + name);
        files.push_back(std::move(source));
    }
    velpack::OpenedDisc opened = velpack::open_cue_disc(cue.sheet, std::move(files));
    if (opened.error != velpack::DiscError::none)
        result.error = disc_message(opened.error, opened.detail);
    // Moved over even after an error, so `error`, not `disc`, tells whether the open worked.
    result.disc = std::move(opened.disc);
    return result;
}

// Says on standard error what was done to the image's files on opening.
void show_notes(const std::string& image, const OpenImage& opened)
{
    for (const std::string& note : opened.notes)
        std::fprintf(stderr, "note: %s: %s\n", quoted_name(image).c_str(), note.c_str());
    std::fflush(stderr);
}

OpenImage open_one(const std::string& path)
{
    OpenImage result;
    result.folder = folder_of(path);
    std::unique_ptr<velpack::ByteSource> source;
    if (!open_source(path, "", source, result))
        return result;
    result.files.push_back(path);
    velpack::OpenedDisc opened = velpack::open_disc(std::move(source));
    if (opened.error != velpack::DiscError::none)
        result.error = disc_message(opened.error, opened.detail);
    result.disc = std::move(opened.disc);
    return result;
}

} // namespace

OpenImage open_image(const std::string& path)
{
    OpenImage opened = is_cue(path) ? open_cue(path) : open_one(path);
    show_notes(path, opened);
    return opened;
}

bool read_files(const velpack::DiscImage& disc, velpack::FileSystem& fs, std::string& error)
{
    // `fs` is overwritten on failure too; its own error and detail are what the message is built
    // from.
    fs = velpack::read_file_system(disc);
    if (fs.error == velpack::DiscError::none)
        return true;
    error = std::string(velpack::disc_error_message(fs.error)) +
            (fs.detail.empty() ? "" : " (" + fs.detail + ")");
    return false;
}

} // namespace velkit
