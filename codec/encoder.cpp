#include "codec/encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/copy_finders.h"
#include "codec/match_fast.h"
#include "codec/run_finders.h"
#include "codec/stream_format.h"
#include "shell/files.h"

static void literal_flush(LiteralRun& run, OutputBuffer& out)
{
    if (run.count == 0)
        return;
    out.base[out.pos] = uint8_t(OP_LITERAL + run.count - 1);
    std::memcpy(out.base + out.pos + 1, run.start, run.count);
    out.pos += run.count + 1;
    run.count = 0;
}

static void literal_push(LiteralRun& run, const uint8_t* byte, OutputBuffer& out)
{
    if (run.count == 0)
        run.start = byte;
    if (++run.count == LITERAL_RUN_MAX)
        literal_flush(run, out);
}

OutputBuffer encode_block(const uint8_t* in, size_t n, MatchSearch search)
{
    OutputBuffer out = output_open();
    out.base[out.pos++] = COMPRESSED_MARK;
    MatchFinder* fast = search == SEARCH_FAST ? match_finder_open(in, n) : nullptr;
    LiteralRun literals{in, 0};
    Candidate choice;
    size_t pos = 0;
    while (pos < n) {
        output_make_room(out);
        choice.covered = 0;
        choice.code_size = 1;
        find_run_patterns(in, n, pos, choice);
        find_copies(in, n, pos, fast, choice);
        if (choice.covered == 0) {
            literal_push(literals, in + pos, out);
            ++pos;
        } else {
            literal_flush(literals, out);
            std::memcpy(out.base + out.pos, choice.code, choice.code_size);
            out.pos += choice.code_size;
            pos += choice.covered;
        }
    }
    literal_flush(literals, out);
    out.base[out.pos++] = OP_END;
    match_finder_close(fast);
    return out;
}

void encode_file(const char* in_path, char* out_path)
{
    std::printf("- encoding '%s'\n", in_path);
    size_t n = file_size_of(in_path);
    if (n > INPUT_LIMIT)
        fail("File too big");
    uint8_t* input = load_file(in_path, n);
    OutputBuffer out = encode_block(input, n);
    save_file(out_path, out.base, out.pos);
    output_free(out);
    std::free(input);
}
