// Helpers shared by the tests: byte strings, the codec on vectors, the
// executable run in a scratch directory, and the sample corpus.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Set in builds with AddressSanitizer, whose reserved address space and
// shadow memory rule out tests that cap memory or need hundreds of MB fast.
#if defined(__SANITIZE_ADDRESS__)
#define VELPACK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELPACK_UNDER_ASAN 1
#endif
#endif

// "01 F0 2F FF" -> bytes; spaces are ignored.
Bytes hex(const std::string& text);
std::string to_hex(const Bytes& bytes);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes repeat(const Bytes& unit, size_t times);
// count bytes start, start + step, ... (mod 256)
Bytes ramp(size_t count, uint8_t start, uint8_t step);

struct DecodedBytes {
    Bytes bytes;
    unsigned warnings;
    size_t read_pos;
};
DecodedBytes decode(const Bytes& stream);
Bytes encode(const Bytes& input, bool exhaustive = false);

// gtest shows a case of a table by its `name`, streamed: any case type that
// has one (a few show more of themselves through a PrintTo of their own).
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.name)
{
    return os << c.name;
}
// A test file's cases live in its unnamed namespace, where gtest looks.
namespace {
using ::operator<<;
}

// Names each case of a parameterized suite by its `name`, with every
// character a test's name cannot hold made '_':
// INSTANTIATE_TEST_SUITE_P(Group, Suite, ValuesIn(CASES), CaseName()).
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!(('0' <= ch && ch <= '9') || ('a' <= ch && ch <= 'z') || ('A' <= ch && ch <= 'Z')))
                ch = '_';
        return name;
    }
};

// A generated input for a table of cases.
struct NamedInput {
    const char* name;
    Bytes data;
};

// A stream of near the format's largest expansion: one literal 'A', then
// `copies` copies of 275 bytes from distance 1, 3 stream bytes each.
Bytes expanding_stream(size_t copies);

// Deterministic pseudo-random bytes, each below `alphabet` (1..256).
Bytes random_bytes(size_t length, uint32_t seed, unsigned alphabet = 256);

struct RunResult {
    int status;        // exit status, or -1 when killed by a signal
    std::string out;   // standard output
    std::string err;   // standard error
};
// Runs the velpack executable with `args` in directory `cwd`.
RunResult run_velpack(const std::vector<std::string>& args, const std::string& cwd);
// Runs the velkit executable with `args` in directory `cwd`.
RunResult run_velkit(const std::vector<std::string>& args, const std::string& cwd);
// Runs `command` through /bin/sh in `cwd` (for ulimit and similar set-ups).
RunResult run_shell(const std::string& command, const std::string& cwd);
std::string velpack_path();

// A fresh empty directory, removed with its contents at destruction.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);

// The sample files next to the source tree; empty when they are absent.
std::string corpus_dir();
std::vector<std::string> corpus_files();

// The banner that starts every run of the executable.
extern const char* const BANNER;
