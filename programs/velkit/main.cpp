// velkit: the everyday commands for people who unpack, edit and repack many
// of the game's files at once. velpack keeps its fixed command line; this
// tool adds the smallest-stream encoder, budgets, batches on several threads,
// streams inside larger files, listings and checks, and never replaces a
// file unless told to. Messages name the file they are about.
//
//   options.*   the command line and its help
//   plan.*      inputs, streams, output names, budgets and refusals, before any work
//   paths.*     path parts, names, and what tells two paths apart
//   budgets.*   the budgets file (--budgets)
//   job.*       the work on one file or stream
//   inserting.* `insert`: a file packed into the slot of a stream inside an image
//   runner.*    the jobs on threads, reported in input order, and the total
//   pool.*      the threads, shared between jobs and the blocks of large inputs
//   listing.*   `list`, as text or JSON
//   disc.*      `disc list`, `disc extract`, `disc check`; a file of a disc read for the others
//   disc_image.* a disc image named on the command line, opened for the disc library
//   scanning.*  `scan`: the streams inside archives and disc images
//   tim.*       `tim info`, `tim export`, `tim import`: TIM pictures and PNG
//   patch.*     `patch make`, `patch apply`, `patch info`, and disc replace's --patch
//   scan_file.* a saved scan read back (--from-scan)
//   report.*    a file's report line, diagnostics and JSON object
//   json.*      JSON values (nlohmann-json) written in velkit's layout
//   input.*     reading inputs (whole, or a stream inside a file)
//   output.*    writing outputs
//   limits.*    how much of a pipe or a device is read
//   finish.*    the end of a run: standard output flushed and closed, its failure the run's
#include <cstdio>
#include <new>

#include "os/heap.h"
#include "os/console.h"
#include "programs/velkit/disc.h"
#include "programs/velkit/finish.h"
#include "programs/velkit/listing.h"
#include "programs/velkit/options.h"
#include "programs/velkit/patch.h"
#include "programs/velkit/plan.h"
#include "programs/velkit/report.h"
#include "programs/velkit/runner.h"
#include "programs/velkit/scanning.h"
#include "programs/velkit/tim.h"

namespace {

int run(int argc, char** argv)
{
    os::keep_freed_memory();
    os::prepare_console(os::LineEnds::translated);
    std::vector<std::string> arguments = os::program_arguments(argc, argv);
    if (!arguments.empty())
        arguments.erase(arguments.begin()); // the program's name
    velkit::Options options = velkit::parse_arguments(arguments);
    if (options.command == velkit::Command::list)
        return velkit::with_stdout_closed(velkit::list_files(options));
    if (options.command == velkit::Command::scan)
        return velkit::with_stdout_closed(velkit::scan_images(options));
    switch (options.command) {
    case velkit::Command::disc_list: return velkit::with_stdout_closed(velkit::disc_list(options));
    case velkit::Command::disc_extract:
        return velkit::with_stdout_closed(velkit::disc_extract(options));
    case velkit::Command::disc_check: return velkit::with_stdout_closed(velkit::disc_check(options));
    case velkit::Command::disc_replace:
        return velkit::with_stdout_closed(velkit::disc_replace(options));
    case velkit::Command::disc_rollback:
        return velkit::with_stdout_closed(velkit::disc_rollback(options));
    case velkit::Command::disc_scan:
        return velkit::with_stdout_closed(velkit::scan_disc_images(options));
    case velkit::Command::tim_info: return velkit::with_stdout_closed(velkit::tim_info(options));
    case velkit::Command::tim_export: return velkit::with_stdout_closed(velkit::tim_export(options));
    case velkit::Command::tim_import: return velkit::with_stdout_closed(velkit::tim_import(options));
    case velkit::Command::patch_make: return velkit::with_stdout_closed(velkit::patch_make(options));
    case velkit::Command::patch_apply: return velkit::with_stdout_closed(velkit::patch_apply(options));
    case velkit::Command::patch_info: return velkit::with_stdout_closed(velkit::patch_info(options));
    default: break;
    }
    options.dropped = options.command == velkit::Command::automatic && os::own_console_window();
    int status = velkit::run_jobs(options, velkit::plan_jobs(options));
    if (options.command == velkit::Command::automatic)
        os::hold_console_window();
    return velkit::with_stdout_closed(status);
}

} // namespace

int main(int argc, char** argv)
{
    // A job that runs out of memory is that file's error; out of memory
    // anywhere else (planning a huge list of streams) ends the run, with
    // words rather than std::terminate's abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "velkit: out of memory; nothing more done\n");
        return velkit::STATUS_FAILED;
    }
}
