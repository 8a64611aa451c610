// velpack: compresses and decompresses the data files of 'Legend of Mana'.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "programs/velpack/commands.h"
#include "os/console.h"
#include "os/heap.h"

namespace {

void show_banner()
{
    std::printf("\nVELPACK\nData compressor for 'Legend of Mana' of PSX\n\n");
}

[[noreturn]] void show_usage()
{
    std::printf("Usage: VELPACK command file1 file2\n"
                "\n"
                "command:\n"
                "  -d ... decode 'file1' into 'file2'\n"
                "  -e ... encode 'file1' into 'file2'\n");
    std::exit(1);
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The whole word against a command, ignoring only the case of letters.
bool is_command(const std::string& word, const char* command)
{
    size_t i = 0;
    for (; word[i] != '\0' && command[i] != '\0'; ++i)
        if (ascii_lower(word[i]) != ascii_lower(command[i]))
            return false;
    return i == word.size() && command[i] == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    os::keep_freed_memory();
    os::prepare_console(os::LineEnds::as_written);
    std::vector<std::string> args = os::program_arguments(argc, argv);
    show_banner();
    if (args.size() != 4)
        show_usage();
    // The commands rewrite the output path in place (separators).
    std::string& in_path = args[2];
    std::string& out_path = args[3];
    if (is_command(args[1], "-d")) {
        decode_file(in_path.c_str(), &out_path[0]);
    } else if (is_command(args[1], "-e")) {
        encode_file(in_path.c_str(), &out_path[0]);
    } else {
        std::printf("Command not supported\n");
        return 1;
    }
    std::printf("\nDone\n");
    return 0;
}
