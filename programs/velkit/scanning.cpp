#include "programs/velkit/scanning.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "codec/velpack.h"
#include "os/console.h"
#include "picture/velpack_picture.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/progress_line.h"
#include "programs/velkit/disc_image.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

std::string hex_offset(uint64_t offset)
{
    return show(Number{offset, true});
}

std::string count_of(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

using velpack::Verdict;

// A stream as the report shows it.
struct Shown {
    velpack::FoundStream stream;
    size_t other_start = 0; // where it may start instead (0: nowhere)
    bool tim = false;       // its content is a TIM picture
};

// What one image's scan found, after --greedy-only: every stream kept goes
// to the JSON, the listed ones (likely, or all with --all) to the text.
struct Found {
    std::vector<Shown> kept;
    size_t candidates = 0, left_out = 0;
    size_t count[3] = {0, 0, 0}; // by verdict
    size_t uncertain = 0;

    size_t listed(const Options& o) const
    {
        return o.all ? kept.size() : count[int(Verdict::likely)];
    }
};

bool is_listed(const Options& o, const Shown& s)
{
    return o.all || s.stream.verdict == Verdict::likely;
}

// Whether a stream's content is a TIM picture, which users look for.
bool holds_tim(const Bytes& image, const velpack::FoundStream& s)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::Decoded content = velpack::decode(image.data() + s.offset, s.stream_size, embedded);
    return content && velpack::read_tim(content.data(), content.bytes.size()).status.ok();
}

// Another place the greedy stream `s` may start: a greedy stream whose
// marker lies among the literal codes `s` begins with, and that ends at the
// same end code. Either `s` is other bytes that ran into a real stream there
// (its literals taking the real marker and first codes as data), or that
// one is a tail of the real `s`; the codes cannot tell, and the scan reports
// the longer. 0 when there is none.
size_t other_start(const Bytes& image, const velpack::FoundStream& s, size_t min_size)
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    size_t end = s.offset + s.stream_size, literals_end = s.offset + 1;
    velpack::CodeWalk walk(image.data() + s.offset, s.stream_size, embedded);
    for (velpack::Code c; walk.next(c) && c.kind == velpack::Kind::literal;)
        literals_end = s.offset + c.offset + c.stream_size;
    for (size_t at = s.offset + 1; at < literals_end; ++at) {
        if (image[at] != velpack::MARKER)
            continue;
        // Most tails of a real stream differ from the greedy encoder's
        // stream within their first codes, so the check ends early.
        velpack::GreedyCheck g = velpack::check_greedy(image.data() + at, end - at, embedded);
        if (g && g.warnings == 0 && g.greedy && g.plain_size >= min_size &&
            at + g.stream_size == end)
            return at;
    }
    return 0;
}

Shown judged(const Bytes& image, const velpack::FoundStream& s, size_t min_size)
{
    Shown shown;
    shown.stream = s;
    shown.tim = holds_tim(image, s);
    if (s.greedy)
        shown.other_start = other_start(image, s, min_size);
    return shown;
}

std::string verdict_words(const Shown& s)
{
    std::string words = velpack::verdict_name(s.stream.verdict);
    if (s.stream.verdict == Verdict::weak)
        words += " (small)";
    if (s.stream.smallest)
        words += ", the smallest encoder's";
    if (s.other_start != 0)
        words += ", or from " + hex_offset(s.other_start) + " on";
    if (s.tim)
        words += ", a TIM picture";
    return words;
}

void print_table(const Options& o, const Found& f)
{
    if (f.listed(o) == 0)
        return;
    std::printf("%-12s %12s %13s  %-6s  %s\n", "offset", "stream bytes", "decoded bytes", "greedy",
                "verdict");
    for (const Shown& s : f.kept)
        if (is_listed(o, s))
            std::printf("%-12s %12zu %13zu  %-6s  %s\n", hex_offset(s.stream.offset).c_str(),
                        s.stream.stream_size, s.stream.plain_size, s.stream.greedy ? "yes" : "no",
                        verdict_words(s).c_str());
}

