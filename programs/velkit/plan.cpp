#include "programs/velkit/plan.h"

#include <cstdio>
#include <map>

#include "codec/velpack.h"
#include "os/files.h"
#include "programs/velkit/budgets.h"
#include "programs/velkit/disc.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/output.h"
#include "programs/velkit/paths.h"
#include "programs/velkit/report.h"
#include "programs/velkit/scan_file.h"

namespace velkit {

namespace {

// An input's path below --out-dir; false, with the reason, where it would
// not stay below it.
bool mirrored(const std::string& input, std::string& relative, std::string& why)
{
    if (os::is_absolute(input)) {
        why = "an absolute path cannot be kept below --out-dir; run from a directory above it "
              "and name it relative to there";
        return false;
    }
    relative.clear();
    for (const std::string& part : parts_of(input)) {
        if (part == "..") {
            why = "a path with '..' would leave --out-dir; run from a directory above it";
            return false;
        }
        relative = join(relative, part);
    }
    if (relative.empty()) {
        why = "names no file";
        return false;
    }
    return true;
}

// A name by the command's rule: pack appends the suffix; unpack removes it,
// or appends .bin to a name without it (a name that is only the suffix,
// ".cmp", keeps it).
std::string renamed(Command action, const std::string& path, const std::string& suffix)
{
    if (suffix.empty())
        return path;
    if (action == Command::pack)
        return path + suffix;
    if (base_name(path).size() > suffix.size() && ends_with(path, suffix))
        return path.substr(0, path.size() - suffix.size());
    return path + ".bin";
}

// Whether a walk takes the file: pack the plain ones, unpack and check the
// compressed ones, the command-less form all.
bool walk_takes(const Options& o, const std::string& name)
{
    if (o.command == Command::automatic || o.suffix.empty())
        return true;
    bool suffixed = name.size() > o.suffix.size() && ends_with(name, o.suffix);
    return o.command == Command::pack ? !suffixed : suffixed;
}

void walk(const Options& o, const std::string& dir, std::vector<std::string>& out)
{
    std::vector<std::string> names;
    if (!os::list_directory(dir, names)) {
        out.push_back(dir); // its job says why
        return;
    }
    for (const std::string& name : names) {
        std::string path = join(dir, name);
        os::PathKind kind = os::kind_of(path);
        if (kind == os::PathKind::directory) {
            if (!os::is_link(path)) // a link to a directory could lead round in a circle
                walk(o, path, out);
        } else if (kind != os::PathKind::missing && walk_takes(o, name)) {
            out.push_back(path);
        }
    }
}

// Whether the input is a whole, undamaged stream: the command-less form
// unpacks those and packs the rest. No more is read than the longest stream
// of content the encoders take: a longer input is packed, which says it is
// too large.
Command decide_by_content(const std::string& input)
{
    Bytes data;
    bool too_long = false;
    std::string error;
    if (!read_input(input, STREAM_READ_LIMIT, data, too_long, error) || too_long)
        return Command::pack; // packing says why it cannot be read
    velpack::CodeWalk walk(data.data(), data.size());
    if (walk.error() != velpack::Error::none)
        return Command::pack;
    for (velpack::Code code; walk.next(code);) {
    }
    return walk.warnings() == 0 ? Command::unpack : Command::pack;
}

void assign_budgets(const Options& o, std::vector<Job>& jobs)
{
    std::map<PathKey, Number> listed;
    if (!o.budgets.empty())
        for (const Budget& b : read_budgets(o))
            listed[key_of(b.path)] = b.size;
    for (Job& job : jobs) {
        if (job.action != Command::pack)
            continue;
        auto it = listed.find(key_of(job.input));
        if (it != listed.end()) {
            job.has_budget = true;
            job.budget = it->second;
        } else if (o.has_max_size) {
            job.has_budget = true;
            job.budget = o.max_size;
        }
    }
}

// A path on a disc as a relative one: no leading separators, no ";1".
std::string disc_relative(const std::string& path)
{
    size_t start = path.find_first_not_of("/\\");
    std::string relative = start == std::string::npos ? "" : path.substr(start);
    size_t version = relative.rfind(';');
    if (version != std::string::npos && relative.find_first_of("/\\", version) == std::string::npos)
        relative.erase(version);
    return relative;
}

// The output of one input, or its refusal.
void name_output(const Options& o, Job& job)
{
    if (o.to_stdout || (job.input == "-" && o.out.empty())) {
        job.output = "-";
        return;
    }
    if (!o.out.empty()) {
        job.output = o.out;
        return;
    }
    std::string relative = job.input, why;
    if (!job.disc_file.empty()) {
        // A file of a disc goes where an extract puts it: at its path on
        // the disc, below --out-dir.
        if (!stays_below(job.disc_file)) {
            job.refusal = "its file " + shown_name(job.disc_file) + " is a path that leaves the output folder";
            return;
        }
        relative = disc_relative(job.disc_file);
        if (!o.out_dir.empty())
            relative = join(o.out_dir, relative);
    } else if (!o.out_dir.empty()) {
        if (!mirrored(job.input, relative, why)) {
            job.refusal = why;
            return;
        }
        relative = join(o.out_dir, relative);
    }
    // A stream inside a file is named after its offset, whatever the suffix.
    job.output = job.embedded ? relative + "@" + show(Number{job.offset.value, true}) + ".bin"
                              : renamed(job.action, relative, o.suffix);
    // Explorer opens a file by its extension: a dropped mapld01.cmp gives
    // mapld01.bin, not mapld01.
    if (o.dropped && base_name(job.output).find('.') == std::string::npos)
        job.output += ".bin";
}

// "mapld01 (2).bin" for "mapld01.bin": the first such name no file and no
// other output of the run has, for a drop that cannot type -f.
std::string free_name(const std::string& path, const std::map<PathKey, size_t>& outputs)
{
    auto taken = [&](const std::string& name) {
        return os::name_taken(name) || outputs.count(key_of(name)) != 0;
    };
    if (!taken(path))
        return path;
    size_t dot = base_name(path).rfind('.');
    size_t stem_end = dot == std::string::npos || dot == 0 ? path.size()
                                                           : path.size() - base_name(path).size() + dot;
    for (unsigned n = 2;; ++n) {
        std::string name = path.substr(0, stem_end) + " (" + std::to_string(n) + ")" + path.substr(stem_end);
        if (!taken(name))
            return name;
    }
}

Job make_job(const Options& o, const Target& target)
{
    Job job;
    const std::string& input = target.file;
    job.input = input;
    job.action = o.command;
    job.embedded = target.embedded;
    job.offset = target.offset;
    job.disc_file = target.disc_file;
    job.refusal = target.refusal;
    if (!job.refusal.empty())
        return job;
    if (input != "-" && os::kind_of(input) == os::PathKind::directory) {
        job.refusal = o.recursive ? "cannot read the directory" : "is a directory (-r walks it)";
        return job;
    }
    if (o.command == Command::automatic)
        job.action = decide_by_content(input);
    if (job.action == Command::pack && !o.force && !o.suffix.empty() && ends_with(input, o.suffix))
        job.skip = "it already ends in '" + o.suffix + "' (-f packs it anyway)";
    if (job.action != Command::check)
        name_output(o, job);
    job.size = target.size;
    return job;
}

uint64_t size_of(const std::string& input)
{
    uint64_t size = 0;
    if (input != "-" && os::measure_file(input.c_str(), size).message == nullptr && size != UINT64_MAX)
        return size;
    return 0;
}

Target whole(const std::string& file)
{
    Target t;
    t.file = file;
    t.size = size_of(file);
    return t;
}

Target embedded(const std::string& file, uint64_t offset, bool hex, uint64_t size)
{
    Target t;
    t.file = file;
    t.embedded = true;
    t.offset = Number{offset, hex};
    t.size = size;
    return t;
}

// A name from a file (a scan) that the system would cut at its NUL, and so
// take for another.
bool names_no_file(const std::string& name)
{
    return name.find('\0') != std::string::npos;
}

// The streams a scan file names: of the inputs given, in their order, or of
// every image in it.
std::vector<Target> scanned_targets(const Options& o)
{
    std::vector<ScannedStream> found;
    std::string error, scan = shown_name(o.from_scan);
    if (!read_scan(o.from_scan, found, error))
        usage_error(o.command, "the scan file '" + scan + "': " + error);
    for (const ScannedStream& s : found)
        if (s.image == "-")
            usage_error(o.command, "the scan file '" + scan +
                                       "' is of standard input; scan the image as a file");
    std::vector<Target> targets;
    if (o.files.empty()) {
        for (const ScannedStream& s : found) {
            targets.push_back(embedded(s.image, s.offset, true, s.stream_bytes));
            targets.back().disc_file = s.path;
            if (names_no_file(s.image))
                targets.back().refusal = "no file name holds a NUL byte; nothing read or written";
        }
        return targets;
    }
    for (const std::string& file : o.files) {
        PathKey key = key_of(file);
        size_t before = targets.size();
        for (const ScannedStream& s : found) {
            if (names_no_file(s.image))
                continue;
            PathKey image = key_of(s.image); // the same file under any name
            if (key == image) {
                targets.push_back(embedded(file, s.offset, true, s.stream_bytes));
                targets.back().disc_file = s.path;
            }
        }
        if (targets.size() == before) {
            Target none = whole(file);
            none.refusal = "the scan file '" + scan + "' names no stream in it";
            targets.push_back(none);
        }
    }
    return targets;
}

std::string another_input(const Job& other, const std::string& output)
{
    std::string same = other.input == output ? "" : "the same file as " + quoted_name(other.input) + ", ";
    return same + "another input of this run; nothing written (run them one at a time)";
}

// Refuses the jobs whose output would meet another job's input or output,
// or replace a file without -f.
void refuse_clashes(const Options& o, std::vector<Job>& jobs)
{
    std::map<PathKey, size_t> inputs, outputs;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].refusal.empty() && jobs[i].skip.empty() && jobs[i].input != "-")
            inputs.emplace(key_of(jobs[i].input), i);
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        if (!job.refusal.empty() || !job.skip.empty() || job.output.empty() || job.output == "-")
            continue;
        if (o.dropped && !o.force)
            job.output = free_name(job.output, outputs);
        PathKey key = key_of(job.output);
        auto input = inputs.find(key);
        auto output = outputs.find(key);
        if (input != inputs.end() && input->second != i)
            job.refusal = "its output " + quoted_name(job.output) + " is " +
                          another_input(jobs[input->second], job.output);
        else if (output != outputs.end())
            job.refusal = "its output " + quoted_name(job.output) + " is also that of " +
                          quoted_name(jobs[output->second].input) + "; nothing written";
        else
            job.refusal = output_refusal(job.output, o.force);
        outputs.emplace(key, i);
    }
}

} // namespace

