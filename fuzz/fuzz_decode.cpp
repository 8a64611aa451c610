// Arbitrary bytes through the decoder, as they stand and behind the marker
// (also with room behind them):
// no read or write outside a block, the decoder gives what a plain
// byte-by-byte decoder gives, the code walk reads every stream as the
// decoder does, and whatever comes out survives a round trip through the
// encoder.
#include <algorithm>

#include "codec/velpack.h"
#include "fuzz_support.h"
#include "tests/reference_decoder.h"

// Bytes, stop and warnings are the plain decoder's, plain and embedded,
// through each fast loop: the one a decode runs and the one other
// processors run.
static void check_against_reference(const Bytes& stream)
{
    for (bool embedded : {false, true}) {
        for (FastLoop loop : {FastLoop::plain, FastLoop::shuffle}) {
            Bytes exact(stream); // no slack behind the block
            DecodeResult r = decode_block_in(loop, exact.data(), exact.size(), embedded);
            ReferenceDecoded want = reference_decode(exact.data(), exact.size(), embedded);
            FUZZ_CHECK(r.warnings == want.warnings);
            FUZZ_CHECK(r.read_pos == want.read_pos);
            FUZZ_CHECK(r.output.pos == want.bytes.size());
            FUZZ_CHECK(std::equal(want.bytes.begin(), want.bytes.end(), r.output.base));
        }
    }
}

// A windowed decode hands on the same bytes and stops as the plain
// decoder, in windows from the smallest allowed to a few steps' room, so
// that hand-overs fall inside and between every kind of code.
static void append_to(void* context, const uint8_t* bytes, size_t size)
{
    FUZZ_CHECK(size > 0);
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + size);
}

static void check_windowed(const Bytes& stream)
{
    for (bool embedded : {false, true}) {
        Bytes exact(stream);
        ReferenceDecoded want = reference_decode(exact.data(), exact.size(), embedded);
        for (size_t window : {size_t(0), size_t(4096 + 2048 + 1), size_t(4096 + 2048 + 777),
                              size_t(12000), size_t(OUTPUT_STEP)}) {
            Bytes got;
            HandedOn r =
                decode_windowed(exact.data(), exact.size(), embedded, append_to, &got, window);
            FUZZ_CHECK(r.warnings == want.warnings);
            FUZZ_CHECK(r.read_pos == want.read_pos);
            FUZZ_CHECK(r.plain_size == want.bytes.size());
            FUZZ_CHECK(got == want.bytes);
        }
    }
}

// The walk's warnings and sizes are the decoder's, plain and embedded.
static void check_walk(const Bytes& stream, const DecodedBytes& decoded)
{
    for (bool embedded : {false, true}) {
        velpack::DecodeOptions options;
        options.require_marker = false;
        options.embedded = embedded;
        velpack::Decoded d = velpack::decode(stream.data(), stream.size(), options);
        FUZZ_CHECK(d.error == velpack::Error::none);
        if (!embedded) {
            FUZZ_CHECK(d.warnings == decoded.warnings);
            FUZZ_CHECK(d.size() == decoded.bytes.size());
        }
        Bytes streamed;
        velpack::DecodedTo to =
            velpack::decode_to(stream.data(), stream.size(), append_to, &streamed, options);
        FUZZ_CHECK(to.error == d.error && to.warnings == d.warnings);
        FUZZ_CHECK(to.stream_size == d.stream_size && to.plain_size == d.size());
        FUZZ_CHECK(streamed == d.bytes.to_vector());
        // Into blocks of exactly the output's size, a little less, and none,
        // each allocated to its size so that a write past it is caught.
        for (size_t capacity : {d.size(), d.size() / 2, size_t(0)}) {
            Bytes block(capacity);
            velpack::DecodedTo into = velpack::decode_into(stream.data(), stream.size(),
                                                           block.data(), capacity, options);
            FUZZ_CHECK(into.error == d.error && into.warnings == d.warnings);
            FUZZ_CHECK(into.stream_size == d.stream_size && into.plain_size == d.size());
            FUZZ_CHECK(std::equal(block.begin(), block.end(), d.data()));
        }
        velpack::CodeWalk walk(stream.data(), stream.size(), options);
        size_t output = 0;
        for (velpack::Code code; walk.next(code);)
            output += code.output_size;
        FUZZ_CHECK(walk.warnings() == d.warnings);
        FUZZ_CHECK(walk.stream_size() == d.stream_size);
        FUZZ_CHECK(walk.output_size() == d.size() && output == d.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes raw(data, data + size);
    DecodedBytes as_is = decode_bytes(data, size);
    Bytes marked{MARKER};
    marked.insert(marked.end(), data, data + size);
    DecodedBytes behind_marker = decode_bytes(marked.data(), marked.size());
    if (size > 0) { // an empty block holds no stream to walk
        check_walk(raw, as_is);
        check_against_reference(raw);
        check_windowed(raw);
    }
    check_walk(marked, behind_marker);
    check_against_reference(marked);
    check_windowed(marked);
    // The decoder reads codes far from the stream's end through a faster
    // loop than the last few hundred bytes; inputs grow slowly, so the same
    // codes are also decoded with room behind them, each in that loop.
    Bytes roomy(marked);
    roomy.resize(marked.size() + 2 * CODE_SIZE_MAX + 64, 0xFF);
    check_against_reference(roomy);
    check_walk(roomy, decode_bytes(roomy.data(), roomy.size()));
    // Decoded output can be far larger than the stream; keep each run short.
    if (behind_marker.bytes.size() <= (1u << 20))
        check_round_trip(behind_marker.bytes);
    if (as_is.bytes.size() <= (1u << 20))
        check_round_trip(as_is.bytes);
    return 0;
}
