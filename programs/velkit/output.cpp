/*
 * Puts finished output bytes where they belong and decides beforehand whether they may go there.
 * Callers ask output_refusal before doing the work, since write_output itself checks neither for a
 * directory nor for an existing file. Both treat "-" as standard output.
 */
#include "programs/velkit/output.h"

#include <cerrno>
#include <cstdio>

#include "os/console.h"
#include "os/files.h"
#include "os/save.h"
#include "programs/velkit/paths.h"
#include "programs/velkit/report.h"

namespace velkit {

bool write_output(const std::string& path, const uint8_t* data, size_t size, std::string& error)
{
    if (path == "-") {
        FILE* out = os::binary_stdout();
        // The flush belongs to the test: fwrite may only fill the buffer, and a full disk or
        // closed pipe can show up when it is emptied.
        if (std::fwrite(data, 1, size, out) != size || std::fflush(out) != 0) {
            error = "cannot write to standard output (" + os::error_text(errno) + ")";
            std::clearerr(out); // this job's error says it, not the run's end
            return false;
        }
        return true;
    }
    std::string dir = parent_of(path);
    // Not checked here; the save below reports its own error.
    if (!dir.empty())
        os::make_directories(dir);
    os::FileError e = os::write_file_safely(path.c_str(), data, size);
    if (e.message != nullptr) {
        error = "cannot write '" + shown_name(path) + "' (" + e.message + ": " + os::error_text(e.error) + ")";
        return false;
    }
    return true;
}

std::string output_refusal(const std::string& path, bool force)
{
    if (path == "-")
        return "";
    if (os::kind_of(path) == os::PathKind::directory)
        return "its output " + quoted_name(path) + " is a directory; nothing written";
    if (!force && os::name_taken(path))
        return "its output " + quoted_name(path) + " already exists; nothing written (-f replaces it)";
    return "";
}

} // namespace velkit
