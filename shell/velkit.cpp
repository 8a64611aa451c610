// velkit: the everyday commands for people who unpack, edit and repack many
// of the game's files at once. velpack keeps its fixed command line; this
// tool adds the optimal encoder, budgets, batches on several threads,
// streams inside larger files, listings and checks. Messages name the file
// they are about.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "codec/velpack.h"
#include "shell/files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using velpack::MARKER;
using velpack::MAX_PLAIN_SIZE;

const char* const VERSION = "velkit 1.0.0";

// Exit statuses; a run ends with the worst one seen.
enum Status { STATUS_OK = 0, STATUS_FAILED = 1, STATUS_OVER_BUDGET = 2 };

// Ranks the statuses by severity, not by number: a failure (1) outranks an over-budget file (2),
// so taking the larger value would give the wrong exit status.
int worse(int a, int b)
{
    if (a == STATUS_FAILED || b == STATUS_FAILED)
        return STATUS_FAILED;
    return a == STATUS_OVER_BUDGET || b == STATUS_OVER_BUDGET ? STATUS_OVER_BUDGET : STATUS_OK;
}

const char* const USAGE =
    "Usage: velkit COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Commands:\n"
    "  pack     compress files (exactly as velpack -e, or the smallest stream with --best)\n"
    "  unpack   decompress files, also streams inside larger files\n"
    "  list     show the codes of a compressed file\n"
    "  check    verify compressed files and whether repacking reproduces them\n"
    "  help     show the options of a command\n"
    "\n"
    "velkit --version shows the version. Run 'velkit help COMMAND' for a command's options.\n";

const char* const HELP_PACK =
    "Usage: velkit pack [--best] [--max-size N] [--jobs N] [-o OUT | --out-dir DIR] FILE...\n"
    "\n"
    "Compresses each FILE into FILE.cmp. Every stream is decoded again and compared with\n"
    "its input before it is written; an existing output is replaced only once the new one\n"
    "is completely written.\n"
    "\n"
    "  --best         the smallest stream the format allows (slower); without it the\n"
    "                 stream is byte for byte what velpack -e writes\n"
    "  --max-size N   write no stream larger than N bytes (decimal or 0x hex); such a\n"
    "                 file is reported with how far it is over, and the exit status is 2\n"
    "  --jobs N       files compressed at once (default: all cores)\n"
    "  -o OUT         the output file (one FILE only)\n"
    "  --out-dir DIR  put the outputs in DIR (made if missing)\n";

const char* const HELP_UNPACK =
    "Usage: velkit unpack [--offset N] [--jobs N] [-o OUT | --out-dir DIR] FILE...\n"
    "\n"
    "Decompresses each FILE into FILE without its .cmp ending, or FILE.bin. A damaged\n"
    "stream gives the same warnings as velpack -d; what was decoded is still written.\n"
    "\n"
    "  --offset N     the stream starts N bytes into FILE (an archive or disc image) and\n"
    "                 ends at its end code; the report says how many bytes it occupied\n"
    "  --jobs N       files decompressed at once (default: all cores)\n"
    "  -o OUT         the output file (one FILE only)\n"
    "  --out-dir DIR  put the outputs in DIR (made if missing)\n";

const char* const HELP_LIST =
    "Usage: velkit list FILE\n"
    "\n"
    "Prints the compressed FILE one code a line (stream offset, code byte, name, operands,\n"
    "output offset and length), then how many stream and output bytes each kind of code\n"
    "accounts for.\n";

const char* const HELP_CHECK =
    "Usage: velkit check [--jobs N] FILE...\n"
    "\n"
    "Decodes each compressed FILE and reports whether it is valid (or which warning it\n"
    "gives), its decoded size, whether it is exactly what the greedy encoder (velpack -e,\n"
    "velkit pack) makes of its decoded content, and how many bytes --best would save.\n";

