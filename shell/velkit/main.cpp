// velkit: the everyday commands for people who unpack, edit and repack many
// of the game's files at once. velpack keeps its fixed command line; this
// tool adds the optimal encoder, budgets, batches on several threads,
// streams inside larger files, listings and checks, and never replaces a
// file unless told to. Messages name the file they are about.
//
//   options.*  the command line and its help
//   plan.*     inputs, output names, budgets and refusals, before any work
//   jobs.*     the work on one file
//   runner.*   the jobs on threads, reported in input order, and the total
//   listing.*  `list`, as text or JSON
//   report.*   a file's report line, diagnostics and JSON object
//   input.*    reading inputs and writing outputs (files or the standard streams)
#include "shell/platform.h"
#include "shell/velkit/listing.h"
#include "shell/velkit/options.h"
#include "shell/velkit/plan.h"
#include "shell/velkit/runner.h"

int main(int argc, char** argv)
{
    platform::use_utf8_output();
    velkit::Options options = velkit::parse_arguments(platform::arguments(argc, argv));
    if (options.command == velkit::Command::list)
        return velkit::list_files(options);
    int status = velkit::run_jobs(options, velkit::plan_jobs(options));
    if (options.command == velkit::Command::automatic)
        platform::hold_console_window();
    return status;
}
