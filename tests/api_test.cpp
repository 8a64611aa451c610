// The public interfaces as another program uses them: error values instead
// of exits, embedded streams, the code walk, the greedy check, the C
// interface, and running out of memory in a process that lives on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/smallest_encoder.h"
#include "codec/velpack.h"
#include "codec/velpack_c.h"
#include "support.h"

namespace {

Bytes bytes_of(const velpack::Buffer& b)
{
    return b.to_vector();
}

struct ErrorCase {
    const char* name;
    std::function<velpack::Error()> call;
    velpack::Error expected;
};

class ApiErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApiErrors, ComeBackAsValues)
{
    EXPECT_EQ(GetParam().call(), GetParam().expected);
}

const Bytes OVER_LIMIT(velpack::MAX_PLAIN_SIZE + 1, 0);

INSTANTIATE_TEST_SUITE_P(
    Table, ApiErrors,
    ::testing::Values(
        ErrorCase{"decode_null_empty", [] { return velpack::decode(nullptr, 0).error; },
                  velpack::Error::empty_stream},
        ErrorCase{"decode_without_marker",
                  [] { return velpack::decode(hex("41 42 FF").data(), 3).error; },
                  velpack::Error::not_a_stream},
        ErrorCase{"walk_without_marker",
                  [] {
                      Bytes s = hex("41 42 FF");
                      return velpack::CodeWalk(s.data(), s.size()).error();
                  },
                  velpack::Error::not_a_stream},
        ErrorCase{"encode_over_limit",
                  [] { return velpack::encode(OVER_LIMIT.data(), OVER_LIMIT.size()).error; },
                  velpack::Error::input_too_large},
        ErrorCase{"encode_smallest_over_limit",
                  [] {
                      return velpack::encode_smallest(OVER_LIMIT.data(), OVER_LIMIT.size()).error;
                  },
                  velpack::Error::input_too_large},
        ErrorCase{"encode_null_empty", [] { return velpack::encode(nullptr, 0).error; },
                  velpack::Error::none},
        ErrorCase{"check_content_over_limit",
                  [] {
                      // 61,010 long copies: 16,777,751 bytes of content.
                      Bytes s = expanding_stream(61010);
                      return velpack::check_greedy(s.data(), s.size()).error;
                  },
                  velpack::Error::input_too_large}),
    CaseName());

// The words programs and bindings show, the format's values written into
// them from the constants.
TEST(Api, EveryErrorHasItsOwnMessage)
{
    const std::pair<velpack::Error, const char*> expected[] = {
        {velpack::Error::none, "no error"},
        {velpack::Error::out_of_memory, "out of memory"},
        {velpack::Error::input_too_large,
         "input too large: the format holds at most 16,777,215 bytes of plain data"},
        {velpack::Error::not_a_stream,
         "not a compressed stream: it does not begin with the byte 0x01"},
        {velpack::Error::empty_stream, "empty input: there is no stream in it"},
    };
    for (const auto& [error, text] : expected)
        EXPECT_STREQ(velpack::error_message(error), text);
}

// On an input the public encoders cut into blocks for several threads, the
// streams are the one-piece ones: the one-thread greedy loop's, and the
// smallest parse made whole.
TEST(Api, EncodersCutIntoBlocksGiveTheOnePieceStreams)
{
    Bytes plain;
    for (uint32_t part = 0; part < 6; ++part)
        plain = concat({plain, random_bytes(30000, 40 + part, 3 + part), Bytes(700, uint8_t(part)),
                        ramp(900, uint8_t(part), 1), random_bytes(20000, 60 + part)});
    velpack::EncodeOptions options;
    options.threads = 4;
    ASSERT_GT(velpack::threads_worth_using(velpack::Encoder::greedy, plain.size(), 4), 1u);
    ASSERT_GT(velpack::threads_worth_using(velpack::Encoder::smallest, plain.size(), 4), 1u);

    velpack::Result greedy = velpack::encode(plain.data(), plain.size(), options);
    ASSERT_TRUE(greedy) << greedy.message();
    EXPECT_EQ(bytes_of(greedy.bytes), encode(plain));
    velpack::Result smallest = velpack::encode_smallest(plain.data(), plain.size(), options);
    ASSERT_TRUE(smallest) << smallest.message();
    velpack::OutputBuffer whole = velpack::encode_best(plain.data(), plain.size());
    EXPECT_EQ(bytes_of(smallest.bytes), Bytes(whole.base, whole.base + whole.pos));
    EXPECT_LE(smallest.size(), greedy.size());
    velpack::Decoded back = velpack::decode(smallest.data(), smallest.size());
    EXPECT_TRUE(back.clean());
    EXPECT_EQ(bytes_of(back.bytes), plain);
    EXPECT_EQ(back.stream_size, smallest.size());
    EXPECT_EQ(bytes_of(velpack::encode(nullptr, 0).bytes), hex("01 FF"));
}

TEST(Api, AnyFirstByteIsSkippedWhenTheMarkerIsNotRequired)
{
    velpack::DecodeOptions options;
    options.require_marker = false;
    velpack::Decoded d = velpack::decode(hex("7E 00 41 FF").data(), 4, options);
    ASSERT_TRUE(d);
    EXPECT_EQ(bytes_of(d.bytes), hex("41"));
    EXPECT_EQ(d.warnings, 0u);
}

struct EmbeddedCase {
    const char* name;
    std::string data;
    std::string plain;
    unsigned warnings;
    size_t stream_size;
};

class Embedded : public ::testing::TestWithParam<EmbeddedCase> {};