std::string summary_line(const Options& o, const std::string& shown, const Found& f)
{
    std::string line = "scanned " + shown + ": " +
                       count_of(f.candidates, "candidate", "candidates") + " (align " +
                       show(o.align) + ", min size " + show(o.min_size) + "), ";
    if (f.kept.empty() && f.left_out == 0)
        return line + "no streams";
    line += count_of(f.kept.size(), "stream", "streams") + ": " +
            std::to_string(f.count[int(Verdict::likely)]) + " likely, " +
            std::to_string(f.count[int(Verdict::weak)]) + " weak, ";
    if (o.greedy_only)
        line += std::to_string(f.left_out) + " unlikely left out";
    else
        line += std::to_string(f.count[int(Verdict::unlikely)]) + " unlikely";
    if (f.uncertain > 0)
        line += "; " + std::to_string(f.uncertain) + " with an uncertain start";
    return line;
}

// The line that says which streams the table leaves out, and how to see
// them; "" when it lists them all.
std::string unlisted_line(const Options& o, const Found& f)
{
    if (f.listed(o) == f.kept.size())
        return "";
    std::string line = "not listed: " + std::to_string(f.count[int(Verdict::weak)]) + " weak";
    if (!o.greedy_only)
        line += ", " + std::to_string(f.count[int(Verdict::unlikely)]) + " unlikely";
    return line + " (--all lists them)";
}

Json streams_json(const Found& f)
{
    Json list = Json::array();
    for (const Shown& s : f.kept) {
        Json& j = list.emplace_back();
        j["offset"] = uint64_t(s.stream.offset);
        j["stream_bytes"] = uint64_t(s.stream.stream_size);
        j["output_bytes"] = uint64_t(s.stream.plain_size);
        j["greedy"] = s.stream.greedy;
        j["verdict"] = velpack::verdict_name(s.stream.verdict);
        if (s.other_start != 0)
            j["other_start"] = uint64_t(s.other_start);
        j["smallest"] = s.stream.smallest;
        if (s.tim)
            j["content"] = "tim";
    }
    return list;
}

// The progress line of one image's scan: the bytes judged and the likely
// streams found so far. The library calls it one call at a time.
class ScanProgress {
public:
    ScanProgress(const std::string& name, size_t total)
        : line_(os::is_terminal(stderr)), name_(name), total_(total)
    {
    }
    ~ScanProgress() { line_.clear(); }

    void hook(velpack::ScanOptions& options)
    {
        if (!line_.shown())
            return;
        options.progress = [](void* self, size_t done, size_t found) {
            static_cast<ScanProgress*>(self)->draw(done, found);
        };
        options.progress_context = this;
    }

private:
    void draw(size_t done, size_t found)
    {
        std::string counts = grouped(done) + "/" + grouped(total_) + " bytes, " +
                             std::to_string(found) + " likely, ";
        size_t room = line_.width() - std::min(line_.width(), columns_of(counts + "scanning "));
        line_.draw(counts + "scanning " + last_part(name_, room));
    }

    ProgressLine line_;
    std::string name_;
    size_t total_;
};

unsigned scan_threads(const Options& o)
{
    return o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
}

// The image's name, and the path of the file inside it that a disc scan
// reads ("" for a whole image).
std::string scanned_name(const std::string& image, const std::string& path)
{
    return quoted_name(image) + (path.empty() ? "" : " " + shown_name(path));
}

// Scans the bytes of one image, or of the file `path` of a disc image: its
// table and line (or JSON object) are printed here; the report carries the
// counts for the total and any error.
Report scan_data(const Options& o, const Bytes& data, const std::string& image,
                 const std::string& path, Found& f)
{
    Report r;
    r.file = image;
    if (!path.empty())
        add_name(r.json, "path", path);
    velpack::ScanOptions options;
    options.align = size_t(std::min<uint64_t>(o.align.value, SIZE_MAX));
    options.min_size = size_t(std::min<uint64_t>(o.min_size.value, SIZE_MAX));
    options.threads = scan_threads(o);
    velpack::ScanResult result;
    {
        ScanProgress progress(scanned_name(image, path), data.size());
        if (o.jobs != 1 || path.empty()) // a disc's small files run side by side, on one thread each
            progress.hook(options);
        result = velpack::scan(data.data(), data.size(), options);
    }
    if (!result)
        return mark_failed(r, std::string("cannot scan it (") + velpack::error_message(result.error) + ")");
    f.candidates = result.candidates;
    for (const velpack::FoundStream& s : result.streams) {
        if (o.greedy_only && s.verdict == Verdict::unlikely) {
            ++f.left_out;
            continue;
        }
        f.kept.push_back(judged(data, s, options.min_size));
        f.count[int(s.verdict)] += 1;
        f.uncertain += f.kept.back().other_start != 0;
        r.in_bytes += s.stream_size;
        r.out_bytes += s.plain_size;
    }
    r.counted = true;
    r.state = "scanned";
    if (o.json) {
        r.json["align"] = o.align.value;
        r.json["min_size"] = o.min_size.value;
        r.json["candidates"] = uint64_t(f.candidates);
        r.json["streams"] = streams_json(f);
        r.json["likely"] = uint64_t(f.count[int(Verdict::likely)]);
        r.json["weak"] = uint64_t(f.count[int(Verdict::weak)]);
        r.json["unlikely"] = uint64_t(f.count[int(Verdict::unlikely)]);
        if (o.greedy_only)
            r.json["left_out"] = uint64_t(f.left_out);
        r.json["input_bytes"] = r.in_bytes;
        r.json["output_bytes"] = r.out_bytes;
        return r;
    }
    return r;
}

