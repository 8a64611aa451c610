// From the command line to the list of jobs, before any file is written:
// directories walked, output names made, budgets looked up, and the jobs
// refused whose output would clobber a file, meet another job's output or
// name another job's input. Everything here is decided in input order, so
// the jobs do the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/velpack.h"
#include "programs/velkit/options.h"

namespace velkit {

struct Job {
    std::string input;  // as given or walked; "-" is standard input
    Command action = Command::check; // pack, unpack, check or insert (the command-less form decided)
    bool embedded = false; // the stream at `offset` inside the input, not the whole input
    Number offset;
    std::string disc_file; // the input is a disc image, and this the file in it worked on
    std::string output; // the path to write; "-" is standard output; "" for check
    bool has_budget = false;
    Number budget;
    std::string refusal; // the job is not run: the file's error
    std::string skip;    // the job is not run: the note on its line
    uint64_t size = 0;   // of the input, for the progress line (0: unknown)
    unsigned threads = 1; // its encoder cuts its input for (the runner's choice)
    velpack::TaskRunner runner; // where the encoder's blocks run: the run's threads
};

// The encoders' options for a job.
inline velpack::EncodeOptions encoding(const Job& job)
{
    velpack::EncodeOptions e;
    e.threads = job.threads;
    e.runner = job.runner;
    return e;
}

// One stream to work on: a whole file, or the stream at an offset inside one.
struct Target {
    std::string file;
    std::string disc_file; // the file inside the disc image `file`, or ""
    bool embedded = false;
    Number offset;
    uint64_t size = 0;   // of the file or the stream, as far as known (0: unknown)
    std::string refusal; // not worked on: the file's error
};

// The streams of an unpack, list or check run: each input as it stands, or
// at each --offset, or the streams --from-scan names for the inputs given
// (for every image it names when none is). A scan file that cannot be read
// is a usage error.
std::vector<Target> plan_targets(const Options& options);

// The jobs of a pack, unpack, check, insert or command-less run. A budgets file that
// cannot be read or parsed is a usage error.
std::vector<Job> plan_jobs(const Options& options);

// The inputs named on the command line, with directories walked under -r;
// an input that cannot be walked stays as it is and fails in its job.
std::vector<std::string> expand_inputs(const Options& options);

} // namespace velkit
