#include "patch/lzma_secondary.h"

#ifdef VELPACK_HAVE_LZMA
#include <lzma.h>

#include <new>
#endif

namespace velpack {
namespace vcdiff {

#ifdef VELPACK_HAVE_LZMA

namespace {

// A fast preset: the sections of a disc patch are a few MiB, and the time
// goes to the search, not to the last percent.
constexpr uint32_t PACK_PRESET = 2;
// Bounds what a hostile stream can make the decoder allocate.
constexpr uint64_t UNPACK_MEMORY_LIMIT = uint64_t(256) << 20;

enum class Role { none, reading, writing, broken };

} // namespace

struct LzmaStream::State {
    lzma_stream strm = LZMA_STREAM_INIT;
    Role role = Role::none;
    ~State() { lzma_end(&strm); }
};

bool have_lzma() { return true; }

LzmaStream::LzmaStream() : state_(new State) {}
LzmaStream::~LzmaStream() = default;

LzmaResult LzmaStream::unpack(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out)
{
    lzma_stream& s = state_->strm;
    if (state_->role == Role::none) {
        const lzma_ret ret = lzma_stream_decoder(&s, UNPACK_MEMORY_LIMIT, 0);
        if (ret != LZMA_OK)
            return ret == LZMA_MEM_ERROR ? LzmaResult::out_of_memory : LzmaResult::damaged;
        state_->role = Role::reading;
    }
    if (state_->role != Role::reading)
        return LzmaResult::damaged;
    try {
        out.resize(expected);
    } catch (const std::bad_alloc&) {
        return LzmaResult::out_of_memory;
    }
    // The section ends when its bytes are all taken and the size it
    // announced is made: the writer flushed there, and the stream goes on
    // in the next window's section.
    s.next_in = in;
    s.avail_in = size;
    s.next_out = out.data();
    s.avail_out = expected;
    while (s.avail_out != 0 || s.avail_in != 0) {
        const size_t before = s.avail_in + s.avail_out;
        const lzma_ret ret = lzma_code(&s, LZMA_RUN);
        if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR) {
            state_->role = Role::broken;
            return LzmaResult::out_of_memory;
        }
        if ((ret != LZMA_OK && ret != LZMA_STREAM_END) || s.avail_in + s.avail_out == before) {
            state_->role = Role::broken;
            return LzmaResult::damaged;
        }
        if (ret == LZMA_STREAM_END && (s.avail_out != 0 || s.avail_in != 0)) {
            state_->role = Role::broken;
            return LzmaResult::damaged;
        }
        if (s.avail_out == 0 && s.avail_in != 0) {
            state_->role = Role::broken; // more than the size it announced
            return LzmaResult::damaged;
        }
    }
    return LzmaResult::ok;
}

bool LzmaStream::pack(const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    lzma_stream& s = state_->strm;
    if (state_->role == Role::none) {
        if (lzma_easy_encoder(&s, PACK_PRESET, LZMA_CHECK_NONE) != LZMA_OK)
            return false;
        state_->role = Role::writing;
    }
    if (state_->role != Role::writing)
        return false;
    try {
        out.resize(lzma_stream_buffer_bound(size));
    } catch (const std::bad_alloc&) {
        state_->role = Role::broken;
        return false;
    }
    s.next_in = in;
    s.avail_in = size;
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret ret;
    while ((ret = lzma_code(&s, LZMA_SYNC_FLUSH)) == LZMA_OK)
        if (s.avail_out == 0)
            break;
    if (ret != LZMA_STREAM_END) {
        state_->role = Role::broken;
        return false;
    }
    out.resize(out.size() - s.avail_out);
    return true;
}

#else

struct LzmaStream::State {};

bool have_lzma() { return false; }

LzmaStream::LzmaStream() = default;
LzmaStream::~LzmaStream() = default;

LzmaResult LzmaStream::unpack(const uint8_t*, size_t, size_t, std::vector<uint8_t>&) { return LzmaResult::missing; }

bool LzmaStream::pack(const uint8_t*, size_t, std::vector<uint8_t>&) { return false; }

#endif

} // namespace vcdiff
} // namespace velpack
