#include "programs/velpack/commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codec/velpack.h"
#include "programs/velpack/fatal.h"

namespace {

// The codec reports running out of memory; the command ends with the
// message of a failed allocation, as the growing output block would.
void fail_on(velpack::Error error)
{
    if (error == velpack::Error::out_of_memory)
        fail("Reallocate memory error");
    if (error != velpack::Error::none)
        fail(velpack::error_message(error)); // the checks before keep this from happening
}

// Where -d's output goes as the decoder hands it on: straight into the
// temporary file where the save makes one, so that it is never held whole;
// otherwise into a block held whole for save_file, grown as the decoder's
// own block would grow.
struct PlainOutput {
    char* path = nullptr;
    bool begun = false;
    os::StreamedSavePtr save;
    uint8_t* held = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

constexpr size_t HOLD_STEP = 0x100000;

void hold(PlainOutput& out, const uint8_t* bytes, size_t size)
{
    if (out.capacity - out.size < size) {
        size_t bigger = (out.size + size + HOLD_STEP - 1) / HOLD_STEP * HOLD_STEP;
        void* moved = bigger < out.size ? nullptr : std::realloc(out.held, bigger);
        if (moved == nullptr)
            fail("Reallocate memory error");
        out.held = static_cast<uint8_t*>(moved);
        out.capacity = bigger;
    }
    std::memcpy(out.held + out.size, bytes, size);
    out.size += size;
}

// The first bytes choose the road, so that a decode that ends before any
// (an error) has touched no file or directory.
void take_plain(void* context, const uint8_t* bytes, size_t size)
{
    PlainOutput& out = *static_cast<PlainOutput*>(context);
    if (!out.begun) {
        out.begun = true;
        os::make_parent_dirs(out.path);
        out.save = os::begin_streamed_save(out.path);
    }
    if (out.save != nullptr)
        os::streamed_write(*out.save, bytes, size);
    else
        hold(out, bytes, size);
}

} // namespace

// The warnings come before anything the save says, and a write that failed
// on the way says so only now, as a whole write at the end would have.
void decode_file(const char* in_path, char* out_path)
{
    std::printf("- decoding '%s'\n", in_path);
    size_t length = file_size_of(in_path);
    if (length <= 1)
        fail("File too small");
    if (length > velpack::MAX_PLAIN_SIZE)
        fail("File too big");
    Input input = load_input(in_path, length);
    if (input.data[0] != velpack::MARKER) {
        if (input_cut_short(input))
            fail("File read error");
        fail("File is not compressed");
    }

    PlainOutput out;
    out.path = out_path;
    velpack::DecodedTo plain = velpack::decode_to(input.data, length, take_plain, &out);
    if (!plain || input_cut_short(input)) {
        out.save.reset(); // its temporary file goes
        fail_on(plain.error);
        fail("File read error");
    }
    for (const char* text : velpack::warning_texts(plain.warnings))
        std::printf("WARNING: %s\n\n", text);

    // The input goes first: a system that keeps a mapped file from being
    // replaced or truncated (Windows) then lets the save over it through.
    release_input(input);
    if (out.save != nullptr) {
        finish_save(std::move(out.save));
    } else {
        static const uint8_t NOTHING = 0;
        save_file(out_path, out.held != nullptr ? out.held : &NOTHING, out.size);
    }
    std::free(out.held);
}

void encode_file(const char* in_path, char* out_path)
{
    std::printf("- encoding '%s'\n", in_path);
    size_t n = file_size_of(in_path);
    if (n > velpack::MAX_PLAIN_SIZE)
        fail("File too big");
    Input input = load_input(in_path, n);
    velpack::EncodeOptions every_core;
    every_core.threads = 0;
    velpack::Result stream = velpack::encode(input.data, n, every_core);
    if (input_cut_short(input))
        fail("File read error");
    fail_on(stream.error);
    release_input(input);
    save_file(out_path, stream.data(), stream.size());
}