TEST_P(Embedded, EndsAtTheEndCodeAndSaysWhatItOccupied)
{
    const EmbeddedCase& c = GetParam();
    Bytes data = hex(c.data);
    velpack::DecodeOptions options;
    options.embedded = true;
    velpack::Decoded d = velpack::decode(data.data(), data.size(), options);
    ASSERT_TRUE(d);
    EXPECT_EQ(to_hex(bytes_of(d.bytes)), to_hex(hex(c.plain)));
    EXPECT_EQ(d.warnings, c.warnings);
    EXPECT_EQ(d.stream_size, c.stream_size);
    // The walk reads the same stream the same way.
    velpack::CodeWalk walk(data.data(), data.size(), options);
    for (velpack::Code code; walk.next(code);) {
    }
    EXPECT_EQ(walk.warnings(), c.warnings);
    EXPECT_EQ(walk.stream_size(), c.stream_size);
    EXPECT_EQ(walk.output_size(), d.size());
}

using velpack::WARNING_BAD_BACK_REFERENCE;
using velpack::WARNING_BAD_CODED_LENGTH;
using velpack::WARNING_NO_END_CODE;

INSTANTIATE_TEST_SUITE_P(
    Table, Embedded,
    ::testing::Values(
        EmbeddedCase{"bytes_after_it", "01 00 41 FF 12 34 56", "41", 0, 4},
        EmbeddedCase{"exactly_the_input", "01 F0 20 FF", "02 02 02", 0, 4},
        EmbeddedCase{"no_end_code", "01 00 41", "41", WARNING_NO_END_CODE, 3},
        EmbeddedCase{"cut_code", "01 00 41 F1 05", "41",
                     WARNING_NO_END_CODE | WARNING_BAD_CODED_LENGTH, 5},
        EmbeddedCase{"bad_reference", "01 00 41 FC 05 00 FF 99", "41",
                     WARNING_BAD_BACK_REFERENCE | WARNING_BAD_CODED_LENGTH, 6}),
    CaseName());

// decode_into gives decode's bytes, warnings and sizes whatever block it
// gets: blocks around the free room the decoder keeps, around the output's
// size, and far past the quarter-mebibyte window it goes on in.
struct IntoStream {
    const char* name;
    Bytes stream;
    velpack::DecodeOptions options;
};

Bytes mixed_plain()
{
    // Random bytes, runs and repeats: every kind of code, over two windows.
    Bytes plain = random_bytes(300000, 3, 7);
    Bytes more = random_bytes(200000, 4);
    plain.insert(plain.end(), more.begin(), more.end());
    plain.insert(plain.end(), plain.begin(), plain.begin() + 100000);
    return plain;
}

std::vector<IntoStream> into_streams()
{
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    Bytes encoded = velpack::encode(mixed_plain().data(), mixed_plain().size()).bytes.to_vector();
    Bytes cut(encoded.begin(), encoded.end() - 1000);
    Bytes trailing = encoded;
    trailing.push_back(0x55);
    return {
        {"large", encoded, {}},
        {"large_cut_off", cut, {}},
        {"large_embedded_with_bytes_after_it", trailing, embedded},
        {"bad_reference", hex("01 00 41 FC 05 00 FF 99"), {}},
        {"expanding", expanding_stream(3000), {}},
        {"empty_output", hex("01 FF"), {}},
    };
}

TEST(DecodeInto, GivesDecodesBytesAndWarningsIntoAnyBlock)
{
    for (const IntoStream& c : into_streams()) {
        SCOPED_TRACE(c.name);
        velpack::Decoded want = velpack::decode(c.stream.data(), c.stream.size(), c.options);
        ASSERT_TRUE(want);
        size_t n = want.size();
        std::vector<size_t> capacities{0, 1, 2047, 2048, 2049, 5000};
        for (size_t near : {n, n + 2048})
            for (size_t d : {size_t(2049), size_t(2048), size_t(1), size_t(0)})
                if (near >= d)
                    capacities.push_back(near - d);
        capacities.push_back(n + 1);
        capacities.push_back(n + 4096);
        for (size_t capacity : capacities) {
            SCOPED_TRACE(capacity);
            // Guard bytes past the block show any write beyond its capacity.
            Bytes block(capacity + 64, 0xA5);
            velpack::DecodedTo got = velpack::decode_into(c.stream.data(), c.stream.size(),
                                                          block.data(), capacity, c.options);
            ASSERT_TRUE(got);
            EXPECT_EQ(got.plain_size, n);
            EXPECT_EQ(got.warnings, want.warnings);
            EXPECT_EQ(got.stream_size, want.stream_size);
            size_t kept = std::min(n, capacity);
            EXPECT_TRUE(std::equal(want.data(), want.data() + kept, block.begin()));
            EXPECT_EQ(Bytes(block.begin() + capacity, block.end()), Bytes(64, 0xA5));
        }
    }
}

