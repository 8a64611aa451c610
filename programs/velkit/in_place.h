// A disc image changed where it is (disc replace --in-place): the old bytes
// of every sector about to be written go first to an undo journal beside
// each image file (FILE.undo), flushed to the disk; then the sectors; then
// the journals go. A run that finds a journal puts the image back first.
#pragma once

#include <string>
#include <vector>

#include "disc/velpack_disc.h"
#include "programs/velkit/disc_image.h"

namespace velkit {

// The journal kept beside image file `file` while it is written in place.
std::string journal_of(const std::string& file);

// Puts image file `file` back as it was before an in-place write that was
// stopped, from the journal beside it (and the files of a .cue written with
// it), and removes the journals; an incomplete journal, whose run stopped
// before it touched the image, is only removed. Each thing done is added to
// `notes`. False with `why` set when a journal is there but cannot be
// acted on: the image must not be used as it is.
bool recover_image_file(const std::string& file, std::vector<std::string>& notes, std::string& why);

// Writes the plan's sectors into the image's own files, journaled, and
// closes the image. On failure (a full disk ...) the files are put back as
// they were, and `why` says so.
bool write_plan_in_place(OpenImage& opened, const velpack::ReplacePlan& plan, std::string& why);

} // namespace velkit