// Filled by parse and only read afterwards, which lets the worker threads share it without a lock.
// The has_ flags tell a value of 0 that was given from one that was not; an empty out or out_dir
// means the option was not used.
struct Options {
    std::string command;
    bool best = false;
    bool has_max_size = false;
    uint64_t max_size = 0;
    bool has_offset = false;
    uint64_t offset = 0;
    unsigned jobs = 0; // 0: one per core
    std::string out;
    std::string out_dir;
    std::vector<std::string> files;
};

// What one file's job found: its report lines, printed in input order.
struct Report {
    // The defaults describe a file that went well but adds nothing to the totals; a job sets
    // counted once its sizes are known.
    int status = STATUS_OK;
    std::string lines;
    uint64_t in_bytes = 0;
    uint64_t out_bytes = 0;
    bool counted = false; // takes part in the total
};

// Puts a comma wherever the number of digits still to come is a multiple of three. For 1234567
// that is before index 1 (6 left) and index 4 (3 left), giving 1,234,567; the i > 0 test prevents
// a leading comma in 123456.
std::string thousands(uint64_t v)
{
    std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// The attribute lets the compiler check the arguments against the pattern, as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    // Text beyond 1023 characters is cut off, so this suits short fragments; report lines with
    // paths in them are joined as strings instead.
    char buffer[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Call this only for a failure: on success the message is null, and a std::string cannot be built
// from a null pointer.
std::string reason(const FileError& e)
{
    return std::string(e.message) + ": " + std::strerror(e.error);
}

// An empty input has no ratio, so it shows "-" instead of dividing by zero; 450 of 1000 gives
// 45.0%.
std::string percent(uint64_t part, uint64_t whole)
{
    return whole == 0 ? "-" : format("%.1f%%", 100.0 * double(part) / double(whole));
}

// Accepts decimal, or hex after 0x. A leading zero does not mean octal: "010" is 10, while "0x10"
// is 16. The whole text must be used up, so "12k" is refused, and so is "0x" with no digits after
// it.
bool parse_number(const char* text, uint64_t& value)
{
    // strtoull would accept a minus sign and wrap the value round to a huge unsigned number, so a
    // leading one is refused here.
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // value has to be reset first.
    errno = 0;
    value = std::strtoull(text, &end, (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "velkit: %s\nRun 'velkit --help' for the commands.\n", message.c_str());
    std::exit(STATUS_FAILED);
}

// Also serves as the list of valid commands: parse treats a null result as an unknown command. A
// new command needs an entry here before parse will accept it.
const char* help_of(const std::string& command)
{
    if (command == "pack")
        return HELP_PACK;
    if (command == "unpack")
        return HELP_UNPACK;
    if (command == "list")
        return HELP_LIST;
    if (command == "check")
        return HELP_CHECK;
    return nullptr;
}

// Handles help, version and usage errors itself by ending the process. Whatever it returns
// therefore has a known command and at least one file, exactly one file for list or -o, and not
// both -o and --out-dir; the code below relies on this without checking again.
Options parse(int argc, char** argv)
{
    Options o;
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        std::exit(STATUS_FAILED);
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(USAGE, stdout);
        std::exit(STATUS_OK);
    }
    if (first == "--version") {
        std::printf("%s\n", VERSION);
        std::exit(STATUS_OK);
    }
    if (first == "help") {
        // A bare "help" shows the general usage; with a name after it, a null text means that the
        // name is no command.
        const char* text = argc > 2 ? help_of(argv[2]) : USAGE;
        if (text == nullptr)
            usage_error(format("no such command: %s", argv[2]));
        std::fputs(text, stdout);
        std::exit(STATUS_OK);
    }
    if (help_of(first) == nullptr)
        usage_error(format("no such command: %s", first.c_str()));
    o.command = first;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's own ++i then
        // skips past it and the value is not read as a file name.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc)
                usage_error(format("%s needs a value", name));
            return argv[++i];
        };
        // Refuses an option that the chosen command would otherwise silently ignore, such as
        // --best with unpack.
        auto allowed = [&](bool ok) {
            if (!ok)
                usage_error(format("%s is not an option of %s", a.c_str(), o.command.c_str()));
        };
        if (a == "--help" || a == "-h") {
            std::fputs(help_of(o.command), stdout);
            std::exit(STATUS_OK);
        } else if (a == "--best") {
            allowed(o.command == "pack");
            o.best = true;
        } else if (a == "--max-size") {
            allowed(o.command == "pack");
            const char* v = value("--max-size");
            if (!parse_number(v, o.max_size))
                usage_error(format("--max-size takes a number of bytes, not '%s'", v));
            o.has_max_size = true;
        } else if (a == "--offset") {
            allowed(o.command == "unpack");
            const char* v = value("--offset");
            if (!parse_number(v, o.offset))
                usage_error(format("--offset takes a number of bytes, not '%s'", v));
            o.has_offset = true;
        } else if (a == "--jobs") {
            // list handles one file on the main thread and has no use for a thread count.
            allowed(o.command != "list");
            const char* v = value("--jobs");
            uint64_t jobs = 0;
            // 0 is refused because Options uses it for "one per core". The upper limit also makes
            // the narrowing to unsigned below lossless.
            if (!parse_number(v, jobs) || jobs == 0 || jobs > 1024)
                usage_error(format("--jobs takes a number from 1 to 1024, not '%s'", v));
            o.jobs = unsigned(jobs);
        } else if (a == "-o") {
            allowed(o.command == "pack" || o.command == "unpack");
            o.out = value("-o");
        } else if (a == "--out-dir") {
            allowed(o.command == "pack" || o.command == "unpack");
            o.out_dir = value("--out-dir");
        } else if (a == "--") {
            // Everything after "--" is a file name, which is how a file whose name starts with a
            // dash can be given.
            o.files.insert(o.files.end(), argv + i + 1, argv + argc);
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error(format("unknown option %s", a.c_str()));
        } else {
            // A lone "-" also ends up here and is taken as an ordinary path, not as standard
            // input.
            o.files.push_back(a);
        }
    }
    if (o.files.empty())
        usage_error(o.command + " needs at least one FILE");
    if (o.command == "list" && o.files.size() != 1)
        usage_error("list takes one FILE");
    if (!o.out.empty() && !o.out_dir.empty())
        usage_error("-o and --out-dir do not go together");
    // With several files, every job would write to the same output.
    if (!o.out.empty() && o.files.size() != 1)
        usage_error("-o names the output of a single FILE; use --out-dir for several");
    return o;
}

