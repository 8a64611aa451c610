// The Windows side of os/console.h: the wide command line, the console's
// code page and the standard streams in binary.
#include "os/console.h"

#include <cstdlib>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "os/win32/utf16.h"

// The C runtime leaves patterns as typed in the narrow arguments too (the
// fallback below): a program with a fixed count of arguments never wants a
// pattern to become several of them.
extern "C" {
int _dowildcard = 0;
}

namespace os {

namespace {

// The command line split as the system splits it, patterns left as typed;
// taken again because argv holds it in the code page, which cannot hold
// every name.
bool typed_arguments(std::vector<std::string>& out)
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
        out.push_back(utf16::narrow(args[i]));
    LocalFree(args);
    return true;
}

UINT code_page_before = 0;

void restore_code_page()
{
    SetConsoleOutputCP(code_page_before);
}

} // namespace

std::vector<std::string> program_arguments(int argc, char** argv)
{
    std::vector<std::string> out;
    if (!typed_arguments(out))
        out.assign(argv, argv + argc);
    return out;
}

void prepare_console(LineEnds line_ends)
{
    if (line_ends == LineEnds::as_written)
        _setmode(_fileno(stdout), _O_BINARY);
    code_page_before = GetConsoleOutputCP();
    if (code_page_before != 0 && code_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_code_page);
}

FILE* binary_stdin()
{
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

FILE* binary_stdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

bool is_terminal(FILE* stream)
{
    DWORD mode = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

unsigned terminal_width(FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    return unsigned(info.srWindow.Right - info.srWindow.Left + 1);
}

namespace {

// Run from a console, the list holds the shell as well as velkit; a window
// opened for velkit alone holds only velkit, and closes with it.
bool console_of_this_run_alone()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

// Not redirected to a file or a pipe: the console, as a character device
// (a headless console, Wine's among them, has no console mode to ask).
bool on_the_console(FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

} // namespace

bool own_console_window()
{
    return console_of_this_run_alone() && on_the_console(stdin) && on_the_console(stdout);
}

void hold_console_window()
{
    if (!console_of_this_run_alone())
        return;
    std::fputs("\nPress any key to close this window.", stderr);
    std::fflush(stderr);
    (void)_getch();
}

} // namespace os
