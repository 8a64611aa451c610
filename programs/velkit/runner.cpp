#include "programs/velkit/runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "codec/velpack.h"
#include "os/console.h"
#include "programs/velkit/job.h"
#include "programs/velkit/pool.h"
#include "programs/velkit/progress_line.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

const char* doing(Command action)
{
    switch (action) {
    case Command::pack: return "packing";
    case Command::unpack: return "unpacking";
    case Command::insert: return "inserting";
    default: return "checking";
    }
}

// One line on standard error, redrawn in place: files done of all, bytes
// done of all, and the file being worked on. Callers hold the runner's lock.
class Progress {
public:
    Progress(bool shown, const std::vector<Job>& jobs) : line_(shown), jobs_(jobs)
    {
        for (const Job& job : jobs)
            total_ += job.size;
    }
    void started(size_t i) { running_.insert(i); draw(); }
    // Job i's encoder has done `done` of the `blocks` it has cut so far.
    void blocks_done(size_t i, size_t done, size_t blocks)
    {
        uint64_t part = blocks == 0 ? 0 : jobs_[i].size * done / blocks;
        uint64_t& shown = partial_[i];
        if (part <= shown)
            return; // a new round of blocks does not take back what was shown
        shown = part;
        draw();
    }
    void finished(size_t i)
    {
        running_.erase(i);
        partial_.erase(i);
        ++done_;
        bytes_done_ += jobs_[i].size;
        draw();
    }
    // Takes the line away (before a report line, and at the end).
    void clear() { line_.clear(); }
    void draw()
    {
        if (!line_.shown())
            return;
        if (running_.empty()) {
            line_.clear();
            return;
        }
        const Job& job = jobs_[*running_.begin()]; // the one the report waits for
        uint64_t bytes_done = bytes_done_;
        for (const auto& part : partial_)
            bytes_done += part.second;
        std::string counts = "[" + std::to_string(done_) + "/" + std::to_string(jobs_.size()) +
                             "] " + grouped(bytes_done) + "/" + grouped(total_) + " bytes, ";
        std::string name = std::string(doing(job.action)) + " " + quoted_name(job.input);
        size_t room = line_.width() - std::min(line_.width(), columns_of(counts));
        if (columns_of(name) > room) // the name matters more than the verb
            name = last_part(quoted_name(job.input), room);
        line_.draw(counts + name);
    }

private:
    ProgressLine line_;
    const std::vector<Job>& jobs_;
    std::set<size_t> running_;
    std::map<size_t, uint64_t> partial_; // bytes of the running jobs, from their blocks done
    size_t done_ = 0;
    uint64_t total_ = 0, bytes_done_ = 0;
};

// The runner one job's encoder gets: the run's pool, each block counted as
// it ends, so that the progress line moves within a large file.
class CountedRunner {
public:
    CountedRunner(velpack::TaskRunner pool, std::function<void(size_t, size_t)> counted)
        : pool_(pool), counted_(std::move(counted))
    {
    }

    velpack::TaskRunner runner() { return velpack::TaskRunner{run, this}; }

private:
    struct Batch {
        CountedRunner* self;
        void (*task)(void*, size_t);
        void* work;
    };

    static void run(void* host, size_t count, void (*task)(void*, size_t), void* work)
    {
        CountedRunner& self = *static_cast<CountedRunner*>(host);
        self.blocks_ += count;
        Batch batch{&self, task, work};
        self.pool_.run(self.pool_.host, count, counted_task, &batch);
    }

    static void counted_task(void* b, size_t i)
    {
        Batch& batch = *static_cast<Batch*>(b);
        batch.task(batch.work, i);
        CountedRunner& self = *batch.self;
        self.counted_(++self.done_, self.blocks_);
    }

    velpack::TaskRunner pool_;
    std::function<void(size_t, size_t)> counted_;
    std::atomic<size_t> blocks_{0}, done_{0};
};

// Where the report goes: standard error while standard output carries data.
FILE* report_stream(const Options& o)
{
    return o.to_stdout ? stderr : stdout;
}

// The options as the printing sees them: -c also where an input from
// standard input goes to standard output.
Options printing_options(const Options& o, const std::vector<Job>& jobs)
{
    Options p = o;
    for (const Job& job : jobs)
        p.to_stdout = p.to_stdout || job.output == "-";
    return p;
}