// Drops the directories: "maps/a.bin" becomes "a.bin", and a path without a slash comes back
// whole.
std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string& s, const std::string& tail)
{
    // The length test must come first, because the unsigned subtraction would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The output path of `file`, by the command's naming rule.
std::string output_for(const Options& o, const std::string& file)
{
    // Parse has made sure that -o comes with a single file, so this name cannot be handed out
    // twice.
    if (!o.out.empty())
        return o.out;
    std::string name;
    // Packing "map.bin" gives "map.bin.cmp". Unpacking that removes the four characters of ".cmp"
    // and gives "map.bin" again, while unpacking "map.dat" gives "map.dat.bin".
    if (o.command == "pack")
        name = file + ".cmp";
    else
        name = ends_with(file, ".cmp") ? file.substr(0, file.size() - 4) : file + ".bin";
    // Under --out-dir the input's own directories are dropped, so "x/a" and "y/a" get the same
    // output; run_all looks for such clashes before any job starts.
    return o.out_dir.empty() ? name : o.out_dir + "/" + base_name(name);
}

std::string warning_lines(unsigned warnings)
{
    std::string lines;
    for (const char* text : velpack::warning_texts(warnings))
        lines += std::string("  WARNING: ") + text + "\n";
    return lines;
}

// Builds a fresh report with counted left false, so a file that ends this way adds no bytes to the
// totals.
Report failure(const std::string& line)
{
    Report r;
    r.status = STATUS_FAILED;
    r.lines = "error: " + line + "\n";
    return r;
}

// Reads an input to pack, within the format's size limit.
bool read_input(const std::string& file, Bytes& data, Report& report)
{
    FileError e = read_whole_file(file.c_str(), data);
    if (e.message != nullptr) {
        // The caller's report is touched only on failure, so on false the caller can return it as
        // it is.
        report = failure(quoted(file) + ": cannot read it (" + reason(e) + ")");
        return false;
    }
    return true;
}

// Writes an output, making the directories on its way as velpack does; on
// failure the file's report becomes the error.
bool write_output(const std::string& out, const uint8_t* data, size_t size, Report& report)
{
    // make_parent_dirs rewrites backslashes to slashes in place, so it works on a copy. The same
    // copy must then be opened, or the file could land outside the directories just made; messages
    // keep the name as the user gave it.
    std::string path = out;
    make_parent_dirs(&path[0]);
    FileError e = write_file_safely(path.c_str(), data, size);
    if (e.message != nullptr) {
        report = failure(quoted(out) + ": cannot write it (" + reason(e) + ")");
        return false;
    }
    return true;
}

// Runs on a worker thread and touches only its own data; the result goes back in the Report. The
// order is read, encode, verify, check the budget, write, and each step that fails returns before
// anything reaches the output path.
Report pack_one(const Options& o, const std::string& file, const std::string& out)
{
    Report report;
    Bytes plain;
    if (!read_input(file, plain, report))
        return report;
    if (plain.size() > MAX_PLAIN_SIZE)
        return failure(quoted(file) + ": too big to pack (" + thousands(plain.size()) +
                       " bytes; the format holds at most " + thousands(MAX_PLAIN_SIZE) + ")");
    velpack::Result stream = o.best ? velpack::encode_smallest(plain.data(), plain.size())
                                    : velpack::encode(plain.data(), plain.size());
    if (!stream)
        return failure(quoted(file) + ": cannot pack it (" + stream.message() + ")");
    // Decoding the new stream at once is what allows the output to replace an existing file: a
    // stream that does not give back the input is not written.
    velpack::Decoded back = velpack::decode(stream.data(), stream.size());
    if (!back)
        return failure(quoted(file) + ": cannot check its stream (" + back.message() + ")");
    // The sizes must be compared before the contents, since std::equal here reads plain.size()
    // bytes from the decoded block whatever its length.
    if (back.warnings != 0 || back.size() != plain.size() ||
        !std::equal(plain.begin(), plain.end(), back.data()))
        return failure(quoted(file) +
                       ": internal error, the stream does not decode to the input; nothing written");
    report.in_bytes = plain.size();
    report.out_bytes = stream.size();
    // Set before the budget test, so an over-budget file still counts in the total with the size
    // its stream would have had. If the write fails later, the whole report is replaced and the
    // file drops out again.
    report.counted = true;
    // A stream of exactly max_size bytes fits. With a limit of 1000, a stream of 1500 bytes is
    // reported as 500 over; the subtraction cannot wrap because it happens only in this branch.
    if (o.has_max_size && stream.size() > o.max_size) {
        report.status = STATUS_OVER_BUDGET;
        report.lines = "over budget: " + quoted(file) + ": " + thousands(stream.size()) +
                       " bytes, " + thousands(stream.size() - o.max_size) + " over " +
                       thousands(o.max_size) + "; nothing written";
        // Encodes a second time only to tell the user whether --best would help; that stream is
        // not written either. With --best already on, the answer is known.
        if (!o.best) {
            velpack::Result best = velpack::encode_smallest(plain.data(), plain.size());
            size_t smallest = best.size();
            if (!best)
                report.lines += std::string("; --best cannot tell (") + best.message() + ")";
            else
                report.lines += smallest <= o.max_size
                                    ? "; --best fits (" + thousands(smallest) + " bytes)"
                                    : "; --best does not fit either (" + thousands(smallest) + " bytes)";
        }
        report.lines += "\n";
        return report;
    }
    if (!write_output(out, stream.data(), stream.size(), report))
        return report;
    report.lines = "packed " + quoted(file) + " -> " + quoted(out) + ": " +
                   thousands(plain.size()) + " -> " + thousands(stream.size()) + " bytes (" +
                   percent(stream.size(), plain.size()) + ")\n";
    return report;
}

// Like pack_one, works on its own data and returns a Report. Decoding warnings do not stop the
// write, but a decoder error does.
Report unpack_one(const Options& o, const std::string& file, const std::string& out)
{
    Report report;
    Bytes data;
    if (!read_input(file, data, report))
        return report;
    size_t start = 0;
    if (o.has_offset) {
        // An offset equal to the file size is refused too, so data[start] below exists; an empty
        // file fails here for every offset. Passing this test also means the offset fits in
        // size_t.
        if (o.offset >= data.size())
            return failure(quoted(file) + ": offset " + thousands(o.offset) +
                           " lies past its end (" + thousands(data.size()) + " bytes)");
        start = size_t(o.offset);
    } else if (data.size() <= 1) {
        return failure(quoted(file) + ": too small to be compressed");
    }
    if (data[start] != MARKER)
        return failure(quoted(file) + (o.has_offset ? ": no compressed stream at offset " +
                                                          thousands(o.offset)
                                                    : ": not compressed") +
                       format(" (first byte 0x%02X, not 0x01)", data[start]));
    velpack::DecodeOptions options;
    options.embedded = o.has_offset; // a stream inside a file has bytes after it
    velpack::Decoded d = velpack::decode(data.data() + start, data.size() - start, options);
    if (!d)
        return failure(quoted(file) + ": cannot unpack it (" + d.message() + ")");
    // Kept apart from the report, which write_output replaces if it fails.
    unsigned warnings = d.warnings;
    if (!write_output(out, d.data(), d.size(), report))
        return report;
    // Counts the bytes of the stream itself, not of the file, so a small stream inside a large
    // image does not distort the ratio in the total.
    report.in_bytes = d.stream_size;
    report.out_bytes = d.size();
    report.counted = true;
    report.lines = "unpacked " + quoted(file) + " -> " + quoted(out) + ": " +
                   thousands(d.stream_size) + " -> " + thousands(d.size()) + " bytes";
    if (o.has_offset)
        report.lines += "; the stream at offset " + thousands(o.offset) + " occupies " +
                        thousands(d.stream_size) + " bytes";
    report.lines += "\n" + warning_lines(warnings);
    if (warnings != 0)
        report.status = STATUS_FAILED; // damaged, though what it holds is written
    return report;
}

// Writes no file. It decodes the stream, compares it with the greedy encoder's result, then
// encodes the content again to measure what --best would save.
Report check_one(const std::string& file)
{
    Report report;
    Bytes data;
    if (!read_input(file, data, report))
        return report;
    if (data.size() <= 1 || data[0] != MARKER)
        return failure(quoted(file) + ": not a compressed file");
    velpack::GreedyCheck greedy = velpack::check_greedy(data.data(), data.size());
    // Content too large to encode again is not a failure: the file is still reported, and the
    // saving text keeps its initial value below.
    if (!greedy && greedy.error != velpack::Error::input_too_large)
        return failure(quoted(file) + ": cannot check it (" +
                       velpack::error_message(greedy.error) + ")");
    std::string saving = "--best cannot repack content this large";
    if (greedy) {
        velpack::Decoded d = velpack::decode(data.data(), data.size());
        // A decoding error is wrapped in an empty Result, so the single test below covers both the
        // decoder and the encoder.
        velpack::Result best = d ? velpack::encode_smallest(d.data(), d.size())
                                 : velpack::Result{d.error, velpack::Buffer()};
        if (!best)
            return failure(quoted(file) + ": cannot check it (" + best.message() + ")");
        // Sizes are unsigned, so the difference is formed only when the new stream is smaller:
        // 5000 bytes against 4200 saves 800, while an equal or larger one saves nothing.
        saving = best.size() < data.size() ? "--best saves " + thousands(data.size() - best.size()) + " bytes"
                                           : std::string("--best saves nothing");
    }
    report.in_bytes = data.size();
    report.out_bytes = greedy.plain_size;
    report.counted = true;
    std::string state = greedy.warnings == 0 ? "valid" : "damaged";
    report.lines = "check " + quoted(file) + ": " + state + ", " + thousands(greedy.plain_size) +
                   " bytes decoded, " +
                   (greedy.greedy ? "exactly what the greedy encoder makes of them"
                                  : "not what the greedy encoder makes of them") +
                   ", " + saving + "\n" + warning_lines(greedy.warnings);
    // A damaged file fails the run; a valid one that differs from the greedy encoder's stream does
    // not.
    if (greedy.warnings != 0)
        report.status = STATUS_FAILED;
    return report;
}

// Runs the jobs on `jobs` threads. Reports are printed in input order as
// soon as all before them are done, so neither the order nor the output
// bytes depend on the number of threads.
int run_all(const Options& o)
{
    size_t count = o.files.size();
    std::vector<std::string> outputs(count);
    std::vector<Report> reports(count);
    std::vector<bool> ready(count, false), refused(count, false);
    std::map<std::string, size_t> first_user;
    for (size_t i = 0; i < count; ++i) {
        // check has no outputs, so none can clash.
        if (o.command == "check")
            continue;
        outputs[i] = output_for(o, o.files[i]);
        // Remembers which file first claimed each output name. That file keeps it and later ones
        // are refused before any thread starts; otherwise two jobs could write the same path, and
        // the last to finish would win. Names are compared as text.
        auto [it, fresh] = first_user.emplace(outputs[i], i);
        if (!fresh) {
            reports[i] = failure(quoted(o.files[i]) + ": its output " + quoted(outputs[i]) +
                                 " is also that of " + quoted(o.files[it->second]));
            refused[i] = true;
        }
    }
    if (!o.out_dir.empty()) {
        // make_parent_dirs creates only prefixes that end before a slash, so without the added one
        // the last directory would be left out.
        std::string dir = o.out_dir + "/";
        make_parent_dirs(&dir[0]);
    }

    // hardware_concurrency may return 0 when the number of cores is unknown; at least one job is
    // needed.
    unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    // Progress goes to standard error and only to a terminal, so redirected reports stay free of
    // it.
    bool progress = count > 1 && isatty(STDERR_FILENO);
    std::mutex lock;
    size_t printed = 0, done = 0;
    std::atomic<size_t> next{0};
    // The lock covers the reports, the ready flags, both counters and the printing. If file 2
    // finishes before file 1, its report is stored and the loop prints nothing; when file 1
    // arrives, both come out together.
    auto finish = [&](size_t i, Report r) {
        std::lock_guard<std::mutex> guard(lock);
        reports[i] = std::move(r);
        ready[i] = true;
        ++done;
        // Returns to the start of the line and erases the old progress text, so report lines do
        // not run into it.
        if (progress)
            std::fputs("\r\033[K", stderr);
        while (printed < count && ready[printed])
            std::fputs(reports[printed++].lines.c_str(), stdout);
        std::fflush(stdout);
        // Nothing is drawn after the last file, which leaves the line clear for the total.
        if (progress && done < count)
            std::fprintf(stderr, "[%zu/%zu] %s", done, count, base_name(o.files[i]).c_str());
    };
    auto worker = [&] {
        // The atomic increment gives each index to exactly one worker, so a slow file holds up
        // only the thread working on it. A worker stops at the first index past the end.
        for (size_t i; (i = next++) < count;) {
            // A refused file still goes through finish with its prepared report; if it were
            // skipped, its ready flag would stay false and hold back every later report.
            if (refused[i])
                finish(i, reports[i]);
            else if (o.command == "pack")
                finish(i, pack_one(o, o.files[i], outputs[i]));
            else if (o.command == "unpack")
                finish(i, unpack_one(o, o.files[i], outputs[i]));
            else
                finish(i, check_one(o.files[i]));
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works as well, so one thread fewer is started, and no more than there are
    // files: 8 jobs for 3 files start 2 threads.
    for (unsigned t = 1; t < std::min<size_t>(jobs, count); ++t)
        threads.emplace_back(worker);
    worker();
    // The workers use this function's locals by reference, so all of them must end before it
    // returns. After the joins, the reports can be read without the lock.
    for (std::thread& t : threads)
        t.join();

    int status = STATUS_OK;
    uint64_t in_total = 0, out_total = 0;
    size_t failed = 0, over = 0;
    for (const Report& r : reports) {
        status = worse(status, r.status);
        failed += r.status == STATUS_FAILED;
        over += r.status == STATUS_OVER_BUDGET;
        if (r.counted) {
            in_total += r.in_bytes;
            out_total += r.out_bytes;
        }
    }
    std::printf("total: %zu file%s, %s -> %s bytes (%s)", count, count == 1 ? "" : "s",
                thousands(in_total).c_str(), thousands(out_total).c_str(),
                percent(out_total, in_total).c_str());
    if (over > 0)
        std::printf(", %zu over budget", over);
    if (failed > 0)
        std::printf(", %zu with errors", failed);
    std::printf("\n");
    return status;
}

// Prints straight to standard output as it walks the codes, since no other job is running, and
// returns the exit status.
int list(const std::string& file)
{
    Bytes data;
    FileError e = read_whole_file(file.c_str(), data);
    if (e.message != nullptr) {
        std::printf("error: %s: cannot read it (%s)\n", quoted(file).c_str(), reason(e).c_str());
        return STATUS_FAILED;
    }
    if (data.size() <= 1 || data[0] != MARKER) {
        std::printf("error: %s: not a compressed file\n", quoted(file).c_str());
        return STATUS_FAILED;
    }
    struct Kind {
        uint64_t codes = 0, stream = 0, output = 0;
    };
    // Being a map, it prints the summary in alphabetical order of the kind names, not in order of
    // appearance.
    std::map<std::string, Kind> kinds;
    std::printf("%8s  %4s  %-16s %-24s %10s %6s\n", "stream", "code", "name", "operands", "output",
                "length");
    velpack::CodeWalk walk(data.data(), data.size());
    for (velpack::Code code; walk.next(code);) {
        const char* name = velpack::kind_name(code.kind);
        // A code cut off by the end of the file gets a line of its own but no share in the
        // per-kind sums, as its operands are incomplete.
        if (code.cut) {
            std::printf("%8zu  %02X    %-16s cut off by the end of the file\n", code.offset,
                        code.code, name);
            continue;
        }
        std::printf("%8zu  %02X    %-16s %-24s %10zu %6zu\n", code.offset, code.code, name,
                    velpack::describe_operands(code).c_str(), code.output_offset,
                    code.output_size);
        Kind& k = kinds[name];
        k.codes += 1;
        k.stream += code.stream_size;
        k.output += code.output_size;
    }
    std::printf("\n%-16s %8s %12s %12s\n", "kind", "codes", "stream bytes", "output bytes");
    for (const auto& [name, k] : kinds)
        std::printf("%-16s %8" PRIu64 " %12s %12s\n", name.c_str(), k.codes,
                    thousands(k.stream).c_str(), thousands(k.output).c_str());
    // These totals come from the walk itself, not from adding up the rows above.
    std::printf("%-16s %8s %12s %12s\n", "all", "", thousands(walk.stream_size()).c_str(),
                thousands(walk.output_size()).c_str());
    // The warnings are read only after the loop has walked the whole stream; any warning makes the
    // exit status a failure, although the listing was printed.
    std::fputs(warning_lines(walk.warnings()).c_str(), stdout);
    return walk.warnings() != 0 ? STATUS_FAILED : STATUS_OK;
}

} // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    // list takes one file and prints a table, so it bypasses the threads, the output names and the
    // total line of run_all.
    if (o.command == "list")
        return list(o.files[0]);
    return run_all(o);
}
