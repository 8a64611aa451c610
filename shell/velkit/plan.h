// From the command line to the list of jobs, before any file is written:
// directories walked, output names made, budgets looked up, and the jobs
// refused whose output would clobber a file, meet another job's output or
// name another job's input. Everything here is decided in input order, so
// the jobs do the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/velkit/options.h"

namespace velkit {

struct Job {
    std::string input;  // as given or walked; "-" is standard input
    Command action = Command::check; // pack, unpack or check (the command-less form decided)
    std::string output; // the path to write; "-" is standard output; "" for check
    bool has_budget = false;
    Number budget;
    std::string refusal; // the job is not run: the file's error
    std::string skip;    // the job is not run: the note on its line
    uint64_t size = 0;   // of the input, for the progress line (0: unknown)
};

// The jobs of a pack, unpack, check or command-less run. A budgets file that
// cannot be read or parsed is a usage error.
std::vector<Job> plan_jobs(const Options& options);

// The inputs named on the command line, with directories walked under -r;
// an input that cannot be walked stays as it is and fails in its job.
std::vector<std::string> expand_inputs(const Options& options);

bool ends_with(const std::string& text, const std::string& tail);

} // namespace velkit
