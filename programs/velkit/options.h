// velkit's command line: the commands, the options each one takes, their
// help, and the parsed result. Parsing is by hand over two tables (commands
// and options) so that the same rows give the parser its rules and `help`
// its text, and the command-less form (`velkit FILE...`) needs no special
// case in a subcommand framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkit {

enum class Command {
    pack, unpack, list, check, scan, insert, help, automatic,
    disc, disc_list, disc_extract, disc_check, disc_scan, disc_replace, disc_rollback, // "disc" alone: the group's help
    tim, tim_info, tim_export, tim_import,                              // "tim" alone: the group's help
    patch, patch_make, patch_apply, patch_info,                         // "patch" alone: the group's help
};

// The word of a command as typed ("pack"); "" for the command-less form.
const char* command_word(Command command);

// A number of bytes as the user typed it: hex ones are shown back in hex.
struct Number {
    uint64_t value = 0;
    bool hex = false;
};

// Digits, 0x and hex digits, or digits with a K or M (1024-based) suffix;
// nothing else (no sign, no space). False when `text` is not such a number
// or does not fit in 64 bits.
bool parse_number(const std::string& text, Number& number);

// A number in the form the user wrote it ("65536", "0x10000").
std::string show(const Number& number);

struct Options {
    Command command = Command::automatic;
    bool force = false;     // -f: replace outputs; pack inputs that end in the suffix
    bool quiet = false;     // -q: no report lines
    bool json = false;      // --json: one object per file and a total
    bool to_stdout = false; // -c, or -o -
    bool recursive = false; // -r
    bool best = false;      // pack: the smallest stream; check: what it would save
    bool fit = false;       // pack: the smallest stream where greedy is over budget
    bool keep_damaged = false; // unpack: write what a damaged stream holds all the same
    bool has_max_size = false;
    Number max_size;
    std::string budgets; // --budgets FILE
    std::vector<Number> offsets; // --offset, once or more: streams inside the files
    std::string from_scan;       // --from-scan FILE: the offsets a scan found
    std::string disc_file;       // --file PATH: the stream is in this file of a disc image
    bool has_track = false;      // disc extract --track N: a track's sectors, not files
    bool no_move = false;        // disc replace: refuse a file that does not fit where it is
    bool dry_run = false;        // disc replace: say what would change, write nothing
    bool pack = false;           // disc replace: pack each FILE as velpack -e does
    std::string manifest;        // disc replace --manifest FILE: more PATH FILE pairs
    Number track;
    bool suffix_given = false;
    // scan
    Number align{1, false};
    Number min_size{64, false};
    bool greedy_only = false;
    bool all = false; // scan: list every stream kept, not the likely ones alone
    // The command-less form run in a console window of its own (files dropped
    // on velkit.exe): outputs get names Explorer opens, and a free name
    // where one exists.
    bool dropped = false;
    // insert
    bool has_slot = false;
    Number slot;
    Number pad{0, true};
    bool in_place = false;
    unsigned jobs = 0; // 0: one per core
    // tim
    bool has_clut = false;
    Number clut;              // --clut N: the CLUT row
    bool all_cluts = false;
    std::string like;         // --like FILE.tim: import's template
    bool new_palette = false;
    bool raw = false;         // --raw: pixels without a TIM header
    Number bpp, width;        // --bpp, --width of raw pixels
    std::string palette;      // --palette FILE: raw pixels' colours
    bool has_tim_offset = false;
    Number tim_offset;        // --tim-offset N: a TIM stored as it is, N bytes in
    // patch
    std::string patch_format; // --format vcdiff|ppf|bps (else the patch's ending)
    std::string description;  // --description: PPF's description, BPS's metadata
    bool undo = false;        // --undo: PPF keeps the original's bytes, to revert
    bool revert = false;      // patch apply --revert
    std::string patch;        // disc replace --patch FILE
    std::string out;   // -o
    std::string out_dir;
    std::string suffix = ".cmp";
    std::vector<std::string> files;
};

// Parses the arguments after the program's name. Prints help or the version
// and exits 0 when asked for; exits 1 after a message on standard error for
// a usage error.
Options parse_arguments(const std::vector<std::string>& args);

// Ends the run with a usage error (status 1), naming the command's help.
[[noreturn]] void usage_error(Command command, const std::string& message);

} // namespace velkit
