/*
 * Runs command-line disc tools through a shell, turns the listings they print into a map from path
 * to Listed, and compares that map with the entries velpack read from the same disc. A test names
 * the tools it needs to missing, passes run_tool's output to parse_listing, and hands the result
 * to expect_same_listing. Paths are put in lower case on both sides, so the comparison says
 * nothing about the case of names.
 */
#include "disc_tools.h"

#include <cctype>
#include <regex>
#include <sstream>
#include <vector>

#include "support.h"

using namespace velpack;

const Tool GENISOIMAGE{"genisoimage", "genisoimage"};
const Tool ISO_INFO{"iso-info", "libcdio-utils"};
const Tool ISO_READ{"iso-read", "libcdio-utils"};
const Tool CD_INFO{"cd-info", "libcdio-utils"};
const Tool BCHUNK{"bchunk", "bchunk"};

std::string missing(std::initializer_list<Tool> tools)
{
    std::string reason;
    for (const Tool& t : tools)
        if (run_shell(std::string("command -v ") + t.command, "/").status != 0)
            reason += std::string(reason.empty() ? "" : "; ") + t.command +
                      " is not installed (Debian package " + t.package + ")";
    return reason.empty() ? reason : reason + ": cross-check skipped";
}

std::string shell_word(const std::string& s)
{
    return "'" + s + "'";
}

// A non-zero exit is recorded as a failure but does not stop the caller: gtest's ASSERT macros
// need a function returning void, and this one returns the output.
std::string run_tool(const std::string& command, const std::string& cwd)
{
    RunResult r = run_shell(command, cwd);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    return r.out;
}

std::string lower(std::string s)
{
    // The cast matters for bytes above 127: tolower is undefined for a negative char.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::map<std::string, Listed> parse_listing(const std::string& text)
{
    static const std::regex directory(R"(^(/.*?)/?:$)");
    // Group 2, the file number, and group 5, the bracketed size, are optional and stay unmatched
    // where a line lacks them.
    static const std::regex record(R"(^\s+(\S+)\s+(?:\S+\s+\S+\s+\[fn\s+(\d+)\]\s+)?)"
                                   R"(\[LSN\s+(\d+)\]\s+(\d+)\s+(?:\(\s*(\d+)\)\s+)?)"
                                   R"(\S+\s+\d+\s+\d+\s+[\d:]+  (.*)$)");
    std::map<std::string, Listed> out;
    std::string folder;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, directory)) {
            // The root's "/:" is captured as "/" and emptied here, so its records become "/name"
            // and not "//name"; "/Sub/:" gives "/sub".
            folder = lower(m[1].str() == "/" ? "" : m[1].str());
        } else if (std::regex_match(line, m, record)) {
            std::string name = m[6];
            if (name == "." || name == "..")
                continue;
            Listed l;
            l.attributes = m[1];
            l.file_number = m[2].matched ? std::stoi(m[2]) : -1;
            l.lba = uint32_t(std::stoul(m[3]));
            l.size = std::stoull(m[5].matched ? m[5] : m[4]);
            out[folder + "/" + lower(name)] = l;
        }
    }
    return out;
}

namespace {

// The XA columns a lister shows for attributes: directory, CD-DA,
// interleaved, Form 2, Form 1.
std::string xa_columns(uint16_t attributes)
{
    std::string s = "-----";
    const char marks[] = "dai21";
    // The mask walks down from bit 15, so 0x8800 gives "d---1" and 0x2000 gives "--i--".
    for (int i = 0; i < 5; ++i)
        if (attributes & (0x8000 >> i))
            s[i] = marks[i];
    return s;
}

} // namespace

void expect_same_listing(const velpack::FileSystem& fs, const std::map<std::string, Listed>& listed,
                         const std::string& lister)
{
    std::map<std::string, const DiscEntry*> ours;
    for (const DiscEntry& e : fs.entries)
        ours[lower(e.path)] = &e;
    std::vector<std::string> our_paths, their_paths;
    for (auto& p : ours)
        our_paths.push_back(p.first);
    for (auto& p : listed)
        their_paths.push_back(p.first);
    EXPECT_EQ(our_paths, their_paths) << lister;
    for (auto& p : listed) {
        auto it = ours.find(p.first);
        // A path the library lacks has already failed the comparison of the two path lists.
        if (it == ours.end())
            continue;
        const DiscEntry& e = *it->second;
        const Listed& l = p.second;
        EXPECT_EQ(e.lba, l.lba) << lister << ": " << e.path;
        EXPECT_EQ(e.size, l.size) << lister << ": " << e.path;
        EXPECT_EQ(e.form == FileForm::directory, l.attributes[0] == 'd') << lister << ": " << e.path;
        EXPECT_EQ(e.has_xa, l.file_number >= 0) << lister << ": " << e.path;
        if (e.has_xa) {
            EXPECT_EQ(xa_columns(e.xa_attributes), l.attributes.substr(0, 5)) << lister << ": " << e.path;
            EXPECT_EQ(e.file_number, l.file_number) << lister << ": " << e.path;
        }
    }
}
