// The work on one file: pack, unpack or check it. Each job reads its input,
// works in memory through the codec's public API and writes its output; all
// it found comes back as a Report, so that a failure on one file (running
// out of memory included) never stops the others.
#pragma once

#include "programs/velkit/options.h"
#include "programs/velkit/plan.h"
#include "programs/velkit/report.h"

namespace velkit {

Report run_job(const Options& options, const Job& job);

} // namespace velkit