TEST(DecodeInto, ReportsDecodesErrorsAndTheCInterfaceTheSame)
{
    uint8_t block[4];
    EXPECT_EQ(velpack::decode_into(nullptr, 0, block, 4).error, velpack::Error::empty_stream);
    EXPECT_EQ(velpack::decode_into(hex("02 FF").data(), 2, block, 4).error,
              velpack::Error::not_a_stream);

    velpack_decoded out;
    Bytes damaged = hex("01 00 41 00 42 FF 00");
    ASSERT_EQ(velpack_decode_into(damaged.data(), damaged.size(), 0, block, 1, &out), VELPACK_OK);
    EXPECT_EQ(out.plain_size, 2u);
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(out.warnings, VELPACK_WARNING_BAD_CODED_LENGTH);
    EXPECT_EQ(out.stream_size, 6u); // as decode says: up to the end code
    ASSERT_EQ(velpack_decode_into(damaged.data(), damaged.size(), VELPACK_EMBEDDED, block, 4, &out),
              VELPACK_OK);
    EXPECT_EQ(Bytes(block, block + 2), hex("41 42"));
    EXPECT_EQ(out.warnings, 0u);
    EXPECT_EQ(out.stream_size, 6u);
    ASSERT_EQ(velpack_decode_into(damaged.data(), damaged.size(), 0, nullptr, 0, &out), VELPACK_OK);
    EXPECT_EQ(out.plain_size, 2u);
    EXPECT_EQ(velpack_decode_into(hex("7E 00 41 FF").data(), 4, VELPACK_ANY_FIRST_BYTE, block, 4,
                                  &out),
              VELPACK_OK);
    EXPECT_EQ(out.plain_size, 1u);

    EXPECT_EQ(velpack_decode_into(damaged.data(), damaged.size(), 0, nullptr, 4, &out),
              VELPACK_INVALID_ARGUMENT);
    EXPECT_EQ(velpack_decode_into(damaged.data(), damaged.size(), 0, block, 4, nullptr),
              VELPACK_INVALID_ARGUMENT);
    EXPECT_EQ(velpack_decode_into(nullptr, 3, 0, block, 4, &out), VELPACK_INVALID_ARGUMENT);
    EXPECT_EQ(velpack_decode_into(nullptr, 0, 0, block, 4, &out), VELPACK_EMPTY_STREAM);
    EXPECT_EQ(velpack_decode_into(hex("02 FF").data(), 2, 0, block, 4, &out), VELPACK_NOT_A_STREAM);
}

TEST(Api, TrailingBytesAreDamageOnlyOutsideAnEmbeddedStream)
{
    Bytes data = hex("01 00 41 FF 00");
    EXPECT_EQ(velpack::decode(data.data(), data.size()).warnings, WARNING_BAD_CODED_LENGTH);
}

struct CodeCase {
    const char* name;
    std::string stream;
    velpack::Kind kind;
    unsigned count, distance;
    int step;
    std::string pattern;
    std::string text;
};

class WalkCodes : public ::testing::TestWithParam<CodeCase> {};

// The second code of each stream (after a literal of 8 bytes where a copy
// needs something to copy) is the one described.
TEST_P(WalkCodes, ReadsTheOperandsOfEveryKind)
{
    const CodeCase& c = GetParam();
    Bytes stream = hex("01 07 31 32 33 34 35 36 37 38" + c.stream + "FF");
    velpack::CodeWalk walk(stream.data(), stream.size());
    velpack::Code first, code;
    ASSERT_TRUE(walk.next(first));
    ASSERT_TRUE(walk.next(code));
    EXPECT_EQ(code.kind, c.kind);
    EXPECT_STREQ(velpack::kind_name(code.kind), velpack::kind_name(c.kind));
    EXPECT_EQ(code.count, c.count);
    EXPECT_EQ(code.distance, c.distance);
    EXPECT_EQ(code.step, c.step);
    EXPECT_EQ(to_hex(Bytes(code.pattern, code.pattern + code.pattern_size)), to_hex(hex(c.pattern)));
    EXPECT_EQ(velpack::describe_operands(code), c.text);
    EXPECT_EQ(code.offset, 10u);
    // The C interface walks to the same code and says it in the same words.
    velpack_walk* c_walk = nullptr;
    ASSERT_EQ(velpack_walk_open(stream.data(), stream.size(), 0, &c_walk), VELPACK_OK);
    velpack_code c_code;
    ASSERT_TRUE(velpack_walk_next(c_walk, &c_code) && velpack_walk_next(c_walk, &c_code));
    velpack_walk_close(c_walk);
    char text[32];
    EXPECT_EQ(velpack_describe_operands(&c_code, text, sizeof text), c.text.size());
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(code.output_offset, 8u);
    velpack::Code end;
    ASSERT_TRUE(walk.next(end));
    EXPECT_EQ(end.kind, velpack::Kind::end);
    EXPECT_FALSE(walk.next(end));
    EXPECT_EQ(walk.warnings(), 0u);
    velpack::Decoded d = velpack::decode(stream.data(), stream.size());
    EXPECT_EQ(code.output_offset + code.output_size, d.size());
}

using velpack::Kind;

INSTANTIATE_TEST_SUITE_P(
    Table, WalkCodes,
    ::testing::Values(
        CodeCase{"literal", "00 41", Kind::literal, 1, 0, 0, "", "1 byte"},
        CodeCase{"literal_3", "02 41 42 43", Kind::literal, 3, 0, 0, "", "3 bytes"},
        CodeCase{"nibble_run", "F0 2F", Kind::nibble_run, 18, 0, 0, "02", "value=0x02"},
        CodeCase{"byte_run", "F1 FF 41", Kind::byte_run, 259, 0, 0, "41", "value=0x41"},
        CodeCase{"nibble_pair", "F2 00 21", Kind::nibble_pair_run, 2, 0, 0, "01 02", "pair=01 02"},
        CodeCase{"pair", "F3 01 10 20", Kind::pair_run, 3, 0, 0, "10 20", "pair=10 20"},
        CodeCase{"triple", "F4 00 01 02 03", Kind::triple_run, 2, 0, 0, "01 02 03",
                 "group=01 02 03"},
        CodeCase{"fix1", "F5 00 AA 01 02 03 04", Kind::fix1_interleave, 4, 0, 0, "AA", "fixed=AA"},
        CodeCase{"fix2", "F6 00 AA BB 01 02 03", Kind::fix2_interleave, 3, 0, 0, "AA BB",
                 "fixed=AA BB"},
        CodeCase{"fix3", "F7 00 AA BB CC 01 02", Kind::fix3_interleave, 2, 0, 0, "AA BB CC",
                 "fixed=AA BB CC"},
        CodeCase{"up", "F8 00 FE", Kind::byte_up, 4, 0, 1, "FE", "value=0xFE"},
        CodeCase{"down", "F9 00 01", Kind::byte_down, 4, 0, -1, "01", "value=0x01"},
        CodeCase{"step", "FA 00 10 F0", Kind::byte_step, 5, 0, -16, "10", "start=0x10 step=-16"},
        CodeCase{"word_step", "FB 00 00 01 FF", Kind::word_step, 3, 0, -1, "00 01",
                 "start=0x0100 step=-1"},
        CodeCase{"copy_far", "FC 05 30", Kind::copy_far, 7, 6, 0, "", "distance=6"},
        CodeCase{"copy_long", "FD 07 01", Kind::copy_long, 21, 8, 0, "", "distance=8"},
        CodeCase{"copy_stride8", "FE 02", Kind::copy_stride8, 5, 8, 0, "", "distance=8"}),
    CaseName());