// The table and line of a scan that went well, with a heading line where
// several are shown.
void print_found(const Options& o, const std::string& image, const std::string& path,
                 bool heading, const Found& f)
{
    if (heading)
        std::printf("%s:\n", scanned_name(image, path).c_str());
    print_table(o, f);
    std::printf("%s\n", summary_line(o, scanned_name(image, path), f).c_str());
    std::string unlisted = unlisted_line(o, f);
    if (!unlisted.empty())
        std::printf("%s\n", unlisted.c_str());
}

// Scans one image file.
Report scan_one(const Options& o, const std::string& image, Found& f)
{
    Bytes data;
    bool too_long = false;
    std::string error;
    Report r;
    r.file = image;
    if (!read_whole(image, IMAGE_READ_LIMIT, data, too_long, error))
        return mark_failed(r, error);
    if (too_long)
        return mark_failed(r, past_read_limit(IMAGE_READ_LIMIT, "an image"));
    return scan_data(o, data, image, "", f);
}

void print_total(const Options& o, size_t images, size_t streams, size_t likely,
                 uint64_t in_total, uint64_t out_total, size_t failed, int status)
{
    if (o.json) {
        Json total;
        total["type"] = "total";
        total["files"] = uint64_t(images);
        total["streams"] = uint64_t(streams);
        total["likely"] = uint64_t(likely);
        total["input_bytes"] = in_total;
        total["output_bytes"] = out_total;
        total["errors"] = uint64_t(failed);
        total["status"] = uint64_t(status);
        std::printf("%s\n", json_text(total).c_str());
        return;
    }
    std::string line = "total: " + count_of(images, "file", "files") + ", " +
                       count_of(streams, "stream", "streams") + " (" + std::to_string(likely) +
                       " likely), " + std::to_string(in_total) + " -> " + bytes(out_total);
    if (failed > 0)
        line += ", " + std::to_string(failed) + " with errors";
    std::printf("%s\n", line.c_str());
}


// What a run's total counts, image by image or file by file.
struct Tally {
    int status = STATUS_OK;
    size_t reports = 0, shown = 0, streams = 0, likely = 0, failed = 0;
    uint64_t in_total = 0, out_total = 0;

    void add(const Options& o, const Report& r, const Found& f)
    {
        if (o.json)
            std::printf("%s\n", json_line(r).c_str());
        std::fflush(stdout);
        for (const std::string& line : r.diagnostics)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        ++reports;
        status = worse(status, r.status);
        failed += r.status == STATUS_FAILED;
        streams += f.kept.size();
        likely += f.count[int(Verdict::likely)];
        in_total += r.in_bytes;
        out_total += r.out_bytes;
    }

    void print(const Options& o) const
    {
        print_total(o, reports, streams, likely, in_total, out_total, failed, status);
    }
};

// One file's scan, kept until its turn to be reported.
struct FileScan {
    Report report;
    Found found;
};

// Files up to this size are scanned side by side, one a thread.
constexpr uint32_t SCANNED_SIDE_BY_SIDE = 16 << 20;

// Tasks 0..count-1 run on `threads` threads in order of their index, the
// caller waiting for each in turn; a task that declines (returns false) is
// left to the caller.
class ScanQueue {
public:
    template <typename Task>
    ScanQueue(size_t count, unsigned threads, Task task) : done_(count, 0)
    {
        for (unsigned t = 0; t < threads && t < count; ++t) {
            try {
                workers_.emplace_back([this, task] {
                    for (size_t i; (i = next_++) < done_.size();) {
                        bool ran = task(i);
                        std::lock_guard<std::mutex> hold(lock_);
                        done_[i] = ran ? 1 : 2;
                        changed_.notify_all();
                    }
                });
            } catch (...) {
                break; // fewer threads only make it slower
            }
        }
        if (workers_.empty())
            next_ = count; // no thread at all: the caller runs every task
    }

