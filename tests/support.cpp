/*
 * Backs the tests with byte-vector builders, one-call wrappers around the codec, and helpers that
 * run programs and handle the files around them. Program runs all go through run_argv, which waits
 * for the child and returns its status with both captured streams. The process, scratch directory
 * and file helpers here are compiled outside Windows, while the builders, codec wrappers and
 * corpus lookup serve both platforms. The corpus lookup leans on exists, so a sample that is
 * listed but absent drops out quietly.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "codec/decoder.h"
#include "codec/greedy_encoder.h"

using namespace velpack;

// External linkage comes from the extern declaration in support.h; a const at namespace scope
// would otherwise be private to this file.
const char* const BANNER = "\nVELPACK\nData compressor for 'Legend of Mana' of PSX\n\n";

Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    // Spaces are gone by now, so they may even split a pair: "0 1" is one byte, while "01 2" has
    // three digits and throws.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd hex string");
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes)
{
    std::string out;
    // Room for exactly a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes repeat(const Bytes& unit, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes ramp(size_t count, uint8_t start, uint8_t step)
{
    Bytes out(count);
    // The cast wraps the sum: start 250 with step 3 gives 250, 253, 0, 3.
    for (size_t i = 0; i < count; ++i)
        out[i] = uint8_t(start + i * step);
    return out;
}

DecodedBytes decode(const Bytes& stream)
{
    DecodeResult r = decode_block(stream.data(), stream.size());
    // Only the first pos bytes of the output buffer count as output; they are copied into a vector
    // the caller owns.
    DecodedBytes d{Bytes(r.output.base, r.output.base + r.output.pos), r.warnings, r.read_pos};
    return d;
}

Bytes encode(const Bytes& input, bool exhaustive)
{
    OutputBuffer out =
        encode_greedy_one_thread(input.data(), input.size(), exhaustive ? SEARCH_EXHAUSTIVE : SEARCH_FAST);
    Bytes bytes(out.base, out.base + out.pos);
    return bytes;
}

// The stream takes 4 + 3 * copies bytes: 2 copies make 10 bytes that stand for 1 + 2 * 275 = 551.
Bytes expanding_stream(size_t copies)
{
    Bytes stream = hex("01 00 41");
    for (size_t i = 0; i < copies; ++i) {
        stream.push_back(0xFD);
        stream.push_back(0x00);
        stream.push_back(0xFF);
    }
    stream.push_back(0xFF);
    return stream;
}

Bytes random_bytes(size_t length, uint32_t seed, unsigned alphabet)
{
    Bytes out(length);
    // The ull constant widens the product to 64 bits, and the + 1 gives seed 0 a nonzero start.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator modulo 2^64 repeat after short periods, so the value is
        // taken from bit 33 up. An alphabet of 2 yields only 0 and 1; zero is not allowed, as it
        // is the divisor.
        b = uint8_t((state >> 33) % alphabet);
    }
    return out;
}

// Runs argv[0] with the arguments in `cwd`, standard output and error
// caught (support_win32.cpp on Windows).
RunResult run_argv(const std::vector<std::string>& argv, const std::string& cwd);

#ifndef _WIN32
// Reads from the descriptor's current offset to the end of the file, so the caller rewinds first.
static std::string drain(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(got));
    return text;
}

RunResult run_argv(const std::vector<std::string>& argv, const std::string& cwd)
{
    // Output goes through files so that neither stream can block the other.
    char out_name[] = "/tmp/velpack-test-out-XXXXXX";
    char err_name[] = "/tmp/velpack-test-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // An empty standard input gives a child that reads it end of file at once instead of
        // waiting on the terminal.
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        // The directory changes before execv, so a relative program path is resolved against cwd.
        // In the child, _exit skips the exit handlers and stdio buffers copied from the test
        // process, which would otherwise run or be written twice.
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null pointer, and it does not search PATH.
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's descriptors share their file offset with these, so it stands after the last byte
    // written; without the rewind nothing would be read.
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, drain(out_fd), drain(err_fd)};
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return result;
}

#endif

std::string velpack_path()
{
    return VELPACK_EXE;
}

RunResult run_velpack(const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> argv{velpack_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv, cwd);
}

RunResult run_velkit(const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> argv{VELKIT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv, cwd);
}

#ifndef _WIN32
RunResult run_shell(const std::string& command, const std::string& cwd)
{
    return run_argv({"/bin/sh", "-c", command}, cwd);
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/velpack-test-XXXXXX";
    if (mkdtemp(name) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = name;
}

ScratchDir::~ScratchDir()
{
    // Permissions are restored first, since rm cannot empty a directory it may not write or enter.
    // The status tested is that of rm, the last command; a failure is only reported, as a
    // destructor should not throw.
    std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    // A directory that cannot be opened gives the same empty list as one with no entries.
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order, so sorting keeps comparisons with expected lists stable.
    std::sort(names.begin(), names.end());
    return names;
}

#endif // the Windows side is in support_win32.cpp

std::string corpus_dir()
{
    return VELPACK_CORPUS_DIR;
}

std::vector<std::string> corpus_files()
{
    // The manifest names the sample files, one a line after its header.
    std::vector<std::string> files;
    std::ifstream manifest(corpus_dir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        // Without a tab, find returns npos and the whole line is the name.
        std::string name = line.substr(0, line.find('\t'));
        if (!name.empty() && exists(corpus_dir() + "/" + name))
            files.push_back(corpus_dir() + "/" + name);
    }
    return files;
}