void print_report(const Options& o, const Report& r)
{
    FILE* out = report_stream(o);
    if (!o.quiet) {
        std::string text = o.json ? json_line(r) : r.line;
        if (!text.empty())
            std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
    }
    for (const std::string& line : r.diagnostics)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void print_total(const Options& o, const std::vector<Report>& reports, bool streams, int status)
{
    uint64_t in_total = 0, out_total = 0;
    size_t failed = 0, over = 0, skipped = 0, counted = 0;
    for (const Report& r : reports) {
        failed += r.status == STATUS_FAILED;
        over += r.status == STATUS_OVER_BUDGET;
        skipped += r.skipped;
        counted += r.counted;
        if (r.counted) {
            in_total += r.in_bytes;
            out_total += r.out_bytes;
        }
    }
    if (o.quiet)
        return;
    FILE* out = report_stream(o);
    if (o.json) {
        Json total;
        total["type"] = "total";
        total["files"] = uint64_t(reports.size());
        total["input_bytes"] = in_total;
        total["output_bytes"] = out_total;
        total["over_budget"] = uint64_t(over);
        total["errors"] = uint64_t(failed);
        total["skipped"] = uint64_t(skipped);
        total["status"] = uint64_t(status);
        std::fprintf(out, "%s\n", json_text(total).c_str());
        return;
    }
    // Streams inside files are counted as streams, the same file may hold many.
    const char* unit = streams ? (reports.size() == 1 ? " stream" : " streams")
                               : (reports.size() == 1 ? " file" : " files");
    std::string line = "total: " + std::to_string(reports.size()) + unit;
    // Bytes only when some file was counted: "0 -> 0 bytes (-)" says nothing.
    if (counted > 0)
        line += ", " + std::to_string(in_total) + " -> " + bytes(out_total) + " (" +
                percent(out_total, in_total) + ")";
    if (over > 0)
        line += ", " + std::to_string(over) + " over budget";
    if (failed > 0)
        line += ", " + std::to_string(failed) + " with errors";
    if (skipped > 0)
        line += ", " + std::to_string(skipped) + " skipped";
    std::fprintf(out, "%s\n", line.c_str());
}

// Whether a job runs an encoder, whose blocks threads may share.
bool encodes(const Options& o, const Job& job)
{
    return job.action == Command::pack || job.action == Command::insert ||
           (job.action == Command::check && o.best);
}

// The threads a job's encoder cuts its input for: as many as the encoder
// says it keeps busy, at most all of the run's. The blocks then run on
// whichever of the run's threads are free.
unsigned wanted_threads(const Options& o, const Job& job, unsigned threads)
{
    if (!encodes(o, job))
        return 1;
    velpack::Encoder encoder = o.best ? velpack::Encoder::smallest : velpack::Encoder::greedy;
    return velpack::threads_worth_using(encoder, size_t(std::min<uint64_t>(job.size, SIZE_MAX)),
                                        threads);
}

// The order the jobs start in: the largest first, so that the last to end
// is not a large file started late. Reports still come in input order.
std::vector<size_t> start_order(const std::vector<Job>& jobs)
{
    std::vector<size_t> order(jobs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return jobs[a].size > jobs[b].size; });
    return order;
}

} // namespace

int run_jobs(const Options& options, const std::vector<Job>& jobs)
{
    const Options o = printing_options(options, jobs);
    size_t count = jobs.size();
    std::vector<Report> reports(count);
    std::vector<bool> ready(count, false);
    bool show_progress = !o.quiet && os::is_terminal(stderr);
    Progress progress(show_progress, jobs);
    std::mutex lock;
    size_t printed = 0;
    unsigned threads_wanted = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    Pool pool(count);
    const std::vector<size_t> order = start_order(jobs);

    auto run_one = [&](size_t n) {
        size_t i = order[n];
        Job job = jobs[i];
        job.threads = wanted_threads(o, job, threads_wanted);
        CountedRunner counted(pool.runner(), [&](size_t done, size_t blocks) {
            std::lock_guard<std::mutex> guard(lock);
            progress.blocks_done(i, done, blocks);
        });
        if (show_progress)
            job.runner = counted.runner();
        else
            job.runner = pool.runner();
        {
            std::lock_guard<std::mutex> guard(lock);
            progress.started(i);
        }
        Report r = run_job(o, job);
        std::lock_guard<std::mutex> guard(lock);
        reports[i] = std::move(r);
        ready[i] = true;
        progress.clear();
        while (printed < count && ready[printed])
            print_report(o, reports[printed++]);
        progress.finished(i);
    };
    // A thread's exception would end the process: out of memory outside the
    // job's own work (its report line) is its file's error, said without
    // taking memory, and the run goes on.
    auto run_safely = [&](size_t n) {
        try {
            run_one(n);
        } catch (const std::bad_alloc&) {
            size_t i = order[n];
            std::lock_guard<std::mutex> guard(lock);
            const char* quote = jobs[i].input == "-" ? "" : "'";
            std::fprintf(stderr, "error: %s%s%s: cannot finish it (out of memory)\n", quote,
                         jobs[i].input == "-" ? "(standard input)" : jobs[i].input.c_str(), quote);
            reports[i].status = STATUS_FAILED;
            ready[i] = true;
            try {
                progress.clear();
                while (printed < count && ready[printed])
                    print_report(o, reports[printed++]);
                progress.finished(i);
            } catch (const std::bad_alloc&) {
            }
        }
    };
    auto worker = [&] { pool.serve(run_safely); };
    // As many threads as the jobs and their blocks can keep busy.
    uint64_t useful = 0;
    for (const Job& job : jobs)
        useful += wanted_threads(o, job, threads_wanted);
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t < std::min<uint64_t>(threads_wanted, useful); ++t)
            threads.emplace_back(worker);
    } catch (const std::exception&) {
        // No memory for another thread: those started do all the work.
    }
    worker();
    for (std::thread& t : threads)
        t.join();
    progress.clear();

    int status = STATUS_OK;
    for (const Report& r : reports)
        status = worse(status, r.status);
    bool streams = false;
    for (const Job& job : jobs)
        streams = streams || job.embedded;
    print_total(o, reports, streams, status);
    return status;
}

} // namespace velkit