// Walking and decoding read every stream alike, damaged or not: the same
// warnings, the same stream size, the same output size, codes back to back.
TEST(Walk, AgreesWithTheDecoderOnArbitraryStreams)
{
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        Bytes stream = random_bytes(1 + seed % 300, seed);
        stream[0] = 0x01;
        if (seed % 3 == 0) // a real stream, then damaged at one byte
            stream = encode(random_bytes(seed % 500, seed, 3 + seed % 5));
        if (seed % 3 == 0 && stream.size() > 2)
            stream[1 + seed % (stream.size() - 1)] ^= uint8_t(seed);
        velpack::Decoded d = velpack::decode(stream.data(), stream.size());
        ASSERT_TRUE(d);
        velpack::CodeWalk walk(stream.data(), stream.size());
        size_t next_offset = 1, next_output = 0;
        for (velpack::Code code; walk.next(code);) {
            ASSERT_EQ(code.offset, next_offset);
            ASSERT_EQ(code.output_offset, next_output);
            next_offset += code.stream_size;
            next_output += code.output_size;
        }
        ASSERT_EQ(walk.warnings(), d.warnings) << "seed " << seed;
        ASSERT_EQ(walk.stream_size(), d.stream_size) << "seed " << seed;
        ASSERT_EQ(walk.output_size(), d.size()) << "seed " << seed;
    }
}

TEST(GreedyCheck, TellsGreedyStreamsFromOthers)
{
    Bytes plain = concat({random_bytes(2000, 3, 6), repeat(hex("00 10 00 20"), 40)});
    velpack::Result greedy = velpack::encode(plain.data(), plain.size());
    velpack::GreedyCheck yes = velpack::check_greedy(greedy.data(), greedy.size());
    EXPECT_TRUE(yes);
    EXPECT_TRUE(yes.greedy);
    EXPECT_EQ(yes.plain_size, plain.size());
    EXPECT_EQ(yes.stream_size, greedy.size());

    // The same content in another valid stream: 4 literal bytes, not a run.
    Bytes other = hex("01 03 41 41 41 41 FF");
    velpack::GreedyCheck no = velpack::check_greedy(other.data(), other.size());
    EXPECT_TRUE(no);
    EXPECT_FALSE(no.greedy);
    EXPECT_EQ(no.warnings, 0u);

    Bytes damaged = hex("01 00 41");
    velpack::GreedyCheck bad = velpack::check_greedy(damaged.data(), damaged.size());
    EXPECT_FALSE(bad.greedy);
    EXPECT_EQ(bad.warnings, WARNING_NO_END_CODE);

    // Inside a larger block the stream is compared up to its end code.
    Bytes image = concat({greedy.bytes.to_vector(), hex("12 34")});
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    EXPECT_TRUE(velpack::check_greedy(image.data(), image.size(), embedded).greedy);
}

// The check's encoder indexes in segments that start short and grow; its
// answer must be the full encoder's across all of their boundaries.
TEST(GreedyCheck, AgreesWithTheEncoderOnLargeInputs)
{
    std::vector<Bytes> inputs;
    Bytes repeats;
    for (uint32_t i = 0; repeats.size() < 200000; ++i) {
        Bytes piece = random_bytes(50 + i % 3000, i, 2 + i % 200);
        repeats.insert(repeats.end(), piece.begin(), piece.end());
        if (repeats.size() > 5000)
            repeats.insert(repeats.end(), repeats.end() - 4000, repeats.end() - 3000);
    }
    inputs.push_back(repeats);
    for (const std::string& path : corpus_files())
        inputs.push_back(read_file(path));
    for (const Bytes& plain : inputs) {
        velpack::Result greedy = velpack::encode(plain.data(), plain.size());
        EXPECT_TRUE(velpack::check_greedy(greedy.data(), greedy.size()).greedy) << plain.size();
    }
}

TEST(Api, WarningTextsComeInVelpacksOrder)
{
    std::vector<const char*> all = velpack::warning_texts(7);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[0], "No end code found!");
    EXPECT_STREQ(all[1], "Bad back-reference!");
    EXPECT_STREQ(all[2], "Bad coded length!");
    EXPECT_TRUE(velpack::warning_texts(0).empty());
}

