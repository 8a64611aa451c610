// The optimal encoder: its streams decode back exactly, are never larger than
// the greedy ones, and on small inputs are as small as a brute-force search
// over every code the format allows finds.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/best_encoder.h"
#include "codec/decoder.h"
#include "codec/stream_format.h"
#include "support.h"

namespace {

// Judges the optimal encoder by size and by round trip. On small inputs its stream must be exactly
// as long as the shortest one found by a separate search, which builds candidate codes at each
// position, lets the decoder say what each yields, and combines their costs from the end of the
// input backwards. On large inputs and sample files, where that search would take too long, the
// greedy encoder's size serves as the upper limit. Both ways also require the stream to decode to
// the input without warnings.
Bytes encode_smallest(const Bytes& input)
{
    // The stream is the first `pos` bytes at `base`; they are copied into the vector before
    // output_free ends the buffer's life.
    OutputBuffer out = encode_best(input.data(), input.size());
    Bytes stream(out.base, out.base + out.pos);
    output_free(out);
    return stream;
}

// Whether the single code `code` decodes to exactly in[i, i + length) for
// some length, which it returns (0 when it does not).
size_t code_matches(const Bytes& in, size_t i, const Bytes& code, const Bytes& before)
{
    // Copies need the output before i: decode behind the bytes that precede.
    Bytes stream{COMPRESSED_MARK};
    // A literal holds at most 240 bytes and its first byte is the count less one: 300 bytes go in
    // as EF with 240 bytes, then 3B with 60.
    if (!before.empty()) {
        for (size_t at = 0; at < before.size(); at += 240) {
            size_t k = std::min<size_t>(240, before.size() - at);
            stream.push_back(uint8_t(k - 1));
            stream.insert(stream.end(), before.begin() + at, before.begin() + at + k);
        }
    }
    stream.insert(stream.end(), code.begin(), code.end());
    stream.push_back(OP_END);
    Decoded d = decode(stream);
    // A warning rejects the code, for example a copy reaching before the start. Without growth
    // past `before` the code gave nothing, and the subtraction below needs that growth.
    if (d.warnings != 0 || d.bytes.size() <= before.size())
        return 0;
    // The length comes from what was decoded, not from the code's count byte, so the search
    // repeats none of the decoder's length rules.
    size_t length = d.bytes.size() - before.size();
    // The bound is tested first, since std::equal would otherwise read past the end of `in` for a
    // code that overshoots it.
    if (i + length > in.size() || !std::equal(d.bytes.begin() + before.size(), d.bytes.end(),
                                              in.begin() + i))
        return 0;
    return length;
}

// Every code at i whose parameters the input could fit, as (size, length).
std::vector<std::pair<size_t, size_t>> all_codes_at(const Bytes& in, size_t i)
{
    std::vector<std::pair<size_t, size_t>> found;
    size_t n = in.size();
    // Gives 0 past the end, so codes can be built at the last bytes too; code_matches drops those
    // that decode beyond the input.
    auto at = [&](size_t k) { return i + k < n ? in[i + k] : uint8_t(0); };
    auto add = [&](const Bytes& code, const Bytes& before) {
        size_t length = code_matches(in, i, code, before);
        if (length > 0)
            found.push_back({code.size(), length});
    };
    Bytes none;
    for (unsigned c = 0; c < 256; ++c) {
        uint8_t n8 = uint8_t(c);
        // The count has only four bits here. The value is shifted into the other four, so a byte
        // above 15 loses its high bits: 41 becomes 1, decodes to 01 bytes and is rejected.
        if (c < 16)
            add({OP_NIBBLE_RUN, uint8_t((at(0) << 4) | c)}, none);
        add({OP_BYTE_RUN, n8, at(0)}, none);
        // The first byte of the pair goes in the low nibble, the second in the high one.
        add({OP_NIBBLE_PAIR_RUN, n8, uint8_t((at(1) << 4) | (at(0) & 15))}, none);
        add({OP_PAIR_RUN, n8, at(0), at(1)}, none);
        add({OP_TRIPLE_RUN, n8, at(0), at(1), at(2)}, none);
        add({OP_BYTE_UP, n8, at(0)}, none);
        add({OP_BYTE_DOWN, n8, at(0)}, none);
        // The step is a difference modulo 256, so going from 10 down to 0D is stored as FD.
        add({OP_BYTE_STEP, n8, at(0), uint8_t(at(1) - at(0))}, none);
        add({OP_WORD_STEP, n8, at(0), at(1), uint8_t(at(2) - at(0))}, none);
        for (unsigned fixed = 1; fixed <= 3; ++fixed) {
            // Count byte 0 stands for 4 groups with one fixed byte, 3 with two and 2 with three.
            unsigned groups = c + 5 - fixed;
            // The loop below reads `in` directly, not through `at`, so all groups must lie inside
            // the input.
            if (i + groups * (fixed + 1) > n)
                continue;
            Bytes code{uint8_t(OP_FIX1_INTERLEAVE + fixed - 1), n8};
            for (unsigned k = 0; k < fixed; ++k)
                code.push_back(at(k));
            // The varying byte is the last of its group: 00 05 00 06 has fixed byte 00 and varying
            // bytes 05 and 06.
            for (unsigned g = 0; g < groups; ++g)
                code.push_back(in[i + g * (fixed + 1) + fixed]);
            add(code, none);
        }
    }
    // Copies: every distance and length the codes can hold.
    Bytes before(in.begin(), in.begin() + i);
    // Distance less one takes twelve bits, its top four sharing a byte with the length less 4:
    // distance 300 and length 10 give 2B 61.
    for (size_t d = 1; d <= std::min<size_t>(i, 4096); ++d)
        for (unsigned len = 4; len <= 19; ++len)
            add({OP_COPY_FAR, uint8_t(d - 1), uint8_t(((d - 1) >> 8) | ((len - 4) << 4))}, before);
    for (size_t d = 1; d <= std::min<size_t>(i, 256); ++d)
        for (unsigned len = 20; len <= 275; ++len)
            add({OP_COPY_LONG, uint8_t(d - 1), uint8_t(len - 20)}, before);
    // Distances are multiples of 8 up to 128, packed with the length into one byte: distance 16
    // and length 5 give 12.
    for (size_t k = 1; k <= 16 && 8 * k <= i; ++k)
        for (unsigned len = 3; len <= 18; ++len)
            add({OP_COPY_STRIDE8, uint8_t(((k - 1) << 4) | (len - 3))}, before);
    return found;
}

// The smallest stream by a search over every parse (dynamic programming
// over every code and literal run at every position).
size_t brute_force_smallest(const Bytes& in)
{
    size_t n = in.size();
    // best[i] is the fewest bytes that encode the input from i to its end, without marker and end
    // code.
    std::vector<size_t> best(n + 1, SIZE_MAX);
    best[n] = 0;
    // Going backwards makes each best[i + k] final before it is used. A literal of one byte always
    // fits, so SIZE_MAX never enters a sum.
    for (size_t i = n; i-- > 0;) {
        for (size_t k = 1; k <= 240 && i + k <= n; ++k)
            best[i] = std::min(best[i], k + 1 + best[i + k]);
        for (auto [size, length] : all_codes_at(in, i))
            best[i] = std::min(best[i], size + best[i + length]);
    }
    return best[0] + 2; // the marker and the end code
}

// Small inputs made of the pieces the codes describe.
Bytes patterned(uint32_t seed, size_t length)
{
    Bytes kinds = random_bytes(64, seed, 8);
    Bytes values = random_bytes(64, seed + 1000, 256);
    Bytes small = random_bytes(64, seed + 2000, 4);
    Bytes out;
    // The tables are reused after 64 pieces, so long inputs also repeat at a distance.
    for (size_t k = 0; out.size() < length; ++k) {
        uint8_t v = values[k % 64];
        size_t len = 2 + small[k % 64] * 2;
        switch (kinds[k % 64]) {
        case 0: out.insert(out.end(), len, v); break;
        case 1: for (size_t t = 0; t < len; ++t) out.push_back(uint8_t(v + t)); break;
        case 2: for (size_t t = 0; t < len; ++t) out.push_back(uint8_t(v - 3 * t)); break;
        case 3: for (size_t t = 0; t < len; ++t) { out.push_back(v); out.push_back(uint8_t(t)); } break;
        case 4: for (size_t t = 0; t < len; ++t) { out.push_back(v & 15); out.push_back(small[t % 64]); } break;
        // Copies from 1 + v % size bytes back: with 10 bytes written and v 13, it starts at index
        // 6, distance 4. Each byte is appended before the next is read, so the piece may overlap
        // itself.
        case 5: if (out.size() > 4) { size_t from = out.size() - 1 - v % out.size(); for (size_t t = 0; t < len; ++t) out.push_back(out[from + t]); } break;
        case 6: for (size_t t = 0; t < len; ++t) { uint16_t w = uint16_t(v * 200 - 5 * t); out.push_back(uint8_t(w)); out.push_back(uint8_t(w >> 8)); } break;
        default: out.push_back(v); break;
        }
    }
    // Cuts the last piece, which may have run past the length.
    out.resize(length);
    return out;
}

TEST(BestEncoder, NoParseIsSmallerOnSmallInputs)
{
    // Lengths run from 8 to 40, as each candidate code costs a full decode.
    for (uint32_t seed = 0; seed < 120; ++seed) {
        Bytes input = patterned(seed, 8 + seed % 33);
        Bytes stream = encode_smallest(input);
        // Equality works both ways: a larger stream means a missed parse, a smaller one that the
        // search lacks something the encoder used.
        ASSERT_EQ(stream.size(), brute_force_smallest(input)) << "seed " << seed << ": " << to_hex(input);
        Decoded d = decode(stream);
        ASSERT_EQ(d.warnings, 0u);
        ASSERT_EQ(d.bytes, input);
    }
}

TEST(BestEncoder, KnownSmallestStreams)
{
    // A byte run stores its length less 4, so 27 zeros give 17 hexadecimal.
    EXPECT_EQ(to_hex(encode_smallest(Bytes(27, 0))), "01 F1 17 00 FF");
    EXPECT_EQ(to_hex(encode_smallest({})), "01 FF");
    EXPECT_EQ(to_hex(encode_smallest(hex("41"))), "01 00 41 FF");
    // Greedy lets the interleave run on through the zeros (score 1 all the
    // way); the smallest stream stops it after four pairs and runs the zeros.
    Bytes tiles = concat({hex("00 05 00 06 00 07 00 08"), Bytes(40, 0)});
    // The greedy interleave covers all 48 bytes: opcode, count, fixed byte and 24 varying bytes
    // make 27, plus marker and end code. The smallest stream takes 12.
    EXPECT_EQ(encode(tiles).size(), 2u + 27u);
    EXPECT_EQ(to_hex(encode_smallest(tiles)), "01 F5 00 00 05 06 07 08 F1 24 00 FF");
}

struct GeneratedInput {
    const char* name;
    Bytes data;
};

// GoogleTest finds this by the argument's namespace and prints the name instead of the data.
void PrintTo(const GeneratedInput& g, std::ostream* os)
{
    *os << g.name;
}

class BestRoundTrip : public ::testing::TestWithParam<GeneratedInput> {};

TEST_P(BestRoundTrip, DecodesBackAndIsNeverLarger)
{
    const Bytes& data = GetParam().data;
    Bytes smallest = encode_smallest(data);
    Decoded d = decode(smallest);
    EXPECT_EQ(d.warnings, 0u);
    // Compared inside EXPECT_TRUE so that a failure doesn't print both vectors.
    EXPECT_TRUE(d.bytes == data);
    EXPECT_LE(smallest.size(), encode(data).size());
}

INSTANTIATE_TEST_SUITE_P(
    Generated, BestRoundTrip,
    ::testing::Values(GeneratedInput{"random", random_bytes(50000, 1)},
                      GeneratedInput{"alphabet2", random_bytes(50000, 2, 2)},
                      GeneratedInput{"alphabet16", random_bytes(50000, 3, 16)},
                      GeneratedInput{"zeros", Bytes(70000, 0)},
                      GeneratedInput{"patterned", patterned(7, 60000)},
                      GeneratedInput{"long_patterned", patterned(8, 300000)}));

TEST(BestEncoder, EveryCorpusFileDecodesBackAndIsNeverLarger)
{
    std::vector<std::string> files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "sample corpus not found at " << corpus_dir();
    for (const std::string& path : files) {
        Bytes data = read_file(path);
        Bytes smallest = encode_smallest(data);
        Decoded d = decode(smallest);
        EXPECT_EQ(d.warnings, 0u) << path;
        EXPECT_TRUE(d.bytes == data) << path;
        EXPECT_LE(smallest.size(), encode(data).size()) << path;
    }
}

} // namespace