std::vector<std::string> expand_inputs(const Options& o)
{
    std::vector<std::string> inputs;
    for (const std::string& f : o.files) {
        if (o.recursive && f != "-" && os::kind_of(f) == os::PathKind::directory)
            walk(o, f, inputs);
        else
            inputs.push_back(f);
    }
    return inputs;
}

std::vector<Target> plan_targets(const Options& o)
{
    if (!o.from_scan.empty())
        return scanned_targets(o);
    std::vector<Target> targets;
    for (const std::string& input : expand_inputs(o)) {
        if (o.offsets.empty())
            targets.push_back(whole(input));
        for (const Number& offset : o.offsets)
            targets.push_back(embedded(input, offset.value, offset.hex, 0));
    }
    // The file's path as the disc records it, so that outputs are named
    // alike however it was typed; a name not found fails in its job.
    std::string disc_file = o.disc_file.empty() ? "" : disc_path_of(o.files[0], o.disc_file);
    for (Target& t : targets)
        t.disc_file = disc_file;
    return targets;
}

std::vector<Job> plan_jobs(const Options& o)
{
    std::vector<Job> jobs;
    if (o.command == Command::insert) {
        // The image is the target by intent: nothing to name or to refuse.
        Job job;
        job.input = o.files[0];
        job.action = Command::insert;
        job.embedded = true;
        job.offset = o.offsets[0];
        if (!o.disc_file.empty())
            job.disc_file = disc_path_of(o.files[0], o.disc_file);
        return {job};
    }
    for (const Target& target : plan_targets(o))
        jobs.push_back(make_job(o, target));
    assign_budgets(o, jobs);
    refuse_clashes(o, jobs);
    return jobs;
}

} // namespace velkit