    ~ScanQueue()
    {
        next_ = done_.size();
        for (std::thread& t : workers_)
            t.join();
    }

    // Waits for task i; false when it was declined or never started.
    bool wait_for(size_t i)
    {
        if (workers_.empty())
            return false;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return done_[i] != 0; });
        return done_[i] == 1;
    }

private:
    std::vector<char> done_; // 0 running or waiting, 1 done, 2 declined
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
};

// The streams inside each Form 1 file of one disc image; files without
// any are left out of the text, not of the JSON.
void scan_disc(const Options& o, const std::string& image, Tally& tally)
{
    Report failed;
    failed.file = image;
    OpenImage opened = open_image(image);
    velpack::FileSystem fs;
    std::string error = opened.error;
    if (error.empty())
        read_files(*opened.disc, fs, error);
    if (!error.empty()) {
        mark_failed(failed, error);
        tally.add(o, failed, Found());
        return;
    }
    for (const std::string& w : fs.warnings)
        std::fprintf(stderr, "warning: %s: %s\n", quoted_name(image).c_str(), w.c_str());
    std::vector<const velpack::DiscEntry*> files;
    for (const velpack::DiscEntry& e : fs.entries)
        if (e.form == velpack::FileForm::form1 && e.size != 0)
            files.push_back(&e);
    std::vector<FileScan> scans(files.size());
    auto scan_file = [&](size_t i, const Options& with) {
        const velpack::DiscEntry& e = *files[i];
        FileScan& one = scans[i];
        try {
            velpack::FileBytes file = velpack::read_entry(*opened.disc, e, IMAGE_READ_LIMIT);
            if (file.error != velpack::DiscError::none) {
                one.report.file = image;
                add_name(one.report.json, "path", e.path);
                mark_failed(one.report, shown_name(e.path) + ": cannot read it (" +
                                            velpack::disc_error_message(file.error) + ")");
            } else {
                one.report = scan_data(with, file.bytes, image, e.path, one.found);
            }
        } catch (const std::bad_alloc&) {
            one.report = Report();
            one.report.file = image;
            add_name(one.report.json, "path", e.path);
            mark_failed(one.report, shown_name(e.path) + ": cannot scan it (out of memory)");
        }
    };
    // Most files of a disc are small, and one file's scan shares out little:
    // small files are scanned side by side on one thread each, a large one
    // alone on all of them, and all are reported in the disc's order.
    Options one_thread = o;
    one_thread.jobs = 1;
    ScanQueue queue(files.size(), scan_threads(o), [&](size_t i) {
        if (files[i]->size > SCANNED_SIDE_BY_SIDE)
            return false;
        scan_file(i, one_thread);
        return true;
    });
    for (size_t i = 0; i < files.size(); ++i) {
        if (!queue.wait_for(i))
            scan_file(i, o);
        const FileScan& one = scans[i];
        if (!o.json && one.report.status != STATUS_FAILED && one.found.listed(o) > 0) {
            if (tally.shown++ > 0)
                std::printf("\n");
            print_found(o, image, files[i]->path, true, one.found);
        }
        tally.add(o, one.report, one.found);
        scans[i] = FileScan(); // its table is shown: the memory goes
    }
}

} // namespace

int scan_disc_images(const Options& o)
{
    Tally tally;
    for (const std::string& image : o.files) {
        try {
            scan_disc(o, image, tally);
        } catch (const std::bad_alloc&) {
            Report r;
            r.file = image;
            mark_failed(r, "cannot scan it (out of memory)");
            tally.add(o, r, Found());
        }
    }
    tally.print(o);
    return tally.status;
}

int scan_images(const Options& o)
{
    Tally tally;
    for (size_t i = 0; i < o.files.size(); ++i) {
        if (!o.json && i > 0)
            std::printf("\n");
        Found f;
        Report r;
        try {
            r = scan_one(o, o.files[i], f);
            if (!o.json && r.status != STATUS_FAILED)
                print_found(o, o.files[i], "", o.files.size() > 1, f);
        } catch (const std::bad_alloc&) {
            r = Report();
            r.file = o.files[i];
            mark_failed(r, "cannot scan it (out of memory)");
        }
        tally.add(o, r, f);
    }
    tally.print(o);
    return tally.status;
}

} // namespace velkit
