/*
 * Turns the command line into one Options value, or ends the process with a message.
 * parse_arguments settles the command word, answers help and version requests itself, then runs
 * parse_words, the test for a mistyped command, match_patterns and check_together in that order.
 * Two tables drive it: COMMANDS holds the words and help texts, OPTIONS says which commands take
 * which option, and parser and help both read them. find_option looks an option up and apply
 * stores its value. Errors end in usage_error, which does not return, so code after a check may
 * rely on what was checked.
 */
#include "programs/velkit/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "codec/velpack.h"
#include "os/console.h"
#include "os/files.h"
#include "patch/velpack_patch.h"
#include "programs/velkit/finish.h"
#include "programs/velkit/input.h"
#include "programs/velkit/limits.h"
#include "programs/velkit/report.h"

namespace velkit {

namespace {

// The two strings are joined while compiling, so VELPACK_VERSION_STRING has to be a string
// literal, not a variable.
const char* const VERSION = "velkit " VELPACK_VERSION_STRING;

// One bit per command, for the commands an option belongs to.
enum : unsigned {
    // The bit is the enumerator's own value, so reordering Command changes nothing here, but a
    // value of 32 or more would not fit a 32-bit unsigned. The group words disc, tim and patch
    // have no name in this list, since no option row belongs to them.
    PACK = 1u << unsigned(Command::pack),
    UNPACK = 1u << unsigned(Command::unpack),
    LIST = 1u << unsigned(Command::list),
    CHECK = 1u << unsigned(Command::check),
    SCAN = 1u << unsigned(Command::scan),
    INSERT = 1u << unsigned(Command::insert),
    HELP = 1u << unsigned(Command::help),
    AUTO = 1u << unsigned(Command::automatic),
    DISC_LIST = 1u << unsigned(Command::disc_list),
    DISC_EXTRACT = 1u << unsigned(Command::disc_extract),
    DISC_CHECK = 1u << unsigned(Command::disc_check),
    DISC_SCAN = 1u << unsigned(Command::disc_scan),
    DISC_REPLACE = 1u << unsigned(Command::disc_replace),
    DISC_ROLLBACK = 1u << unsigned(Command::disc_rollback),
    TIM_INFO = 1u << unsigned(Command::tim_info),
    TIM_EXPORT = 1u << unsigned(Command::tim_export),
    TIM_IMPORT = 1u << unsigned(Command::tim_import),
    PATCH_MAKE = 1u << unsigned(Command::patch_make),
    PATCH_APPLY = 1u << unsigned(Command::patch_apply),
    PATCH_INFO = 1u << unsigned(Command::patch_info),
    // Sets for the option table. WORKERS holds the commands that take -j for their files; insert
    // is left out and is named beside it where it shares an option, as with -q and --json.
    WORKERS = PACK | UNPACK | CHECK | AUTO,
    // Not just for the table: check_together goes by DISCS to ask for an IMAGE and to refuse '-',
    // and check_patch goes by PATCHES for the same refusal. A new disc or patch command belongs in
    // its set.
    DISCS = DISC_LIST | DISC_EXTRACT | DISC_CHECK | DISC_SCAN | DISC_REPLACE | DISC_ROLLBACK,
    TIMS = TIM_INFO | TIM_EXPORT | TIM_IMPORT,
    PATCHES = PATCH_MAKE | PATCH_APPLY | PATCH_INFO,
};

// The same shift as in the masks above, so bit(command) & row.commands tells whether a row belongs
// to a command. It also works for the group words, whose bit is in no row.
unsigned bit(Command command)
{
    return 1u << unsigned(command);
}

// One command, or one group of commands. An empty word keeps a row from being found by
// find_command, and an empty summary keeps it out of the overview and out of the suggestions for a
// mistyped word. Commands of two words, such as "disc list", are stored with the space.
struct CommandRow {
    Command command;
    const char* word;
    const char* summary;
    const char* usage;
    std::string text; // some hold the format's values
};

// The overview lists the rows in this order, and nearest_command prefers the earlier of two
// equally near words. The pack row stays first because row_of falls back on it. Some texts are
// joined from strings made at start-up, so the table is filled before main and must not be used by
// the static initialisers of other source files.
const CommandRow COMMANDS[] = {
    {Command::pack, "pack", "compress files (as velpack -e, or the smallest stream)",
     "velkit pack [OPTIONS] FILE...",
     "Compresses each FILE into FILE.cmp, byte for byte what velpack -e writes unless\n"
     "--best or --fit say otherwise. Every stream is decoded again and compared with\n"
     "its input before it is written. An input that already ends in the suffix is\n"
     "skipped, and an existing output is left alone (the file's line says so, status\n"
     "1), unless -f is given."},
    {Command::unpack, "unpack", "decompress files, also streams inside larger files",
     "velkit unpack [OPTIONS] FILE...",
     "Decompresses each FILE into FILE without its .cmp ending, or into FILE.bin. A\n"
     "damaged stream gives the warnings of velpack -d and status 1, and nothing is\n"
     "written for it unless --keep-damaged is given. An existing output is left\n"
     "alone unless -f is given."},
    {Command::list, "list", "show the codes of compressed files", "velkit list [OPTIONS] FILE...",
     "Prints each compressed FILE one code a line (stream offset, code byte, name,\n"
     "operands, output offset and length), then how many stream and output bytes each\n"
     "kind of code accounts for. Reads the stream as it goes: a stream of any output\n"
     "size costs no more memory than the file itself."},
    {Command::check, "check", "verify compressed files", "velkit check [OPTIONS] FILE...",
     "Decodes each compressed FILE and says whether it is valid (or which warning it\n"
     "gives), its decoded size, and whether it is exactly what the greedy encoder\n"
     "(velpack -e, velkit pack) makes of its content, so that repacking an unchanged\n"
     "file gives the same bytes. Content over " + std::to_string(velpack::MAX_PLAIN_SIZE) +
         " bytes cannot be repacked at\n"
         "all; the line says so."},
    {Command::scan, "scan", "find the streams inside archives and disc images",
     "velkit scan [OPTIONS] IMAGE...",
     "Finds the compressed streams inside each IMAGE (an archive, a disc image):\n"
     "every offset that is a multiple of --align and holds the marker byte " +
         hex_byte(velpack::MARKER) + " is\n"
         "tried, and kept when it decodes cleanly to its end code and to at least\n"
         "--min-size bytes; where streams overlap, one is reported. Each line gives the\n"
         "offset, the stream and decoded bytes, whether the stream is exactly what the\n"
         "greedy encoder makes of its content, and a verdict: likely (exactly what the\n"
         "greedy encoder or the smallest one, as --best and --fit write, makes of its\n"
         "content, 1024 stream bytes or more), weak (the same but smaller: random bytes\n"
         "make some on unaligned scans) or unlikely (no encoder's stream). 'or from\n"
         "0x... on' names another offset where the stream may start; 'a TIM picture'\n"
         "marks content that is a TIM. The table lists the likely streams, and a line\n"
         "counts those it leaves out (--all lists them). On a terminal, a line on\n"
         "standard error shows the bytes scanned and the likely streams found so far.\n"
         "The --json form, which holds every stream, feeds unpack --from-scan."},
    {Command::insert, "insert", "write a file back over a stream inside an image",
     "velkit insert [OPTIONS] IMAGE --offset N FILE",
     "Compresses FILE and writes it over the stream that starts at offset N of\n"
     "IMAGE, only if the new stream fits its slot: the bytes the old stream\n"
     "occupies, or --slot SIZE. The rest of the slot is padded (with zeros unless\n"
     "--pad says otherwise). Over the slot nothing is written, the status is 2, and\n"
     "the line says whether --best would fit. An offset where no valid stream\n"
     "starts is refused unless --slot is given. IMAGE is replaced through a\n"
     "temporary copy and a rename, or with --in-place written only in the slot."},
    {Command::disc, "disc", "disc images (.iso, .bin, .cue): list, extract, check, scan, replace",
     "velkit disc COMMAND [OPTIONS] IMAGE...",
     "Reads a disc image: an .iso of 2048-byte sectors, a raw .bin of 2352-byte\n"
     "sectors (Mode 1, Mode 2 Form 1 and Form 2, told apart by each sector's own\n"
     "header), or a .cue sheet and the .bin files it names. Files are named by their\n"
     "path on the disc (/DATA/FIELD.BIN, with or without ;1, matched exactly and\n"
     "else ignoring case).\n"
     "\n"
     "  disc list     the files: LBA, sectors, size, form, file number, date, path\n"
     "  disc extract  write files out, one, several or all, under their paths\n"
     "  disc check    every sector's EDC and ECC\n"
     "  disc scan     the streams inside each file\n"
     "  disc replace  put files back by name, moving only a file that grew\n"
     "  disc rollback undo an in-place replace that was stopped\n"
     "\n"
     "'velkit help disc COMMAND' shows the options of one. unpack, list, check and\n"
     "insert take a stream inside a file of a disc with --file PATH (and --offset N)."},
    {Command::disc_list, "disc list", "", "velkit disc list [OPTIONS] IMAGE...",
     "Lists the directories and files of each IMAGE's ISO 9660 file system: each\n"
     "one's first sector (LBA), sectors, size in bytes, form (1; 2 and interleaved\n"
     "for video and audio streams; CD-DA; directory), file number and date, and its\n"
     "path. A .cue sheet's tracks come first. Records a damaged or hostile image\n"
     "holds that cannot be right (a directory that loops, an extent past the end)\n"
     "are left out with a warning."},
    {Command::disc_extract, "disc extract", "", "velkit disc extract [OPTIONS] IMAGE [PATH...]",
     "Writes the files PATH (a directory: every file below it; none: all files) of\n"
     "IMAGE out, each at its path on the disc below --out-dir (default: the current\n"
     "directory). A Form 1 file comes out as its bytes; a Form 2 or interleaved file\n"
     "(video, XA audio) as its whole 2336-byte sectors (sub-header, data and EDC),\n"
     "which is what a later replace takes back; a CD-DA file as its raw 2352-byte\n"
     "sectors. An existing output is left alone unless -f is given."},
    {Command::disc_check, "disc check", "", "velkit disc check [OPTIONS] IMAGE...",
     "Checks the EDC and ECC of every sector of each raw IMAGE and counts them:\n"
     "valid; zero EDC (Form 2 sectors mastered without one, and the sectors some\n"
     "copy protections need left so); bad, with their LBAs; unchecked (audio, and an\n"
     ".iso, whose sectors carry no check data). Any bad sector makes the status 1."},
    {Command::disc_scan, "disc scan", "", "velkit disc scan [OPTIONS] IMAGE...",
     "Finds the compressed streams inside each Form 1 file of each IMAGE, read as\n"
     "its bytes in order across sectors, so that a stream that spans sectors is\n"
     "found; each is reported by file path and offset inside that file, with the\n"
     "verdicts of scan. Files without a stream to list (likely, or any with --all)\n"
     "are left out of the text (not of the JSON). The --json form feeds unpack\n"
     "--from-scan."},
    {Command::disc_replace, "disc replace", "",
     "velkit disc replace [OPTIONS] IMAGE PATH FILE [PATH FILE]...",
     "Replaces the file PATH of IMAGE by FILE (--pack: packed on the way as velpack\n"
     "-e packs it; --best: the smallest stream), all the changes or none. A file\n"
     "whose new content needs no more sectors than it has is written where it is;\n"
     "one that needs more moves alone to the first free run of sectors that fits,\n"
     "or past the data track's end when no track follows in its file (tracks in\n"
     "files of their own then start later; its new LBA is printed: a game that\n"
     "keeps it must be told), unless --no-move refuses. Only the\n"
     "sectors whose bytes change are written, each with its own EDC and ECC; every\n"
     "other file keeps its LBA and every other sector its bytes. A Form 2 or\n"
     "interleaved file takes whole 2336-byte sectors, as disc extract gives them.\n"
     "The image is replaced through a temporary copy and a rename, or the new one\n"
     "written to -o; a failure leaves it as it was. Of a .cue, each changed .bin is\n"
     "written whole first, then each is renamed in its turn.\n"
     "\n"
     "--in-place writes only the changed sectors into IMAGE itself (a 700 MB\n"
     "image, a small disk): first the old bytes of those sectors go to an undo\n"
     "journal beside each changed image file, FILE.undo, flushed to the disk;\n"
     "then the sectors; then the journal is removed. A run that is stopped (killed,\n"
     "power lost) leaves the journal, and the next disc command on the image puts\n"
     "the image back as it was before and says so (or disc rollback does); a full\n"
     "disk puts it back at once. --manifest FILE adds the pairs FILE lists: one\n"
     "'PATH FILE' a line (tab or spaces between; '#' starts a comment line; each\n"
     "FILE taken from the manifest's folder), applied with those of the command\n"
     "line, all or none."},
    {Command::disc_rollback, "disc rollback", "", "velkit disc rollback [OPTIONS] IMAGE...",
     "Puts each IMAGE back as it was before a disc replace --in-place that was\n"
     "stopped, from the undo journal beside each of its files (FILE.undo), and\n"
     "removes the journal. An incomplete journal (the run stopped while writing it,\n"
     "before the image was touched) is only removed. Every disc command does this\n"
     "on its own before it reads an image; this command says so when there is\n"
     "nothing to undo."},
    {Command::tim, "tim", "TIM pictures: info, export to PNG, import from PNG",
     "velkit tim COMMAND [OPTIONS] FILE...",
     "Reads PlayStation TIM pictures (4, 8, 16 or 24 bits, with their CLUT) and\n"
     "turns them into PNG and back exactly: the palette, the semi-transparency bit\n"
     "of each colour, 0x0000 as the transparent colour and the positions in video\n"
     "memory are kept, and a PNG exported and imported unchanged gives the same TIM.\n"
     "\n"
     "  tim info    depth, size, CLUT rows and entries, positions\n"
     "  tim export  a TIM (or raw pixels) to PNG\n"
     "  tim import  a PNG into a TIM, taking another TIM as the template\n"
     "\n"
     "'velkit help tim COMMAND' shows the options of one."},
    {Command::tim_info, "tim info", "", "velkit tim info [OPTIONS] FILE...",
     "Shows each TIM's depth, size in pixels, image position, and its CLUT's rows,\n"
     "entries and position. A file that is not a TIM, or whose header does not\n"
     "hold together, is an error naming what is wrong."},
    {Command::tim_export, "tim export", "", "velkit tim export [OPTIONS] FILE",
     "Writes FILE as a PNG (default: its name with .png for .tim): 4- and 8-bit\n"
     "pictures as an indexed PNG with the CLUT row as its palette and 0x0000\n"
     "entries transparent, 16-bit ones as RGBA (0x0000 transparent), 24-bit ones\n"
     "as RGB. The STP bits go in the PNG's private chunk stPc, which import reads\n"
     "back. An existing output is left alone unless -f is given."},
    {Command::tim_import, "tim import", "", "velkit tim import [OPTIONS] FILE.png --like FILE.tim",
     "Puts the PNG into a copy of the template TIM (same size, depth, CLUT and\n"
     "positions) and writes it (default: the PNG's name with .tim). An indexed PNG\n"
     "keeps its indices; an RGB(A) one maps each colour to the CLUT row's entry\n"
     "of that colour (5 bits a channel, as the TIM holds it). A colour the row\n"
     "lacks is an error naming the pixel, and nothing is written, unless\n"
     "--new-palette rewrites the row (the report says so). An existing output is\n"
     "left alone unless -f is given."},
    {Command::patch, "patch", "patches of disc images (xdelta/VCDIFF, PPF, BPS): make, apply, info",
     "velkit patch COMMAND [OPTIONS] FILE...",
     "Makes, applies and inspects the patches a translation or a hack is shared\n"
     "as, for players to apply to their own image: VCDIFF (what xdelta3 writes and\n"
     "reads; .xdelta, .vcdiff, .delta), PPF 3.0 (.ppf: a validation block of the\n"
     "original, undo data, a description) and BPS (.bps: the CRC-32 of the\n"
     "original, the result and the patch). 'velkit disc replace ... --patch FILE'\n"
     "makes one straight from a disc edit, without writing a second image.\n"
     "\n"
     "  patch make   the patch from an original to a modified image (or any files)\n"
     "  patch apply  a patch applied to an original, into a new file\n"
     "  patch info   format, sizes, checksums, description\n"
     "\n"
     "'velkit help patch COMMAND' shows the options of one."},
    {Command::patch_make, "patch make", "", "velkit patch make [OPTIONS] ORIGINAL MODIFIED -o PATCH",
     "Writes the patch that turns ORIGINAL into MODIFIED to PATCH (needed), in the\n"
     "format its ending names (.xdelta, .vcdiff or .delta: VCDIFF; .ppf; .bps) or\n"
     "--format gives. PPF keeps an image's size: a MODIFIED of another size needs\n"
     "VCDIFF or BPS. An existing PATCH is left alone unless -f is given."},
    {Command::patch_apply, "patch apply", "", "velkit patch apply [OPTIONS] PATCH ORIGINAL [-o OUT]",
     "Applies PATCH (its format told by its first bytes) to ORIGINAL and writes the\n"
     "result to OUT (default: ORIGINAL's name with .patched before its ending,\n"
     "game.patched.bin; with --revert, .reverted). ORIGINAL is never modified.\n"
     "The patch's checks of the original come first (VCDIFF's checksums, PPF's\n"
     "validation block and undo data, BPS's size and CRC-32): a patch for another\n"
     "image is refused with the check that failed, and nothing is written. The\n"
     "result is checked too (BPS's CRC-32) before it takes OUT's place."},
    {Command::patch_info, "patch info", "", "velkit patch info [OPTIONS] PATCH...",
     "Shows each PATCH's format and size, the sizes and CRC-32s of the original\n"
     "and the result where the format carries them, its windows, records or\n"
     "actions, and its description (PPF), metadata (BPS), secondary compressor and\n"
     "application header (VCDIFF). A damaged patch is an error naming what is\n"
     "wrong."},
    {Command::help, "help", "show the commands, or the options of one", "velkit help [COMMAND]",
     "Shows the commands, or the options of COMMAND (pack, unpack, list, check,\n"
     "scan, insert, disc, disc list ..., tim, tim info ..., patch, patch make ...,\n"
     "help)."},
    {Command::automatic, "", "", "velkit [OPTIONS] FILE...",
     "With no command word, unpacks each FILE that is a valid compressed stream and\n"
     "packs each other one, by content, under the same naming rules as pack and\n"
     "unpack. This is what dropping files on velkit does on Windows; the window then\n"
     "waits for a key before it closes. Dropped there, an output whose name has no\n"
     "extension gets .bin (mapld01.cmp unpacks to mapld01.bin), and one whose name\n"
     "exists takes the next free name (mapld01 (2).bin) instead of needing -f; names\n"
     "on Windows are printed with backslashes. A first word of letters alone that\n"
     "names no file is taken for a mistyped command: nothing is done. As with gzip\n"
     "and zstd, velkit -d FILE... unpacks and velkit -t FILE... checks; -k is\n"
     "accepted (inputs are always kept)."},
};

// One name for each thing an option sets, not for each table row: several rows share an Id where
// the help differs between commands, as force does. apply has a case for each Id and no default,
// so an Id added without a case would be accepted and do nothing.
enum class Id {
    force, quiet, json, to_stdout, out, out_dir, suffix, recursive, best, fit, max_size,
    budgets, offset, from_scan, align, min_size, greedy_only, slot, pad, in_place, jobs, help,
    disc_file, track, no_move, dry_run, pack, clut, all_cluts, like, new_palette, raw, bpp, width,
    palette, keep_damaged, decompress, test, keep, tim_offset, manifest, patch_format, description,
    undo, revert, patch_file, all,
};

// An option as one set of commands sees it. Whether value is null decides the parsing too:
// parse_words refuses a value for a flag and insists on one for the rest.
struct OptionRow {
    Id id;
    char short_name; // 0: none
    const char* long_name;
    const char* value; // the value's name, or null for a flag
    // Rows that share a name must not share a bit, because find_option returns the first row that
    // fits and a second one would then show up in the help without being used.
    unsigned commands;
    // A line break in the text counts as a space, so the breaks in the table do not show in the
    // help.
    const char* help; // wrapped to the terminal's 80 columns when shown
};

// The help of --budgets and --from-scan says the limit on their files.
static_assert(LIST_FILE_LIMIT == uint64_t(64) << 20, "the help says 64 MiB");

// A command's help lists its rows in this order. The same option may appear several times with
// different commands: -f under pack finds the first row, with its note on the suffix, while -f
// under unpack finds the second. Both carry Id::force and set the same field.
const OptionRow OPTIONS[] = {
    {Id::force, 'f', "force", nullptr, PACK,
     "replace existing outputs, and pack inputs that already end in the\nsuffix"},
    {Id::force, 'f', "force", nullptr, UNPACK | AUTO | DISC_EXTRACT | TIM_EXPORT | TIM_IMPORT,
     "replace existing outputs"},
    {Id::quiet, 'q', "quiet", nullptr,
     WORKERS | INSERT | DISC_EXTRACT | DISC_REPLACE | PATCH_MAKE | PATCH_APPLY,
     "no report lines (errors and warnings still go to standard error)"},
    {Id::json, 0, "json", nullptr, WORKERS | LIST | SCAN | INSERT | DISCS | TIMS,
     "one JSON object a line for each file, then one for the total"},
    {Id::to_stdout, 'c', "stdout", nullptr, PACK | UNPACK,
     "write the output to standard output (one FILE; none: standard input);\n"
     "the report then goes to standard error. A terminal is refused unless -f"},
    {Id::out, 'o', "output", "OUT", PACK | UNPACK, "the output file (one FILE); - is standard output"},
    {Id::out, 'o', "output", "OUT", DISC_EXTRACT, "the output file (one PATH); - is standard output"},
    {Id::out, 'o', "output", "NEW", DISC_REPLACE,
     "write the new image to NEW (an .iso or .bin) and leave IMAGE as it is"},
    {Id::force, 'f', "force", nullptr, DISC_REPLACE, "replace an existing -o NEW"},
    {Id::pack, 0, "pack", nullptr, DISC_REPLACE, "pack each FILE on the way, byte for byte as velpack -e"},
    {Id::best, 0, "best", nullptr, DISC_REPLACE, "pack each FILE into the smallest stream the format allows"},
    {Id::no_move, 0, "no-move", nullptr, DISC_REPLACE,
     "refuse a file that does not fit its sectors, rather than move it"},
    {Id::dry_run, 0, "dry-run", nullptr, DISC_REPLACE, "say what would change, and write nothing"},
    {Id::in_place, 0, "in-place", nullptr, DISC_REPLACE,
     "write only the changed sectors into IMAGE itself, through an undo\n"
     "journal (IMAGE.undo) that a stopped run leaves for the next to undo"},
    {Id::fit, 0, "fit", nullptr, DISC_REPLACE,
     "pack each FILE as --pack, or into the smallest stream where the\n"
     "greedy one needs more sectors than the file has"},
    {Id::manifest, 0, "manifest", "FILE", DISC_REPLACE,
     "more changes: lines 'PATH FILE', FILE from the manifest's folder\n"
     "('#' comment lines; at most 64 MiB)"},
    {Id::track, 0, "track", "N", DISC_EXTRACT,
     "write track N's sectors as the image holds them (an audio track's\n"
     "2352-byte sectors, from its INDEX 01 on) to trackNN.bin, not files"},
    {Id::out, 'o', "output", "OUT", TIM_EXPORT | TIM_IMPORT, "the output file"},
    {Id::out_dir, 0, "out-dir", "DIR", DISC_EXTRACT,
     "write each file below DIR, at its path on the disc (default: the\ncurrent directory)"},
    {Id::out_dir, 0, "out-dir", "DIR", PACK | UNPACK | AUTO,
     "write each output below DIR, at the relative path of its input (game/a.dat is "
     "kept as DIR/game/a.dat...); an absolute input or one with .. is refused"},
    {Id::suffix, 0, "suffix", "S", PACK | AUTO,
     "appended to each output name (default .cmp); --suffix '' keeps the\nnames and needs --out-dir"},
    {Id::suffix, 0, "suffix", "S", UNPACK,
     "removed from each input name (default .cmp; a name without it gets\n"
     ".bin); --suffix '' keeps the names and needs --out-dir"},
    {Id::suffix, 0, "suffix", "S", CHECK, "the ending of the files -r takes (default .cmp)"},
    {Id::recursive, 'r', "recursive", nullptr, PACK,
     "walk directories, taking the files that do not end in the suffix"},
    {Id::recursive, 'r', "recursive", nullptr, UNPACK | CHECK,
     "walk directories, taking the files that end in the suffix (all of\nthem with --suffix '')"},
    {Id::recursive, 'r', "recursive", nullptr, AUTO, "walk directories, taking every file"},
    {Id::best, 0, "best", nullptr, PACK | AUTO | INSERT,
     "the smallest stream the format allows (slower), not velpack -e's"},
    {Id::best, 0, "best", nullptr, CHECK, "also say how many bytes the smallest stream saves (slower)"},
    {Id::max_size, 0, "max-size", "N", PACK,
     "write no stream larger than N bytes; such a file is reported over\nbudget and the status is 2"},
    {Id::fit, 0, "fit", nullptr, PACK,
     "where the greedy stream is over budget, pack the smallest one instead"},
    {Id::fit, 0, "fit", nullptr, INSERT,
     "where the greedy stream is over the slot, the smallest one instead"},
    {Id::budgets, 0, "budgets", "FILE", PACK,
     "budgets per file: lines 'SIZE PATH' (PATH as given on the command\n"
     "line); for the files it names it takes the place of --max-size\n"
     "(FILE: at most 64 MiB)"},
    {Id::offset, 0, "offset", "N", UNPACK,
     "a stream starts N bytes into FILE (an archive or disc image) and\n"
     "ends at its end code; once for each stream, each written to\nFILE@0xN.bin"},
    {Id::offset, 0, "offset", "N", LIST | CHECK,
     "a stream starts N bytes into FILE and ends at its end code (bytes\n"
     "after it are no damage); once for each stream"},
    {Id::offset, 0, "offset", "N", INSERT, "where the stream to replace starts in IMAGE"},
    {Id::disc_file, 0, "file", "PATH", INSERT,
     "IMAGE is a disc image (.iso, .bin, .cue) and the stream is at --offset\n"
     "N in its file PATH, which is put back in its sectors"},
    {Id::disc_file, 0, "file", "PATH", UNPACK | LIST | CHECK,
     "FILE is a disc image (.iso, .bin, .cue) and the stream is in its file\n"
     "PATH (at --offset N inside it, or the whole file); unpack writes it\n"
     "at PATH@0xN.bin below --out-dir"},
    {Id::keep_damaged, 0, "keep-damaged", nullptr, UNPACK,
     "write what a damaged stream holds under its output name all the same\n"
     "(the status is still 1)"},
    {Id::from_scan, 0, "from-scan", "FILE", UNPACK | LIST | CHECK,
     "the streams a 'velkit scan --json' run found, saved in FILE (at\n"
     "most 64 MiB); of the images it names, those given (all when none is)"},
    {Id::align, 0, "align", "N", SCAN | DISC_SCAN,
     "try only offsets that are multiples of N (default 1; 2048 is a\ndisc sector)"},
    {Id::min_size, 0, "min-size", "N", SCAN | DISC_SCAN, "keep streams that decode to N bytes or more (default 64)"},
    {Id::greedy_only, 0, "greedy-only", nullptr, SCAN | DISC_SCAN,
     "leave out the unlikely streams (those no encoder makes) of the\n"
     "counts, --all and the JSON: greedy ones and the smallest encoder's stay"},
    {Id::all, 0, "all", nullptr, SCAN | DISC_SCAN,
     "list every stream found, weak and unlikely too (the JSON always\nholds them all)"},
    {Id::slot, 0, "slot", "SIZE", INSERT,
     "the bytes the stream may take from offset N (as an archive's table\n"
     "gives them), in place of the old stream's size; also lets an offset\n"
     "without a valid stream be written"},
    {Id::pad, 0, "pad", "BYTE", INSERT, "fills the slot after the new stream (default 0x00)"},
    {Id::in_place, 0, "in-place", nullptr, INSERT,
     "write only the slot, in place, for images too large to copy (all is\n"
     "checked first, and the slot read back after)"},
    {Id::jobs, 'j', "jobs", "N", WORKERS,
     "threads, shared between files and the blocks of large ones (default:\n"
     "one per core)"},
    {Id::jobs, 'j', "jobs", "N", DISC_CHECK, "threads sharing the sectors (default: one per core)"},
    {Id::jobs, 'j', "jobs", "N", SCAN | DISC_SCAN,
     "threads sharing the candidates of an image (default: one per core);\n"
     "the report is the same for any number"},
    {Id::clut, 0, "clut", "N", TIM_EXPORT, "the CLUT row that is the PNG's palette (default 0)"},
    {Id::clut, 0, "clut", "N", TIM_IMPORT,
     "the CLUT row the PNG was exported with (default 0)"},
    {Id::all_cluts, 0, "all-cluts", nullptr, TIM_EXPORT,
     "one PNG for each CLUT row, named OUT.N.png (OUT: -o without .png, or\nFILE's name)"},
    {Id::like, 0, "like", "FILE", TIM_IMPORT, "the template TIM (needed)"},
    {Id::new_palette, 0, "new-palette", nullptr, TIM_IMPORT,
     "rewrite the CLUT row from the PNG's colours (the most used ones; any\n"
     "more take the nearest) rather than refuse colours it lacks"},
    {Id::offset, 0, "offset", "N", TIM_INFO | TIM_EXPORT,
     "the TIM is what the compressed stream at offset N of FILE (or of\n"
     "its --file PATH) decodes to"},
    {Id::disc_file, 0, "file", "PATH", TIM_INFO | TIM_EXPORT,
     "FILE is a disc image (.iso, .bin, .cue) and the TIM is its file PATH"},
    {Id::tim_offset, 0, "tim-offset", "N", TIM_INFO | TIM_EXPORT,
     "the TIM lies as it is (not compressed) N bytes into FILE, its --file\n"
     "PATH or what its --offset stream decodes to, and ends with its image"},
    {Id::offset, 0, "offset", "N", TIM_IMPORT,
     "the template is what the compressed stream at offset N of --like\n"
     "FILE (or of its --file PATH) decodes to"},
    {Id::disc_file, 0, "file", "PATH", TIM_IMPORT,
     "--like FILE is a disc image (.iso, .bin, .cue) and the template is\n"
     "its file PATH"},
    {Id::tim_offset, 0, "tim-offset", "N", TIM_IMPORT,
     "the template lies as it is (not compressed) N bytes into --like FILE,\n"
     "its --file PATH or what its --offset stream decodes to"},
    {Id::raw, 0, "raw", nullptr, TIM_IMPORT,
     "the template (--like) is raw pixels, and so is the output: give\n"
     "--bpp and --width (and --palette for 4 and 8 bits)"},
    {Id::raw, 0, "raw", nullptr, TIM_INFO | TIM_EXPORT,
     "FILE is raw pixels, not a TIM: give --bpp and --width (and --palette\nfor 4 and 8 bits)"},
    {Id::bpp, 0, "bpp", "N", TIMS, "bits a pixel of raw pixels: 4, 8, 16 or 24"},
    {Id::width, 0, "width", "W", TIMS, "pixels a row of raw pixels"},
    {Id::palette, 0, "palette", "FILE", TIMS,
     "raw pixels' palette: 16-bit little-endian colours"},
    {Id::decompress, 'd', "decompress", nullptr, AUTO,
     "unpack every FILE, as 'velkit unpack' (gzip's and zstd's -d); the\n"
     "options after it are unpack's"},
    {Id::test, 't', "test", nullptr, AUTO,
     "check every FILE, as 'velkit check' (gzip's and zstd's -t); the\n"
     "options after it are check's"},
    {Id::keep, 'k', "keep", nullptr, PACK | UNPACK | AUTO,
     "accepted for gzip's and zstd's habit: inputs are always kept"},
    {Id::out, 'o', "output", "PATCH", PATCH_MAKE, "the patch file to write (needed)"},
    {Id::out, 'o', "output", "OUT", PATCH_APPLY, "the result's file (default: ORIGINAL's name with .patched)"},
    {Id::patch_format, 0, "format", "F", PATCH_MAKE | DISC_REPLACE,
     "the patch's format: vcdiff, ppf or bps (default: the one the patch's\nending names)"},
    {Id::description, 0, "description", "TEXT", PATCH_MAKE | DISC_REPLACE,
     "PPF's description (up to 50 bytes), BPS's metadata; VCDIFF has none"},
    {Id::undo, 0, "undo", nullptr, PATCH_MAKE | DISC_REPLACE,
     "PPF: keep the original's bytes in the patch, so that it can be reverted"},
    {Id::force, 'f', "force", nullptr, PATCH_MAKE, "replace an existing PATCH"},
    {Id::force, 'f', "force", nullptr, PATCH_APPLY,
     "apply even where a check of the original fails (where the format\n"
     "allows: not a damaged patch, nor BPS's check of the result), and\n"
     "replace an existing OUT"},
    {Id::revert, 0, "revert", nullptr, PATCH_APPLY,
     "turn the patched image back into the original (PPF with undo data)"},
    {Id::json, 0, "json", nullptr, PATCH_INFO, "one JSON object a line for each patch, then one for the total"},
    {Id::patch_file, 0, "patch", "PATCH", DISC_REPLACE,
     "write no image: make PATCH, which turns IMAGE into the image the\n"
     "replacement would write (-f replaces an existing PATCH)"},
    {Id::help, 'h', "help", nullptr, WORKERS | LIST | SCAN | INSERT | DISCS | TIMS | PATCHES, "show this help"},
};

// Printed below the options when at least one of the command's rows passes takes_number. It
// describes what parse_number accepts, so the two have to change together.
const char* const NUMBERS =
    "Numbers are decimal (65536), hex (0x10000) or take a K or M suffix (64K); K is\n"
    "1024 bytes, M 1048576.\n";

// Shown in the overview and on the help pages of the commands that do work.
const char* const STATUSES =
    "Exit status: 0 all done, 2 some file over its budget or slot (nothing else\n"
    "wrong), 1 any error, a damaged stream included.\n";

// The reference points into the static table and stays valid for the whole run. The return after
// the loop is reached only for a Command without a row, and then gives the row of pack.
const CommandRow& row_of(Command command)
{
    for (const CommandRow& row : COMMANDS)
        if (row.command == command)
            return row;
    return COMMANDS[0];
}

// Matches the whole word, case included. command is left as it was when nothing matches, and
// parse_arguments counts on that to keep its default of the command-less form. The test for an
// empty word keeps an empty argument from matching the command-less row.
bool find_command(const std::string& word, Command& command)
{
    for (const CommandRow& row : COMMANDS) {
        if (row.word[0] != '\0' && word == row.word) {
            command = row.command;
            return true;
        }
    }
    return false;
}

// The edits (a letter added, removed, changed, or two swapped) from one
// word to the other.
size_t edit_distance(const std::string& a, const std::string& b)
{
    // d[i][k] is the number of edits that turn the first i letters of a into the first k letters
    // of b. The extra row and column stand for the empty beginning, from which k letters are k
    // additions, and to which i letters are i removals.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t k = 0; k <= b.size(); ++k)
        d[0][k] = k;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t k = 1; k <= b.size(); ++k) {
            // Keeping or changing a letter extends the diagonal entry: it costs nothing where both
            // letters agree and one edit where they differ.
            size_t change = d[i - 1][k - 1] + (a[i - 1] == b[k - 1] ? 0 : 1);
            d[i][k] = std::min({d[i - 1][k] + 1, d[i][k - 1] + 1, change});
            // Two neighbours swapped count as one edit, taken from the entry two back on both
            // sides. For "chekc" and "check" the first three letters agree, so d[3][3] is 0 and
            // the swap gives 1; without this step the answer would be 2. The indices need i and k
            // above 1.
            if (i > 1 && k > 1 && a[i - 1] == b[k - 2] && a[i - 2] == b[k - 1])
                d[i][k] = std::min(d[i][k], d[i - 2][k - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// A first file argument that reads as a command word, not a file name:
// letters only (no dot, no separator). The command-less form would otherwise
// pack and unpack the files after a mistyped command.
bool looks_like_a_word(const std::string& text)
{
    // An empty argument is no mistyped word; without this test the loop below would have nothing
    // to reject and would call it one.
    if (text.empty())
        return false;
    // Compared by ranges and not by isalpha, so the locale has no say. A digit, a dot, a dash or a
    // byte of a non-ASCII letter makes the text a file name: "mapld01" passes as a file, "chekc"
    // does not.
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// " (did you mean 'check'?)" for the command a mistyping away from `word`:
// at most two edits, and fewer than the word has letters; "" for none.
std::string nearest_command(const std::string& word)
{
    const char* nearest = nullptr;
    // Starting at 3 with a strict comparison allows two edits at most, and of equally near words
    // the first in the table stays. The second condition below guards short words: "tm" is one
    // edit from "tim", fewer than its two letters, so tim is offered, while a single mistyped
    // letter gets no suggestion.
    size_t best = 3;
    for (const CommandRow& row : COMMANDS) {
        if (row.summary[0] == '\0') // not a word of its own ("disc list", the command-less form)
            continue;
        // The group words disc, tim and patch have a summary, so they are compared here like the
        // plain commands.
        size_t distance = edit_distance(word, row.word);
        if (distance < best && distance < word.size()) {
            best = distance;
            nearest = row.word;
        }
    }
    return nearest == nullptr ? "" : std::string(" (did you mean '") + nearest + "'?)";
}

// Ends the run when the first file of the command-less form is a word that
// names no file.
void refuse_unknown_command(const std::string& word)
{
    // A word that names something on disk is let through, whatever it looks like, so a file called
    // "notes" can still be given without a command. For other words the run ends here, before a
    // file after it is touched.
    if (looks_like_a_word(word) && !os::name_taken(word))
        usage_error(Command::automatic, "unknown command '" + word + "'" + nearest_command(word));
}

void print_overview(FILE* out)
{
    // The caller picks the stream: standard output when the overview was asked for, standard error
    // when velkit was started without arguments.
    std::fputs("Usage: velkit COMMAND [OPTIONS] FILE...\n"
               "       velkit [OPTIONS] FILE...\n\nCommands:\n",
               out);
    for (const CommandRow& row : COMMANDS)
        if (row.summary[0] != '\0') // the disc and tim groups' commands are in their own help
            std::fprintf(out, "  %-8s %s\n", row.word, row.summary);
    // The help text of the command-less form serves here as the paragraph below the command list,
    // so an edit to that row shows in both places.
    std::fprintf(out, "\n%s\n\n", row_of(Command::automatic).text.c_str());
    std::fputs("'velkit help COMMAND' shows the options of a command; -V or --version the\n"
               "version.\n\n",
               out);
    std::fputs(STATUSES, out);
}

std::string option_label(const OptionRow& row)
{
    // Four spaces take the place of "-f, " where there is no letter, so that the long names line
    // up: "-o, --output OUT" stands above "    --max-size N".
    std::string label = row.short_name != 0 ? std::string("-") + row.short_name + ", " : "    ";
    label += std::string("--") + row.long_name;
    if (row.value != nullptr)
        label += std::string(" ") + row.value;
    return label;
}

// `text` in lines that fit `width` columns after an indent of `indent`
// (the first line's indent is already printed).
std::string wrapped(const std::string& text, size_t indent, size_t width)
{
    // Collects letters into word and places the word when a space, a line break or the end comes.
    // column counts what the current line holds, its indent included, so width is the full width
    // of the line and not that of the text alone.
    std::string out, word;
    size_t column = indent;
    // Runs one step past the last letter, so that the end of the text places the last word just as
    // a space would.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ' && text[i] != '\n') {
            word += text[i];
            continue;
        }
        // Several spaces or breaks in a row leave word empty and are passed over, so they come out
        // as a single space.
        if (word.empty())
            continue;
        // The 1 is the space before the word. With a width of 79, a line at column 70 takes a word
        // of 8 letters (70 + 1 + 8 = 79), while one of 9 goes to the next line. column > indent
        // means the line already holds a word, so a word too long for a line is printed as it is
        // rather than after an empty line.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        word.clear();
    }
    return out;
}

// Tells which options bring the note on hex, K and M into a command's help. --clut, --bpp, --width
// and --jobs stay out because they take plain digits. --tim-offset needs no case: the commands
// that have it also have --offset, which brings the note.
bool takes_number(Id id)
{
    switch (id) {
    case Id::max_size: case Id::offset: case Id::align: case Id::min_size: case Id::slot:
    case Id::pad: case Id::track:
        return true;
    default:
        return false;
    }
}

void print_command_help(Command command, FILE* out)
{
    // For a group word such as disc this prints the usage and text alone, since no option row
    // carries its bit; the group's commands are listed in the text.
    const CommandRow& row = row_of(command);
    std::fprintf(out, "Usage: %s\n\n%s\n", row.usage, row.text.c_str());
    bool any = false, numbers = false;
    for (const OptionRow& option : OPTIONS) {
        if (!(option.commands & bit(command)))
            continue;
        // The heading waits for the first row that fits, so a page without options does not show
        // an empty list.
        if (!any)
            std::fputs("\nOptions:\n", out);
        any = true;
        numbers = numbers || takes_number(option.id);
        // Two spaces, a label of 22 and two more spaces make the 26 columns given to wrapped as
        // the indent, so change these numbers together. The longest label now, --description TEXT
        // with its four leading spaces, fills the 22 exactly; a longer one would push its first
        // line to the right.
        std::fprintf(out, "  %-22s  %s\n", option_label(option).c_str(),
                     wrapped(option.help, 26, 79).c_str());
    }
    if (numbers)
        std::fprintf(out, "\n%s", NUMBERS);
    // These are the commands whose page carries the paragraph on pipes and devices.
    if (bit(command) & (UNPACK | LIST | CHECK | SCAN | INSERT))
        std::fprintf(out, "\n%s", read_limits_text().c_str());
    // The pages of help and of the three groups describe no run of their own, so they leave out
    // the exit status.
    if (command != Command::help && command != Command::disc && command != Command::tim &&
        command != Command::patch)
        std::fprintf(out, "\n%s", STATUSES);
}

// The row of an option of `command`: by its long name, or by its letter.
const OptionRow* find_option(Command command, const std::string& long_name, char short_name)
{
    // There are three outcomes. A row of this command is returned; a name that just other commands
    // have ends the run here, with a message that says so; a name found nowhere gives null, and
    // the caller words that error. The last mismatch is kept in other to tell the second case from
    // the third.
    const OptionRow* other = nullptr;
    for (const OptionRow& row : OPTIONS) {
        // An empty long_name means a search by letter. The test against 0 matters for an argument
        // like "--=x", whose name is empty too: it arrives with letter 0, which would otherwise
        // match the rows that have no letter.
        bool named = long_name.empty() ? row.short_name == short_name && short_name != 0
                                       : long_name == row.long_name;
        if (!named)
            continue;
        if (row.commands & bit(command))
            return &row;
        other = &row;
    }
    if (other != nullptr) {
        std::string shown = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
        // The command-less form has its own message because its command word is empty and the
        // general one would end in nothing.
        if (command == Command::automatic)
            usage_error(command, shown + " needs a command word (see 'velkit --help')");
        usage_error(command, shown + " is not an option of " + command_word(command));
    }
    return nullptr;
}

// The one wording of --pad's errors, whatever was typed.
const std::string PAD_TAKES = "--pad takes a byte (0 to 255, or 0x00 to 0xFF), not ";

void parse_size_option(Command command, const char* name, const std::string& text, Number& n)
{
    // n is written just when the text is a number. Zero and huge values pass here, since the
    // limits depend on the option: --align is held to 1 and up in check_together, and --pad to a
    // byte in check_insert.
    if (!parse_number(text, n))
        usage_error(command, std::string(name) +
                                 " takes a number of bytes (digits, 0x hex, or a K or M suffix), not '" +
                                 text + "'");
}

void parse_count_option(Command command, const char* name, const std::string& text, Number& n)
{
    // The digits are tested first because parse_number alone would also take "0x10" and "1K",
    // which make no sense as a count. The test for empty text is needed, as a search for a wrong
    // character finds none there.
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !parse_number(text, n) || n.value > 0xFFFF)
        usage_error(command, std::string(name) + " takes a number from 0 to 65535, not '" + text + "'");
}

unsigned parse_jobs(Command command, const std::string& text)
{
    Number n;
    // Plain digits again, as for the counts, but 0 is refused: the default number of threads is
    // had by leaving --jobs out. The upper bound also makes the cast below lossless.
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !parse_number(text, n) || n.value == 0 || n.value > 1024)
        usage_error(command, "--jobs takes a number from 1 to 1024, not '" + text + "'");
    return unsigned(n.value);
}

// Called in the order of the command line, with an empty value for a flag. A repeated option
// replaces the earlier value, except --offset, which adds one more stream. Rules between options
// wait for check_together, when the whole line has been read.
void apply(Options& o, const OptionRow& row, const std::string& value)
{
    switch (row.id) {
    case Id::force: o.force = true; break;
    case Id::quiet: o.quiet = true; break;
    case Id::json: o.json = true; break;
    case Id::to_stdout: o.to_stdout = true; break;
    case Id::recursive: o.recursive = true; break;
    case Id::best: o.best = true; break;
    case Id::fit: o.fit = true; break;
    case Id::keep_damaged: o.keep_damaged = true; break;
    // Changes the command in the middle of the line, so the words after it are looked up among
    // unpack's options and errors name unpack. -t after -d is therefore refused, because it
    // belongs to the command-less form alone. --test works in the same way for check.
    case Id::decompress: o.command = Command::unpack; break;
    case Id::test: o.command = Command::check; break;
    // Accepted without effect, as its help says.
    case Id::keep: break;
    // A "-" is kept as it stands here; check_together turns it into to_stdout once the rules that
    // look for it have run.
    case Id::out: o.out = value; break;
    case Id::out_dir: o.out_dir = value; break;
    case Id::suffix:
        o.suffix = value;
        // Tells a suffix that was typed from the default, even where both are the same text.
        // check_streams needs this to refuse --suffix for streams inside a file.
        o.suffix_given = true;
        break;
    case Id::budgets: o.budgets = value; break;
    case Id::max_size:
        parse_size_option(o.command, "--max-size", value, o.max_size);
        // 0 is a value that can be typed, so a flag of its own says whether the option was given.
        // --track, --slot, --clut and --tim-offset have such flags for the same reason.
        o.has_max_size = true;
        break;
    case Id::offset:
        // The entry is added first and parsed in place. A bad number ends the run, so a half-made
        // entry is not seen later.
        o.offsets.emplace_back();
        parse_size_option(o.command, "--offset", value, o.offsets.back());
        break;
    case Id::from_scan: o.from_scan = value; break;
    case Id::disc_file: o.disc_file = value; break;
    case Id::no_move: o.no_move = true; break;
    case Id::dry_run: o.dry_run = true; break;
    case Id::pack: o.pack = true; break;
    case Id::manifest: o.manifest = value; break;
    case Id::track:
        parse_size_option(o.command, "--track", value, o.track);
        o.has_track = true;
        break;
    // A 0 is stored here and refused in check_together.
    case Id::align: parse_size_option(o.command, "--align", value, o.align); break;
    case Id::min_size: parse_size_option(o.command, "--min-size", value, o.min_size); break;
    case Id::greedy_only: o.greedy_only = true; break;
    case Id::all: o.all = true; break;
    case Id::slot:
        parse_size_option(o.command, "--slot", value, o.slot);
        o.has_slot = true;
        break;
    case Id::pad:
        // Worded by PAD_TAKES instead of parse_size_option, since a byte is asked for and not a
        // size. A number above 255 passes this point and is refused in check_insert with the same
        // words.
        if (!parse_number(value, o.pad))
            usage_error(o.command, PAD_TAKES + ("'" + value + "'"));
        break;
    case Id::in_place: o.in_place = true; break;
    case Id::jobs: o.jobs = parse_jobs(o.command, value); break;
    case Id::clut:
        parse_count_option(o.command, "--clut", value, o.clut);
        o.has_clut = true;
        break;
    case Id::all_cluts: o.all_cluts = true; break;
    case Id::like: o.like = value; break;
    case Id::new_palette: o.new_palette = true; break;
    case Id::raw: o.raw = true; break;
    case Id::bpp: parse_count_option(o.command, "--bpp", value, o.bpp); break;
    case Id::width: parse_count_option(o.command, "--width", value, o.width); break;
    case Id::palette: o.palette = value; break;
    case Id::tim_offset:
        parse_size_option(o.command, "--tim-offset", value, o.tim_offset);
        o.has_tim_offset = true;
        break;
    case Id::patch_format: o.patch_format = value; break;
    case Id::description: o.description = value; break;
    case Id::undo: o.undo = true; break;
    case Id::revert: o.revert = true; break;
    case Id::patch_file: o.patch = value; break;
    case Id::help:
        // Shows the command as it is at this point of the line, so "velkit -d -h" gives unpack's
        // page. The run ends at once: words before -h have been checked, those after it are not
        // looked at. The exit status comes from with_stdout_closed, because the help is this run's
        // output.
        print_command_help(o.command, stdout);
        std::exit(with_stdout_closed(0));
    }
}

// A quiet question, unlike find_option, which ends the run when the option belongs to other
// commands.
bool has_option(Command command, Id id)
{
    for (const OptionRow& row : OPTIONS)
        if (row.id == id && (row.commands & bit(command)))
            return true;
    return false;
}

// Ends the run on the letter at `k` of `word`, which no option of the command
// has. A number (-19, a compression level elsewhere) is named whole.
[[noreturn]] void unknown_letter(Command command, const std::string& word, size_t k)
{
    // The search starts after the dash, so "-19" counts as a number and "-f9" does not. Under
    // pack, -19 gets the hint about --best; under list, which has no --best, it gets the plain
    // message.
    if (word.find_first_not_of("0123456789", 1) == std::string::npos) {
        std::string message = "unknown option " + word;
        if (has_option(command, Id::best))
            message += " (there are no levels: --best packs the smallest stream)";
        usage_error(command, message);
    }
    std::string message = std::string("unknown option -") + word[k];
    // With grouped letters the whole word is shown as well: in "-fx" the x is named, followed by
    // "(in -fx)".
    if (word.size() > 2)
        message += " (in " + word + ")";
    usage_error(command, message);
}

// Reads the options and files after the command word.
void parse_words(Options& o, const std::vector<std::string>& args, size_t first)
{
    // Counted by index because value_of below steps over an option's value, which must not be read
    // again as a file or an option.
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next word as the value, whatever it begins with, so "-o -" hands over the
        // dash. It moves i, which it holds by reference, and so must be called once at most for
        // each option.
        auto value_of = [&](const OptionRow& row, const std::string& shown) {
            if (i + 1 >= args.size())
                usage_error(o.command, shown + " needs a value (" + row.value + ")");
            return args[++i];
        };
        // What follows is taken as files even when it starts with a dash, which is the way to name
        // a file such as -x.
        if (a == "--") {
            o.files.insert(o.files.end(), args.begin() + long(i) + 1, args.end());
            return;
        }
        // The size test also sends an empty argument to the files and keeps a[1] below within the
        // word.
        if (a.size() < 2 || a[0] != '-') { // "-" is standard input
            o.files.push_back(a);
        } else if (a[1] == '-') {
            size_t equals = a.find('=');
            // Cut at the first '=', so a value may hold more of them. In "--max-size=64K" the sign
            // is at index 10, and 10 - 2 letters from index 2 on give "max-size"; without a sign
            // the rest of the word is the name.
            std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionRow* row = find_option(o.command, name, 0);
            if (row == nullptr)
                usage_error(o.command, "unknown option --" + name);
            // Kept apart from the value's text, so that "--suffix=" means an empty suffix and does
            // not swallow the next word.
            bool inline_value = equals != std::string::npos;
            if (row->value == nullptr && inline_value)
                usage_error(o.command, "--" + name + " takes no value");
            if (row->value == nullptr)
                apply(o, *row, "");
            else
                apply(o, *row, inline_value ? a.substr(equals + 1) : value_of(*row, "--" + name));
        } else {
            // Letters may be grouped (-fq); a letter that takes a value takes
            // the rest of the word, or the next word.
            for (size_t k = 1; k < a.size(); ++k) {
                // o.command is read afresh for every letter, because -d and -t change it. "-dc"
                // therefore works, with c looked up as unpack's, while "-cd" is refused: when c is
                // reached there is no command word yet.
                const OptionRow* row = find_option(o.command, "", a[k]);
                if (row == nullptr)
                    unknown_letter(o.command, a, k);
                std::string shown = std::string("-") + a[k];
                if (row->value == nullptr) {
                    apply(o, *row, "");
                    continue;
                }
                // "-j4" gives "4" from the same word and "-j 4" gives it from the next one; the
                // option has then used up the word, so the loop over its letters must stop.
                apply(o, *row, k + 1 < a.size() ? a.substr(k + 1) : value_of(*row, shown));
                break;
            }
        }
    }
}

// Looks for both kinds of separator on every system, so a suffix refused on Windows is refused
// elsewhere too.
bool has_separator_char(const std::string& s)
{
    return s.find('/') != std::string::npos || s.find('\\') != std::string::npos;
}

// The rules of insert: one image, one offset, one file.
void check_insert(const Options& o)
{
    Command c = o.command;
    // The count is tested first because the checks below read files[0]. The files arrive here with
    // their patterns matched, so a pattern that matches several names is caught by this count.
    if (o.files.size() != 2)
        usage_error(c, "insert takes an IMAGE and a FILE: velkit insert IMAGE --offset N FILE");
    // The offsets are a list for the sake of the other commands; insert works on one slot and
    // needs exactly one.
    if (o.offsets.size() != 1)
        usage_error(c, "insert needs the offset of the stream to replace (--offset N, once)");
    // This refusal concerns the IMAGE alone; a '-' for the FILE gets past it.
    if (o.files[0] == "-")
        usage_error(c, "the IMAGE cannot be standard input: insert writes into it");
    if (!o.disc_file.empty() && o.in_place)
        usage_error(c, "--in-place writes a slot of a flat image; with --file the disc's sectors are "
                       "rewritten through the safe save");
    // The parsed number has 64 bits, so its range is tested here. --pad 0x100 is a valid number
    // and stops at this point, shown in hex as it was typed.
    if (o.pad.value > 0xFF)
        usage_error(c, PAD_TAKES + show(o.pad));
}

// The rules of the streams inside files (--offset, --from-scan).
void check_streams(const Options& o)
{
    Command c = o.command;
    // One names the offsets by hand, the other takes them from a saved scan; together they would
    // leave open which streams are meant.
    if (!o.offsets.empty() && !o.from_scan.empty())
        usage_error(c, "--offset and --from-scan do not go together");
    if (o.recursive)
        usage_error(c, "-r walks directories; --offset and --from-scan take the files themselves");
    // Just unpack is named, since check uses the suffix to choose files for -r and not to name an
    // output.
    if (o.suffix_given && c == Command::unpack)
        usage_error(c, "--suffix does not apply to streams inside a file: each is written to "
                       "FILE@0xN.bin (or below --out-dir)");
    if (!o.from_scan.empty() && (o.to_stdout || !o.out.empty()))
        usage_error(c, "-o and -c name the output of a single stream; --from-scan finds several");
    // Compares values and not what was typed, so 16 and 0x10 are the same offset. For unpack, two
    // equal offsets would lead to one output name. Each pair is looked at once, with k below i.
    for (size_t i = 0; i < o.offsets.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (o.offsets[i].value == o.offsets[k].value)
                usage_error(c, "the offset " + show(o.offsets[i]) + " is given twice");
    // Several streams from standard input would mean several passes over bytes that come once. A
    // single --offset is allowed.
    bool from_stdin = false;
    for (const std::string& f : o.files)
        from_stdin = from_stdin || f == "-";
    if (from_stdin && (o.offsets.size() > 1 || !o.from_scan.empty()))
        usage_error(c, "standard input can be read only once; save it to a file to take several "
                       "streams out of it");
}

// The rules of the patch commands and of disc replace --patch.
void check_patch(const Options& o)
{
    // Runs for every command, so each rule names the commands it is for and leaves the others
    // alone.
    Command c = o.command;
    if (c == Command::patch_make && o.files.size() != 2)
        usage_error(c, "patch make takes an ORIGINAL and a MODIFIED: velkit patch make ORIGINAL MODIFIED -o PATCH");
    if (c == Command::patch_make && o.out.empty())
        usage_error(c, "patch make needs the patch's name: -o PATCH");
    if (c == Command::patch_apply && o.files.size() != 2)
        usage_error(c, "patch apply takes a PATCH and an ORIGINAL: velkit patch apply PATCH ORIGINAL [-o OUT]");
    // Looks for the dash itself, so this has to run before check_together turns "-o -" into
    // to_stdout.
    if ((c == Command::patch_make || c == Command::patch_apply) && o.out == "-")
        usage_error(c, "-o names a file; a patch or an image is not written to standard output");
    // Without --patch these options would have nothing to describe, and ignoring them would hide a
    // forgotten --patch.
    if (c == Command::disc_replace && o.patch.empty() &&
        (!o.patch_format.empty() || !o.description.empty() || o.undo))
        usage_error(c, "--format, --description and --undo describe the patch of --patch PATCH");
    if (c == Command::disc_replace && !o.patch.empty() && !o.out.empty())
        usage_error(c, "--patch writes no image, so -o has none to name");
    if (c == Command::disc_replace && !o.patch.empty() && o.in_place)
        usage_error(c, "--patch leaves the image as it is; --in-place writes into it: one or the other");
    // True for the patch commands, and for disc replace when it makes a patch instead of an image.
    bool patches = (bit(c) & PATCHES) != 0 || (c == Command::disc_replace && !o.patch.empty());
    velpack::PatchFormat named;
    // The format found is not kept; the lookup is there to refuse an unknown name before work
    // starts. An empty --format passes, since the patch's ending may then name the format.
    if (patches && !o.patch_format.empty() && !velpack::patch_format_named(o.patch_format, named))
        usage_error(c, "--format takes vcdiff, ppf or bps, not '" + o.patch_format + "'");
    for (const std::string& f : o.files)
        if ((bit(c) & PATCHES) && f == "-")
            usage_error(c, "patches and images are read at many places: name them as files, not -");
}

// The rules between options, once all are read.
void check_together(Options& o)
{
    // The order of the steps matters, because some change o on the way: a '-' may be added to the
    // files, and "-o -" becomes to_stdout. Rules that look for the typed form come before that
    // change, rules on the final form after it.
    Command c = o.command;
    bool streams = !o.offsets.empty() || !o.from_scan.empty();
    // insert also uses --offset, but for the place it writes to, so it has rules of its own in
    // place of those for reading streams.
    if (c == Command::insert)
        check_insert(o);
    else if (streams)
        check_streams(o);
    bool images = c == Command::scan || (bit(c) & DISCS) != 0;
    // IMAGE and its pairs make an odd count: 3 or 5 arguments pass, 4 do not. With --manifest the
    // pairs may all come from the file, so IMAGE alone is enough, but it cannot be left out.
    if (c == Command::disc_replace &&
        ((o.files.size() < 3 && o.manifest.empty()) || o.files.empty() || o.files.size() % 2 == 0))
        usage_error(c, "disc replace takes an IMAGE and pairs of PATH FILE: "
                       "velkit disc replace IMAGE PATH FILE [PATH FILE]...");
    if (c == Command::disc_replace && o.in_place && !o.out.empty())
        usage_error(c, "--in-place writes into IMAGE itself; -o NEW leaves it as it is: one or the other");
    // Like the rule in check_patch, this has to see the dash before it is cleared below.
    if (c == Command::disc_replace && o.out == "-")
        usage_error(c, "-o names the new image's file; a disc image is not written to standard output");
    if (o.pack && o.best)
        usage_error(c, "--pack and --best do not go together (--best packs the smallest stream)");
    check_patch(o);
    // As gzip and zstd do: no FILE, and data piped in, is standard input.
    bool reads_stdin = (bit(c) & (PACK | UNPACK | CHECK | LIST)) != 0 && o.disc_file.empty();
    // On a terminal nothing is added, so the user gets the error below and not a program that
    // waits for typing. With --from-scan the saved scan names the images, and with --file the
    // input has to be a disc image, so neither falls back on standard input.
    if (o.files.empty() && o.from_scan.empty() && reads_stdin && !os::is_terminal(stdin))
        o.files.push_back("-");
    if (o.files.empty() && o.from_scan.empty())
        usage_error(c, std::string(c == Command::automatic ? "velkit" : command_word(c)) +
                           (images ? " needs at least one IMAGE" : " needs at least one FILE"));
    // scan is let through because it can take its image in order from a pipe; the disc commands
    // read at many places.
    for (const std::string& f : o.files)
        if (images && f == "-" && c != Command::scan)
            usage_error(c, "a disc image is read at many places: name it as a file, not -");
    // The order of the tests keeps files[0] valid. Without --from-scan the list cannot be empty
    // after the check above, insert has exactly two files by check_insert, and the other commands
    // reach the last test with exactly one.
    if (!o.disc_file.empty() && (!o.from_scan.empty() || (c != Command::insert && o.files.size() != 1) || o.files[0] == "-"))
        usage_error(c, "--file PATH names a file inside one disc IMAGE: " + std::string(command_word(c)) +
                           " IMAGE --file PATH");
    // From here on, -c and "-o -" are the same thing. As out is cleared, giving both is no
    // conflict for the test of -c with -o below.
    if (o.out == "-") {
        o.out.clear();
        o.to_stdout = true;
    }
    // A lone '-' as input without -o also counts as writing to standard output. This is a local
    // value, so o.to_stdout still says what was asked for. It lets the terminal test below cover
    // "velkit pack" fed from a pipe.
    bool to_stdout = o.to_stdout || (o.files.size() == 1 && o.files[0] == "-" && o.out.empty());
    if ((c == Command::pack || c == Command::unpack) && to_stdout && !o.force &&
        os::is_terminal(stdout))
        usage_error(c, "standard output is a terminal: the bytes are not written to it (redirect "
                       "it, or -f writes them all the same)");
    // Both decide what is reported on the files, and silence and a JSON report cannot both be had.
    if (o.quiet && o.json)
        usage_error(c, "-q and --json do not go together");
    if (o.to_stdout && !o.out.empty())
        usage_error(c, "-c and -o do not go together");
    if ((o.to_stdout || !o.out.empty()) && !o.out_dir.empty())
        usage_error(c, "--out-dir does not go with -o or -c");
    // The commands left out take more than inputs in their file list: disc extract has paths on
    // the disc after the IMAGE, disc replace has pairs, and patch make and apply have two files.
    // Counting files would refuse correct uses of -o there.
    if ((o.to_stdout || !o.out.empty()) && (o.files.size() != 1 || o.recursive) &&
        c != Command::disc_extract && c != Command::disc_replace && !(bit(c) & PATCHES))
        usage_error(c, std::string(o.to_stdout ? "-c" : "-o") +
                           " names the output of a single FILE; use --out-dir for several");
    // One file may still hold several streams, which the count of files above does not show.
    if ((o.to_stdout || !o.out.empty()) && o.offsets.size() > 1)
        usage_error(c, std::string(o.to_stdout ? "-c" : "-o") +
                           " names the output of a single stream; leave it out to name each "
                           "after its offset");
    // A separator in the suffix would turn part of the output's name into a directory.
    if (has_separator_char(o.suffix))
        usage_error(c, "--suffix takes an ending, not a path: '" + o.suffix + "'");
    bool renames = c == Command::pack || c == Command::unpack || c == Command::automatic;
    // With an empty suffix the output would have its input's own name, so it needs another place
    // to go. Streams inside a file are left out because their names are built from the offset.
    if (renames && !streams && o.suffix.empty() && o.out_dir.empty() && o.out.empty() &&
        !o.to_stdout)
        usage_error(c, "--suffix '' keeps the names, so it needs --out-dir (or -o, -c)");
    if (o.fit && o.best)
        usage_error(c, "--fit and --best do not go together (--best alone packs the smallest stream)");
    // For pack alone: insert measures against its slot and disc replace against the file's
    // sectors, so they need no budget option.
    if (o.fit && c == Command::pack && !o.has_max_size && o.budgets.empty())
        usage_error(c, "--fit needs a budget (--max-size or --budgets)");
    // 0 has no multiples to step through, so the smallest step is 1.
    if (o.align.value == 0)
        usage_error(c, "--align takes a number from 1 up (1 tries every offset)");
    // Counted last, when the patterns are matched and a '-' for piped data has been added; each
    // comparison adds 0 or 1.
    size_t stdin_inputs = 0;
    for (const std::string& f : o.files)
        stdin_inputs += f == "-";
    if (stdin_inputs > 1)
        usage_error(c, "standard input (-) can be read only once");
    // The command-less form picks between packing and unpacking by content, and this rule keeps it
    // to named files.
    if (stdin_inputs > 0 && c == Command::automatic)
        usage_error(c, "the command-less form takes files; name a command to read standard input");
}

// The file arguments with their patterns matched: on Windows velkit does
// what a POSIX shell has done before it starts. disc extract's PATHs after
// its IMAGE are paths on the disc, not files here.
void match_patterns(Options& o)
{
    // Builds a new list because one pattern may become several names; they take the pattern's
    // place, so the order of the arguments is kept.
    std::vector<std::string> files;
    for (size_t i = 0; i < o.files.size(); ++i) {
        // Starts as the argument itself, which is what stays when the match is skipped for a path
        // on the disc.
        std::vector<std::string> names{o.files[i]};
        bool on_disc = o.command == Command::disc_extract && i > 0;
        // An argument that matches nothing ends the run here, before check_together counts the
        // files.
        if (!on_disc && !os::matching_files(o.files[i], names))
            usage_error(o.command, "no file matches " + quoted_name(o.files[i]));
        files.insert(files.end(), names.begin(), names.end());
    }
    o.files.swap(files);
}

} // namespace

// Empty for the command-less form, which is why messages that may meet it choose other words
// first. The text belongs to the static table and is not to be freed.
const char* command_word(Command command)
{
    return row_of(command).word;
}

// Takes decimal digits, digits with one K or M in either case, or 0x and hex digits. number is
// written at the end alone, so after a failure it still holds what it held before. "64K" gives
// 65536 and "0x10" gives 16.
bool parse_number(const std::string& text, Number& number)
{
    // A bare "0x" is too short to count as hex. It is then read as the digit 0 with the tail "x",
    // which is refused below.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
    size_t start = hex ? 2 : 0;
    size_t end = text.find_first_not_of(digits, start);
    // The first test catches text with no digit at the front, such as "K" or "-5"; the second
    // catches empty text, where the search has nothing to find and returns npos.
    if (end == start || text.size() == start)
        return false;
    // The tail must be exactly one suffix letter, so "64KB" and "64 K" are refused. Hex takes no
    // suffix: "0x10K" fails as well.
    std::string tail = end == std::string::npos ? "" : text.substr(end);
    uint64_t scale = 1;
    if (!hex && (tail == "K" || tail == "k"))
        scale = 1024;
    else if (!hex && (tail == "M" || tail == "m"))
        scale = 1024 * 1024;
    else if (!tail.empty())
        return false;
    uint64_t value = 0, base = hex ? 16 : 10;
    for (size_t i = start; i < (end == std::string::npos ? text.size() : end); ++i) {
        char ch = text[i];
        // The digit set above has let through just digits and, for hex, the letters a to f.
        // Setting bit 0x20 turns a capital into its small letter, so 'F' and 'f' both give 15.
        uint64_t d = ch <= '9' ? uint64_t(ch - '0') : uint64_t((ch | 0x20) - 'a' + 10);
        // Tested before multiplying, since an unsigned overflow would wrap without a sign. For
        // 18446744073709551615 the last step has 1844674407370955161 against (UINT64_MAX - 5) /
        // 10, which is equal and passes; with a final 6 the bound is one lower and the number is
        // refused.
        if (value > (UINT64_MAX - d) / base)
            return false;
        value = value * base + d;
    }
    // The same care for the suffix: 18014398509481983K is the most that fits, and one more would
    // pass 64 bits.
    if (value > UINT64_MAX / scale)
        return false;
    number.value = value * scale;
    // Remembered so that show can print the number in the base it was typed in.
    number.hex = hex;
    return true;
}

std::string show(const Number& number)
{
    // 32 bytes are enough: the largest value has 20 decimal digits, or 0x and 16 hex ones. A
    // suffix is not kept, so 64K is shown as 65536.
    char text[32];
    std::snprintf(text, sizeof text, number.hex ? "0x%llX" : "%llu",
                  static_cast<unsigned long long>(number.value));
    return text;
}

// Prints the message and where to find help, then ends the process with status 1. Callers put no
// return after it and go on as if the tested condition were false, so it must not come back. A
// command of two words gives "velkit help disc list", which parse_arguments understands.
void usage_error(Command command, const std::string& message)
{
    // help's own errors are about a command word: the list of them helps.
    std::string help = command == Command::automatic ? "'velkit --help' for the options"
                       : command == Command::help
                           ? "'velkit help' for the commands"
                           : std::string("'velkit help ") + command_word(command) + "' for the options";
    std::fprintf(stderr, "velkit: %s\nRun %s.\n", message.c_str(), help.c_str());
    std::exit(1);
}

// Expects the arguments without the program's name, which main has removed. It returns just when
// there is a command to carry out; help, version and errors end the process here.
Options parse_arguments(const std::vector<std::string>& args)
{
    Options o;
    // Nothing to do is an error, so the overview goes to standard error with status 1; when asked
    // for by --help it goes to standard output instead.
    if (args.empty()) {
        print_overview(stderr);
        std::exit(1);
    }
    const std::string& first = args[0];
    // Looked for as the first word alone. Later on the line, -h is an option like others and shows
    // its command's page, while -V is not in the option table at all.
    if (first == "--help" || first == "-h") {
        print_overview(stdout);
        std::exit(with_stdout_closed(0));
    }
    if (first == "--version" || first == "-V") {
        std::printf("%s\n", VERSION);
        std::exit(with_stdout_closed(0));
    }
    Command command = Command::automatic;
    // When the first word is no command, command stays automatic and named is false; the word is
    // then read again below as an option or a file.
    bool named = find_command(first, command);
    o.command = command;
    if (command == Command::help) {
        // "disc list" is one command in two words.
        std::string asked_word = args.size() > 1 ? args[1] : "";
        // words counts help itself and the command asked for: "help disc list" uses 3 and "help
        // pack" 2. "help pack list" also counts 2, so its third word is one too many and is
        // refused below.
        size_t words = args.size() > 2 && (args[1] == "disc" || args[1] == "tim" || args[1] == "patch") ? 3 : 2;
        if (words == 3)
            asked_word += " " + args[2];
        Command asked;
        if (args.size() > words)
            usage_error(command, "help takes one COMMAND at most");
        // The size is tested first because "velkit help" alone has no args[1] to look at.
        if (args.size() == 1 || args[1] == "--help" || args[1] == "-h")
            print_overview(stdout);
        else if (find_command(asked_word, asked))
            print_command_help(asked, stdout);
        else
            usage_error(command, "no such command: " + asked_word + nearest_command(asked_word));
        std::exit(with_stdout_closed(0));
    }
    // Without a command word, parsing starts at the first argument itself, which is then an option
    // or a file.
    size_t first_word = named ? 1 : 0;
    if (command == Command::disc) {
        // A missing second word is an error, shown on standard error with status 1; the same page
        // asked for with --help goes to standard output with the status of a normal run.
        if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
            print_command_help(Command::disc, args.size() < 2 ? stderr : stdout);
            std::exit(args.size() < 2 ? 1 : with_stdout_closed(0));
        }
        // The two words are joined with a space, as the table stores them, and found as one
        // command. On success command is no longer disc, so the tests for tim and patch below do
        // not apply.
        if (!find_command("disc " + args[1], command))
            usage_error(Command::disc, "no such disc command: " + args[1] +
                                           " (list, extract, check, scan, replace or rollback)");
        // parse_words looks its options up by o.command, so this has to hold the full command and
        // not the group. The words begin after the two just used.
        o.command = command;
        first_word = 2;
    }
    if (command == Command::tim) {
        if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
            print_command_help(Command::tim, args.size() < 2 ? stderr : stdout);
            std::exit(args.size() < 2 ? 1 : with_stdout_closed(0));
        }
        // Works as for disc: the joined words have to be in the table, and command changes just
        // when they are.
        if (!find_command("tim " + args[1], command))
            usage_error(Command::tim, "no such tim command: " + args[1] +
                                          " (info, export or import)");
        o.command = command;
        first_word = 2;
    }
    if (command == Command::patch) {
        if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
            print_command_help(Command::patch, args.size() < 2 ? stderr : stdout);
            std::exit(args.size() < 2 ? 1 : with_stdout_closed(0));
        }
        // The message lists the commands by hand, here and for the other two groups, so a new one
        // has to be added there as well as to the table.
        if (!find_command("patch " + args[1], command))
            usage_error(Command::patch, "no such patch command: " + args[1] + " (make, apply or info)");
        o.command = command;
        first_word = 2;
    }
    parse_words(o, args, first_word);
    // Done before the patterns are matched, so that a mistyped command gets its own message
    // instead of one about a file that is not found.
    if (!named && !o.files.empty())
        refuse_unknown_command(o.files[0]); // after options too: velkit -f chekc *.cmp
    match_patterns(o);
    // Comes last because its rules count files and compare options, which needs the whole line
    // read and the patterns replaced by names.
    check_together(o);
    return o;
}

} // namespace velkit
