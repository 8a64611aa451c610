// A disc image named on the command line (an .iso, a .bin, or a .cue and
// the files it names), opened through the system layer for the disc
// library, and the file system read from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disc/velpack_disc.h"
#include "os/files.h"

namespace velkit {

struct OpenImage {
    std::unique_ptr<velpack::DiscImage> disc;
    std::string error; // what went wrong (after the image's name); empty on success
    std::vector<std::string> files; // the path of each of the disc's sources
    std::string folder;             // the folder each of `files` is named from
    std::vector<std::string> notes; // what was done to the files before they were read
};

// Opens `path`: a name ending in .cue (any case) is read as a sheet whose
// FILE names are taken beside it; anything else as one image file. An image
// file left with an undo journal by a stopped in-place write is put back
// first, and a note says so on standard error.
OpenImage open_image(const std::string& path);

// The file system of an open image, or `error` set.
bool read_files(const velpack::DiscImage& disc, velpack::FileSystem& fs, std::string& error);

} // namespace velkit
