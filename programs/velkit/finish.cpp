/*
 * Closes standard output and lets a failure there replace the run's own status.
 */
#include "programs/velkit/finish.h"

#include <cstdio>
#include <string>

#include "os/console.h"
#include "os/files.h"
#include "programs/velkit/report.h"

namespace velkit {

int with_stdout_closed(int status)
{
    int error = 0;
    if (os::close_stdout(error))
        return status;
    // When error stays 0 there is no reason to name, so the parentheses are left out.
    std::string why = error != 0 ? " (" + os::error_text(error) + ")" : "";
    std::fprintf(stderr, "velkit: cannot write to standard output%s\n", why.c_str());
    return STATUS_FAILED;
}

} // namespace velkit
