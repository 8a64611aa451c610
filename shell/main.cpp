// velpack: compresses and decompresses the data files of 'Legend of Mana'.
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "shell/commands.h"

static void show_banner()
{
    std::printf("\nVELPACK\nData compressor for 'Legend of Mana' of PSX\n\n");
}

// Exits with status 1, so main needs no return after calling it.
[[noreturn]] static void show_usage()
{
    std::printf("Usage: VELPACK command file1 file2\n"
                "\n"
                "command:\n"
                "  -d ... decode 'file1' into 'file2'\n"
                "  -e ... encode 'file1' into 'file2'\n");
    std::exit(1);
}

int main(int argc, char** argv)
{
    show_banner();
    // Program name, command and two paths make 4; anything else ends in the usage text.
    if (argc != 4)
        show_usage();
    // The comparison ignores case, so -D and -E work too.
    if (strcasecmp(argv[1], "-d") == 0) {
        decode_file(argv[2], argv[3]);
    } else if (strcasecmp(argv[1], "-e") == 0) {
        encode_file(argv[2], argv[3]);
    } else {
        std::printf("Command not supported\n");
        return 1;
    }
    // Reached only on success, because the helpers behind both commands end the process on
    // failure.
    std::printf("\nDone\n");
    return 0;
}
