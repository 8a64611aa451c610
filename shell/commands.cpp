#include "shell/commands.h"

#include <cstdio>
#include <cstdlib>

#include "codec/velpack.h"
#include "shell/fatal.h"

// The codec reports running out of memory; the command ends with the
// message of a failed allocation, as the growing output block would.
static void fail_on(velpack::Error error)
{
    if (error == velpack::Error::out_of_memory)
        fail("Reallocate memory error");
    if (error != velpack::Error::none)
        fail(velpack::error_message(error)); // the checks before keep this from happening
}

void decode_file(const char* in_path, char* out_path)
{
    std::printf("- decoding '%s'\n", in_path);
    size_t length = file_size_of(in_path);
    if (length <= 1)
        fail("File too small");
    if (length > velpack::MAX_PLAIN_SIZE)
        fail("File too big");
    uint8_t* stream = load_file(in_path, length);
    if (stream[0] != velpack::MARKER)
        fail("File is not compressed");

    velpack::Decoded plain = velpack::decode(stream, length);
    fail_on(plain.error);
    for (const char* text : velpack::warning_texts(plain.warnings))
        std::printf("WARNING: %s\n\n", text);

    save_file(out_path, plain.data(), plain.size());
    std::free(stream);
}

void encode_file(const char* in_path, char* out_path)
{
    std::printf("- encoding '%s'\n", in_path);
    size_t n = file_size_of(in_path);
    if (n > velpack::MAX_PLAIN_SIZE)
        fail("File too big");
    uint8_t* input = load_file(in_path, n);
    velpack::Result stream = velpack::encode(input, n);
    fail_on(stream.error);
    save_file(out_path, stream.data(), stream.size());
    std::free(input);
}
