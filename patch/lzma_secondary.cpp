#include "patch/lzma_secondary.h"

#ifdef VELPACK_HAVE_LZMA
#include <lzma.h>

#include <new>
#endif

namespace velpack {
namespace vcdiff {

#ifdef VELPACK_HAVE_LZMA

namespace {

// A fast preset: the sections are a few MiB at most, and the time goes to
// the search, not to squeezing the last percent out of them.
constexpr uint32_t PACK_PRESET = 2;
// Bounds what a hostile stream can make the decoder allocate.
constexpr uint64_t UNPACK_MEMORY_LIMIT = uint64_t(256) << 20;

struct Stream {
    lzma_stream strm = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&strm); }
};

} // namespace

bool have_lzma() { return true; }

LzmaResult lzma_unpack(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out)
{
    Stream s;
    lzma_ret ret = lzma_stream_decoder(&s.strm, UNPACK_MEMORY_LIMIT, 0);
    if (ret == LZMA_MEM_ERROR)
        return LzmaResult::out_of_memory;
    if (ret != LZMA_OK)
        return LzmaResult::damaged;
    try {
        out.resize(expected);
    } catch (const std::bad_alloc&) {
        return LzmaResult::out_of_memory;
    }
    // xdelta3 flushes the stream and stops: no index or footer follows the
    // block, so the section ends when its bytes are all taken and the size
    // it announced is made.
    s.strm.next_in = in;
    s.strm.avail_in = size;
    s.strm.next_out = out.data();
    s.strm.avail_out = expected;
    while (s.strm.avail_out != 0 && s.strm.avail_in != 0) {
        ret = lzma_code(&s.strm, LZMA_RUN);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR)
            return LzmaResult::out_of_memory;
        if (ret != LZMA_OK)
            return LzmaResult::damaged;
    }
    // A last call gives what the decoder still holds.
    if (s.strm.avail_out != 0 && ret == LZMA_OK) {
        ret = lzma_code(&s.strm, LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR)
            return LzmaResult::damaged;
    }
    if (s.strm.avail_out != 0 || s.strm.avail_in != 0)
        return LzmaResult::damaged;
    return LzmaResult::ok;
}

bool lzma_pack(const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    Stream s;
    if (lzma_easy_encoder(&s.strm, PACK_PRESET, LZMA_CHECK_NONE) != LZMA_OK)
        return false;
    try {
        out.resize(lzma_stream_buffer_bound(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.strm.next_in = in;
    s.strm.avail_in = size;
    s.strm.next_out = out.data();
    s.strm.avail_out = out.size();
    // Flushed, not finished, as xdelta3 writes it: the block and no index.
    lzma_ret ret;
    while ((ret = lzma_code(&s.strm, LZMA_SYNC_FLUSH)) == LZMA_OK)
        if (s.strm.avail_out == 0)
            return false;
    if (ret != LZMA_STREAM_END)
        return false;
    out.resize(out.size() - s.strm.avail_out);
    return true;
}

#else

bool have_lzma() { return false; }

LzmaResult lzma_unpack(const uint8_t*, size_t, size_t, std::vector<uint8_t>&) { return LzmaResult::missing; }

bool lzma_pack(const uint8_t*, size_t, std::vector<uint8_t>&) { return false; }

#endif

} // namespace vcdiff
} // namespace velpack
