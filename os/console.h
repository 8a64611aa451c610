// The program's side of the console: its arguments, the standard streams
// and the terminal.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace os {

// The program's arguments, its name first, in UTF-8 (on Windows taken from
// the wide command line, whatever the code page). Patterns (*.bin) stay as
// typed, on Windows too, where the shell leaves them to the program: one
// that takes them as patterns matches them (matching_files, os/files.h).
std::vector<std::string> program_arguments(int argc, char** argv);

// How the program's own lines reach standard output on Windows: bytes
// unchanged, or with line ends translated as text. Elsewhere there is no
// difference.
enum class LineEnds { as_written, translated };

// A Windows console shows the UTF-8 the program prints (its code page is
// put back at exit), with standard output's line ends as asked. Call once,
// at start.
void prepare_console(LineEnds line_ends);

// Standard input and output, switched to binary.
FILE* binary_stdin();
FILE* binary_stdout();

// Flushes and closes standard output once the program has written all it
// writes there. False, with the errno that says why (0 where the system
// kept none), when that or any write to it before failed: a full disk, a
// closed descriptor. Nothing may be written to standard output after it.
bool close_stdout(int& error);

// Keeps the reason of the first failed write to standard output, for
// close_stdout to give: the C library keeps the failure but not its errno,
// which a later call may change. Call it right after writes that may fail.
void note_stdout_failure();

// Whether `stream` is a terminal, and its width in columns (0: unknown).
bool is_terminal(FILE* stream);
unsigned terminal_width(FILE* stream);

// Whether the console window was opened for this run alone, standard
// input and output both on it: files dropped on the program in Windows'
// Explorer. Never on POSIX systems, whose terminals outlive what they ran.
bool own_console_window();

// When the console window was opened for this run alone, waits for a key
// so that the user can read the report before it closes. Does nothing
// elsewhere.
void hold_console_window();

} // namespace os
