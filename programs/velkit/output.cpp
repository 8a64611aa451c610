#include "programs/velkit/output.h"

#include <cerrno>
#include <cstdio>

#include "os/files.h"
#include "os/platform.h"
#include "programs/velkit/paths.h"
#include "programs/velkit/report.h"

namespace velkit {

bool write_output(const std::string& path, const uint8_t* data, size_t size, std::string& error)
{
    if (path == "-") {
        FILE* out = platform::binary_stdout();
        if (std::fwrite(data, 1, size, out) != size || std::fflush(out) != 0) {
            error = "cannot write to standard output (" + platform::error_text(errno) + ")";
            return false;
        }
        return true;
    }
    std::string dir = parent_of(path);
    if (!dir.empty())
        platform::make_directories(dir);
    FileError e = write_file_safely(path.c_str(), data, size);
    if (e.message != nullptr) {
        error = "cannot write '" + shown_name(path) + "' (" + e.message + ": " + platform::error_text(e.error) + ")";
        return false;
    }
    return true;
}

} // namespace velkit