TEST(CInterface, RoundTripWalkAndCheck)
{
    Bytes plain = concat({random_bytes(1000, 11, 5), Bytes(40, 7)});
    velpack_buffer packed, smallest, back;
    ASSERT_EQ(velpack_encode(plain.data(), plain.size(), VELPACK_GREEDY, &packed), VELPACK_OK);
    EXPECT_EQ(Bytes(packed.data, packed.data + packed.size), encode(plain));
    ASSERT_EQ(velpack_encode(plain.data(), plain.size(), VELPACK_SMALLEST, &smallest), VELPACK_OK);
    EXPECT_LE(smallest.size, packed.size);
    ASSERT_EQ(velpack_decode(smallest.data, smallest.size, 0, &back), VELPACK_OK);
    EXPECT_EQ(Bytes(back.data, back.data + back.size), plain);
    EXPECT_EQ(back.warnings, 0u);
    EXPECT_EQ(back.stream_size, smallest.size);

    int greedy = -1;
    EXPECT_EQ(velpack_check_greedy(packed.data, packed.size, 0, &greedy), VELPACK_OK);
    EXPECT_EQ(greedy, 1);

    velpack_walk* walk = nullptr;
    ASSERT_EQ(velpack_walk_open(packed.data, packed.size, 0, &walk), VELPACK_OK);
    velpack_code code;
    size_t output = 0, codes = 0;
    while (velpack_walk_next(walk, &code)) {
        output += code.output_size;
        ++codes;
    }
    EXPECT_EQ(output, plain.size());
    EXPECT_GT(codes, 2u);
    EXPECT_EQ(std::string(velpack_kind_name(code.kind)), "END");
    EXPECT_EQ(velpack_walk_warnings(walk), 0u);
    EXPECT_EQ(velpack_walk_stream_size(walk), packed.size);
    velpack_walk_close(walk);

    velpack_free(&packed);
    velpack_free(&smallest);
    velpack_free(&back);
    EXPECT_EQ(back.data, nullptr);
    velpack_free(&back); // freeing twice is harmless
}

// As snprintf: a short buffer holds the text's start, the whole length comes
// back, and a cut code (or no code) has no words.
TEST(CInterface, DescribesOperandsIntoAnyBuffer)
{
    Bytes stream = hex("01 FB 00 00 01 FF F1 05");
    velpack_walk* walk = nullptr;
    ASSERT_EQ(velpack_walk_open(stream.data(), stream.size(), 0, &walk), VELPACK_OK);
    velpack_code step, cut;
    ASSERT_TRUE(velpack_walk_next(walk, &step) && velpack_walk_next(walk, &cut));
    velpack_walk_close(walk);
    ASSERT_TRUE(cut.cut);
    const std::string whole = "start=0x0100 step=-1";
    char text[8];
    EXPECT_EQ(velpack_describe_operands(&step, text, sizeof text), whole.size());
    EXPECT_EQ(std::string(text), whole.substr(0, sizeof text - 1));
    EXPECT_EQ(velpack_describe_operands(&step, nullptr, 0), whole.size());
    EXPECT_EQ(velpack_describe_operands(&cut, text, sizeof text), 0u);
    EXPECT_EQ(std::string(text), "");
    EXPECT_EQ(velpack_describe_operands(nullptr, text, sizeof text), 0u);
}

// A runner that runs the tasks on the caller's thread and keeps the most
// it was handed at once: the blocks an encoder cut its input into.
struct CountingRunner {
    size_t most = 0;

    static void run(void* host, size_t count, void (*task)(void*, size_t), void* work)
    {
        auto* self = static_cast<CountingRunner*>(host);
        self->most = std::max(self->most, count);
        for (size_t i = 0; i < count; ++i)
            task(work, i);
    }
};

// The threads worth using are the blocks the encoder then shares out, at
// most the threads allowed: at the sizes where the blocks change, for both
// encoders and both interfaces.
TEST(CInterface, ThreadsWorthUsingAreTheBlocksTheEncoderSharesOut)
{
    Bytes plain = random_bytes(700000, 21, 6);
    const size_t sizes[] = {0, 1000, 40000, 57343, 57344, 100000, 253951, 253952, 700000};
    for (size_t size : sizes) {
        for (velpack_method method : {VELPACK_GREEDY, VELPACK_SMALLEST}) {
            for (unsigned threads : {1u, 2u, 5u, 64u}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, method " + std::to_string(method) +
                             ", " + std::to_string(threads) + " threads");
                CountingRunner runner;
                velpack_buffer out;
                ASSERT_EQ(velpack_encode_on(plain.data(), size, method, threads,
                                            CountingRunner::run, &runner, &out),
                          VELPACK_OK);
                velpack_free(&out);
                size_t expected = std::max<size_t>(1, std::min<size_t>(threads, runner.most));
                EXPECT_EQ(velpack_threads_worth_using(method, size, threads), expected);
                velpack::Encoder encoder = method == VELPACK_SMALLEST ? velpack::Encoder::smallest
                                                                      : velpack::Encoder::greedy;
                EXPECT_EQ(velpack::threads_worth_using(encoder, size, threads), expected);
            }
        }
    }
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(velpack_threads_worth_using(VELPACK_GREEDY, 700000, 0),
              velpack_threads_worth_using(VELPACK_GREEDY, 700000, cores));
    EXPECT_EQ(velpack_threads_worth_using(VELPACK_SMALLEST, velpack::MAX_PLAIN_SIZE + 1, 8), 1u);
}

// A host's runner as a host may write one: the tasks on threads of its
// own, the last first, so that nothing may rely on their order.
struct ReversedRunner {
    std::atomic<size_t> tasks{0};

    static void run(void* host, size_t count, void (*task)(void*, size_t), void* work)
    {
        auto* self = static_cast<ReversedRunner*>(host);
        std::atomic<size_t> left{count};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                for (size_t k; (k = left.fetch_sub(1)) > 0 && k <= count;)
                    task(work, k - 1);
            });
        for (std::thread& t : threads)
            t.join();
        self->tasks += count;
    }
};

