// Runs the jobs on threads and prints each file's report in input order as
// soon as all before it are done, then the total: neither the files written
// nor the output depend on the number of threads. On a terminal a progress
// line on standard error names the file being worked on.
#pragma once

#include <vector>

#include "programs/velkit/options.h"
#include "programs/velkit/plan.h"

namespace velkit {

// The run's exit status: the worst of its files.
int run_jobs(const Options& options, const std::vector<Job>& jobs);

} // namespace velkit
