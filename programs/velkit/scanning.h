// `velkit scan`: the streams inside archives and disc images, as a table or
// JSON (read back by scan_file.*).
#pragma once

#include "programs/velkit/options.h"

namespace velkit {

// Scans every image in turn, each on --jobs threads; the exit status is the
// worst of them.
int scan_images(const Options& options);

// `velkit disc scan`: the streams inside each Form 1 file of each disc
// image, found in the file's bytes as they follow each other across sectors.
int scan_disc_images(const Options& options);

} // namespace velkit