// Both encoders through both interfaces, with one thread or several, on
// their own threads or a host's: the input is large enough to be shared in
// blocks, and the stream must not depend on how it was shared.
TEST(Threads, EveryCountGivesTheSameStream)
{
    ReversedRunner runner;
    Bytes plain;
    for (uint32_t part = 0; part < 12; ++part)
        plain = concat({plain, random_bytes(40000, 70 + part, 2 + part % 5), Bytes(3000, 9),
                        random_bytes(20000, 90 + part)});
    // Whole, and cut to sizes where the greedy encoder's blocks change.
    const size_t sizes[] = {57343, 57344, 100000, 300000, plain.size()};
    for (size_t size : sizes) {
        for (velpack_method method : {VELPACK_GREEDY, VELPACK_SMALLEST}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, method " + std::to_string(method));
            velpack_buffer one;
            ASSERT_EQ(velpack_encode(plain.data(), size, method, &one), VELPACK_OK);
            Bytes expected(one.data, one.data + one.size);
            velpack_free(&one);
            for (unsigned threads : {0u, 2u, 5u}) {
                velpack::EncodeOptions options;
                options.threads = threads;
                velpack::Result r = method == VELPACK_SMALLEST
                                        ? velpack::encode_smallest(plain.data(), size, options)
                                        : velpack::encode(plain.data(), size, options);
                ASSERT_TRUE(r) << r.message();
                EXPECT_EQ(bytes_of(r.bytes), expected) << threads << " threads";
                velpack_buffer c;
                ASSERT_EQ(velpack_encode_threads(plain.data(), size, method, threads, &c),
                          VELPACK_OK);
                EXPECT_EQ(Bytes(c.data, c.data + c.size), expected) << "C, " << threads;
                velpack_free(&c);

                options.runner.run = ReversedRunner::run;
                options.runner.host = &runner;
                r = method == VELPACK_SMALLEST ? velpack::encode_smallest(plain.data(), size, options)
                                               : velpack::encode(plain.data(), size, options);
                ASSERT_TRUE(r) << r.message();
                EXPECT_EQ(bytes_of(r.bytes), expected) << threads << " threads, runner";
                ASSERT_EQ(velpack_encode_on(plain.data(), size, method, threads,
                                            ReversedRunner::run, &runner, &c),
                          VELPACK_OK);
                EXPECT_EQ(Bytes(c.data, c.data + c.size), expected) << "C runner, " << threads;
                velpack_free(&c);
            }
        }
    }
    EXPECT_GT(runner.tasks.load(), 0u);
}

TEST(CInterface, ReportsEveryFailureAsAStatus)
{
    velpack_buffer out;
    Bytes plain(16, 1);
    EXPECT_EQ(velpack_decode(nullptr, 5, 0, &out), VELPACK_INVALID_ARGUMENT);
    EXPECT_EQ(velpack_encode(plain.data(), plain.size(), VELPACK_GREEDY, nullptr),
              VELPACK_INVALID_ARGUMENT);
    EXPECT_EQ(velpack_decode(nullptr, 0, 0, &out), VELPACK_EMPTY_STREAM);
    EXPECT_EQ(velpack_decode(hex("02 FF").data(), 2, 0, &out), VELPACK_NOT_A_STREAM);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(velpack_encode(OVER_LIMIT.data(), OVER_LIMIT.size(), VELPACK_GREEDY, &out),
              VELPACK_INPUT_TOO_LARGE);
    EXPECT_EQ(velpack_encode(nullptr, 0, VELPACK_GREEDY, &out), VELPACK_OK);
    EXPECT_EQ(Bytes(out.data, out.data + out.size), hex("01 FF"));
    velpack_free(&out);

    Bytes damaged = hex("01 00 41 FF 00");
    ASSERT_EQ(velpack_decode(damaged.data(), damaged.size(), 0, &out), VELPACK_OK);
    const char* texts[3];
    ASSERT_EQ(velpack_warning_texts(out.warnings, texts, 3), 1u);
    EXPECT_STREQ(texts[0], "Bad coded length!");
    velpack_free(&out);
    ASSERT_EQ(velpack_decode(damaged.data(), damaged.size(), VELPACK_EMBEDDED, &out), VELPACK_OK);
    EXPECT_EQ(out.warnings, 0u);
    EXPECT_EQ(out.stream_size, 4u);
    velpack_free(&out);
    EXPECT_NE(std::string(velpack_status_message(VELPACK_INVALID_ARGUMENT)),
              velpack_status_message(VELPACK_OUT_OF_MEMORY));
}

// The address space the process holds now.
rlim_t address_space_now()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process that may take only `extra` bytes of
// address space more than it holds; the child's exit status is body's
// result.
int in_limited_child(rlim_t extra, const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        rlim_t limit = address_space_now() + extra;
        rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef VELPACK_UNDER_ASAN
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#endif
    }
};

