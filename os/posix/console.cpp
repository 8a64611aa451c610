// The POSIX side of os/console.h: the shell has expanded the arguments and
// terminals take the bytes as they come.
#include "os/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace os {

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_console(LineEnds)
{
}

FILE* binary_stdin()
{
    return stdin; // no text mode on POSIX
}

FILE* binary_stdout()
{
    return stdout;
}

bool is_terminal(FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

unsigned terminal_width(FILE* stream)
{
    struct winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool own_console_window()
{
    return false;
}

void hold_console_window()
{
    // A terminal on these systems outlives the program it ran.
}

} // namespace os
