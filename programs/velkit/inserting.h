// `velkit insert`: a file compressed and written over a stream inside an
// image, only where it fits the stream's slot. The image is replaced through
// the safe save (a whole new image, then a rename) or, with --in-place,
// written only in the slot once everything else is checked.
#pragma once

#include "programs/velkit/options.h"
#include "programs/velkit/plan.h"
#include "programs/velkit/report.h"

namespace velkit {

Report insert_stream(const Options& options, const Job& job);

} // namespace velkit