TEST_F(OutOfMemory, DecodeReportsItAndTheProcessGoesOn)
{
    // 2.3 GB of output with 256 MiB to spare.
    Bytes huge = expanding_stream(8u << 20);
    int status = in_limited_child(rlim_t(256) << 20, [&] {
        velpack::Decoded d = velpack::decode(huge.data(), huge.size());
        if (d.error != velpack::Error::out_of_memory || d.size() != 0)
            return 1;
        velpack_buffer out;
        if (velpack_decode(huge.data(), huge.size(), 0, &out) != VELPACK_OUT_OF_MEMORY)
            return 2;
        // Still alive, and the codec still works.
        velpack::Result small = velpack::encode(huge.data(), 1000);
        return small ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(OutOfMemory, BothEncodersReportIt)
{
    Bytes plain = random_bytes(velpack::MAX_PLAIN_SIZE, 5);
    // The smallest-stream encoder's tables (about 7 bytes a position) and the
    // greedy one's 16 MB of output do not fit in 12 MiB; a small encode does.
    int status = in_limited_child(rlim_t(12) << 20, [&] {
        if (velpack::encode_smallest(plain.data(), plain.size()).error !=
            velpack::Error::out_of_memory)
            return 1;
        if (velpack::encode(plain.data(), plain.size()).error != velpack::Error::out_of_memory)
            return 2;
        return velpack::encode(plain.data(), 4096) ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

// A target written in place (here: one with a second hard link) needs the
// whole output in memory first, as every save did before output was
// streamed; it fails with the fixed message and is left as it was.
TEST_F(OutOfMemory, VelpackStillPrintsItsFixedMessage)
{
    ScratchDir dir;
    // Within -d's input limit, 1.4 GB of output under a 1 GiB cap.
    write_file(dir / "huge.cmp", expanding_stream(5u << 20));
    write_file(dir / "out.bin", Bytes{1, 2, 3});
    ASSERT_EQ(link((dir / "out.bin").c_str(), (dir / "other.bin").c_str()), 0);
    RunResult r = run_shell("ulimit -v 1048576; exec '" + velpack_path() + "' -d huge.cmp out.bin",
                            dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(BANNER) + "- decoding 'huge.cmp'\nReallocate memory error\n");
    EXPECT_EQ(read_file(dir / "out.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"huge.cmp", "other.bin", "out.bin"}));
}

// Where the save goes through a temporary file, the output is never held
// whole: far more of it than the address space holds is written.
TEST_F(OutOfMemory, VelpackStreamsOutputLargerThanMemory)
{
    ScratchDir dir;
    const size_t copies = 1u << 20; // 275 MiB of output under a 160 MB cap
    write_file(dir / "huge.cmp", expanding_stream(copies));
    RunResult r = run_shell("ulimit -v 160000; exec '" + velpack_path() + "' -d huge.cmp out.bin",
                            dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string(BANNER) + "- decoding 'huge.cmp'\n\nDone\n");
    struct stat info;
    ASSERT_EQ(stat((dir / "out.bin").c_str(), &info), 0);
    EXPECT_EQ(uint64_t(info.st_size), 1 + uint64_t(copies) * 275);
    // Every byte is the literal's 'A': look at both ends and a window
    // boundary's neighbourhood.
    std::ifstream out(dir / "out.bin", std::ios::binary);
    for (uint64_t at : {uint64_t(0), uint64_t(256) << 10, uint64_t(info.st_size) - 4096}) {
        std::string piece(4096, '\0');
        out.seekg(std::streamoff(at));
        out.read(&piece[0], std::streamsize(piece.size()));
        EXPECT_EQ(piece, std::string(4096, 'A')) << "at " << at;
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"huge.cmp", "out.bin"}));
}

} // namespace

namespace {

struct Placed {
    size_t offset;
    Bytes plain;
    Bytes stream;
};

// Random bytes with greedy streams of structured content placed at the
// given offsets.
Bytes image_with(std::vector<Placed>& placed, size_t size, uint32_t seed)
{
    Bytes image = random_bytes(size, seed);
    for (size_t i = 0; i < placed.size(); ++i) {
        Placed& p = placed[i];
        p.plain = concat({random_bytes(300 + 97 * i, seed + uint32_t(i), 4), Bytes(200, uint8_t(i)),
                          ramp(150, uint8_t(i), 3)});
        p.stream = encode(p.plain);
        std::copy(p.stream.begin(), p.stream.end(), image.begin() + long(p.offset));
    }
    return image;
}

TEST(Scan, FindsEveryStreamAlignedOrNotWithAnyNumberOfThreads)
{
    std::vector<Placed> placed{{2048 * 3, {}, {}}, {2048 * 10, {}, {}}, {2048 * 17 + 777, {}, {}}};
    Bytes image = image_with(placed, 2048 * 24, 9);

    velpack::ScanOptions aligned;
    aligned.align = 2048;
    velpack::ScanResult sectors = velpack::scan(image.data(), image.size(), aligned);
    ASSERT_TRUE(sectors);
    EXPECT_LE(sectors.candidates, 24u);
    std::vector<size_t> found;
    for (const velpack::FoundStream& f : sectors.streams)
        found.push_back(f.offset);
    EXPECT_EQ(found, (std::vector<size_t>{placed[0].offset, placed[1].offset}));

    velpack::ScanOptions every;
    every.min_size = 256;
    for (unsigned threads : {1u, 4u}) {
        every.threads = threads;
        velpack::ScanResult all = velpack::scan(image.data(), image.size(), every);
        ASSERT_TRUE(all);
        for (const Placed& p : placed) {
            auto it = std::find_if(all.streams.begin(), all.streams.end(),
                                   [&](const velpack::FoundStream& f) { return f.offset == p.offset; });
            ASSERT_NE(it, all.streams.end()) << "stream at " << p.offset << ", threads " << threads;
            EXPECT_EQ(it->stream_size, p.stream.size());
            EXPECT_EQ(it->plain_size, p.plain.size());
            EXPECT_TRUE(it->greedy);
            velpack::CodeWalk walk(p.stream.data(), p.stream.size());
            size_t codes = 0;
            for (velpack::Code c; walk.next(c);)
                ++codes;
            EXPECT_EQ(it->codes, codes);
        }
        // Random bytes that decode cleanly are not what the encoder makes.
        for (const velpack::FoundStream& f : all.streams) {
            bool placed_here = std::any_of(placed.begin(), placed.end(),
                                           [&](const Placed& p) { return p.offset == f.offset; });
            EXPECT_EQ(f.greedy, placed_here) << f.offset;
        }
        // No two reported streams overlap.
        for (size_t i = 1; i < all.streams.size(); ++i)
            EXPECT_LE(all.streams[i - 1].offset + all.streams[i - 1].stream_size,
                      all.streams[i].offset);
    }
}

TEST(Scan, TheCInterfaceGivesTheSameList)
{
    std::vector<Placed> placed{{1000, {}, {}}, {9000, {}, {}}};
    Bytes image = image_with(placed, 16000, 21);
    velpack::ScanOptions options;
    options.min_size = 200;
    velpack::ScanResult cpp = velpack::scan(image.data(), image.size(), options);
    velpack_scan_result c;
    ASSERT_EQ(velpack_scan(image.data(), image.size(), 1, 200, 2, &c), VELPACK_OK);
    ASSERT_EQ(c.count, cpp.streams.size());
    EXPECT_EQ(c.candidates, cpp.candidates);
    for (size_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(c.streams[i].offset, cpp.streams[i].offset);
        EXPECT_EQ(c.streams[i].stream_size, cpp.streams[i].stream_size);
        EXPECT_EQ(c.streams[i].greedy != 0, cpp.streams[i].greedy);
    }
    velpack_scan_free(&c);
    EXPECT_EQ(c.streams, nullptr);
    EXPECT_EQ(velpack_scan(nullptr, 5, 1, 64, 1, &c), VELPACK_INVALID_ARGUMENT);
}

// Random bytes before a stream can decode into a short greedy stream whose
// literal run takes the real stream's marker and first bytes as data and
// whose end code is a byte of the real stream. The real stream must still
// be tried, and win the overlap as the longer one.
TEST(Scan, AShortStreamReachingIntoARealOneDoesNotHideIt)
{
    const size_t at = 3000, before = 40, reach = 100; // the real stream's literal bytes taken
    Bytes head = random_bytes(150, 31);
    head[reach] = 0xFF; // the short stream's end code
    Bytes content = concat({head, Bytes(400, 0x11), ramp(300, 7, 1), repeat(ramp(9, 1, 1), 30)});
    Bytes real = encode(content);
    ASSERT_EQ(real[1], uint8_t(head.size() - 1)) << "the real stream begins with its literal run";
    Bytes image = random_bytes(8000, 32);
    std::copy(real.begin(), real.end(), image.begin() + long(at));
    // The short stream: a marker and one literal run up to the end code.
    size_t start = at - before, literals = before + reach;
    image[start] = 0x01;
    image[start + 1] = uint8_t(literals - 1);
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::GreedyCheck stray = velpack::check_greedy(image.data() + start, image.size() - start, embedded);
    ASSERT_TRUE(stray.greedy && stray.warnings == 0) << "the fixture's short stream is greedy";
    ASSERT_EQ(start + stray.stream_size, at + 2 + reach + 1) << "and ends inside the real one";

    velpack::ScanOptions options;
    for (unsigned threads : {1u, 4u}) {
        options.threads = threads;
        velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
        ASSERT_TRUE(r);
        auto real_found = std::find_if(r.streams.begin(), r.streams.end(),
                                       [&](const velpack::FoundStream& f) { return f.offset == at; });
        ASSERT_NE(real_found, r.streams.end()) << "threads " << threads;
        EXPECT_EQ(real_found->stream_size, real.size());
        EXPECT_EQ(real_found->plain_size, content.size());
        EXPECT_TRUE(real_found->greedy);
        for (const velpack::FoundStream& f : r.streams)
            EXPECT_NE(f.offset, start) << "the short stream loses the overlap";
    }
}

// Two streams back to back, where a candidate inside the first, read out of
// step, takes the first one's last bytes, its end code and the second one's
// marker as literals and then the second one's codes: a greedy stream that
// begins inside the first and loses its overlap with it. It must not have
// hidden the second.
TEST(Scan, AStreamInsideAnotherDoesNotHideTheNextOne)
{
    // The first stream ends in a literal run whose last bytes are 01 03 A B:
    // a marker and a literal code of 4 bytes (A, B, the end code, the
    // second stream's marker).
    Bytes first_plain = concat({repeat(ramp(40, 9, 7), 30), random_bytes(60, 51), hex("01 03 5A A5")});
    Bytes first = encode(first_plain);
    ASSERT_EQ(Bytes(first.end() - 5, first.end()), hex("01 03 5A A5 FF")) << to_hex(first);
    Bytes second_plain = concat({Bytes(100, 7), ramp(80, 1, 2)}); // begins with a run code
    Bytes second = encode(second_plain);
    const size_t at = 2000;
    Bytes image = concat({random_bytes(at, 52), first, second, random_bytes(3000, 53)});
    size_t inner = at + first.size() - 5, next = at + first.size();
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::GreedyCheck c = velpack::check_greedy(image.data() + inner, image.size() - inner, embedded);
    ASSERT_TRUE(c.greedy && c.warnings == 0) << "the fixture's inner stream is greedy";
    ASSERT_EQ(inner + c.stream_size, next + second.size()) << "and ends with the second";

    for (unsigned threads : {1u, 3u}) {
        velpack::ScanOptions options;
        options.threads = threads;
        velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
        ASSERT_TRUE(r);
        std::vector<std::pair<size_t, size_t>> greedy;
        for (const velpack::FoundStream& f : r.streams)
            if (f.greedy)
                greedy.emplace_back(f.offset, f.stream_size);
        EXPECT_EQ(greedy, (std::vector<std::pair<size_t, size_t>>{{at, first.size()},
                                                                  {next, second.size()}}))
            << "threads " << threads;
    }
}

TEST(Scan, AShorterStreamInsideALongerOneIsNotReportedAgain)
{
    // The inner stream's bytes lie inside the outer one's literal run.
    Bytes inner = encode(Bytes(100, 0x33));
    Bytes content = concat({inner, random_bytes(120, 4)});
    Bytes outer = encode(content);
    Bytes image = concat({random_bytes(64, 5), outer, random_bytes(64, 6)});
    velpack::ScanOptions options;
    options.min_size = 64;
    velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
    ASSERT_TRUE(r);
    auto at = [&](size_t offset) {
        return std::count_if(r.streams.begin(), r.streams.end(),
                             [&](const velpack::FoundStream& f) { return f.offset == offset; });
    };
    EXPECT_EQ(at(64), 1);
    for (const velpack::FoundStream& f : r.streams)
        EXPECT_FALSE(f.offset > 64 && f.offset < 64 + outer.size()) << f.offset;
}

} // namespace
