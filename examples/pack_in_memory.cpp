// Packs a block of memory with both encoders, unpacks it again, walks the
// stream and checks it: the codec as another program uses it. The program
// has its own fail() and load_file(), as many tools do; the library defines
// neither, so they do not clash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <velpack.h>

[[noreturn]] void fail(const char* message)
{
    std::fprintf(stderr, "example: %s\n", message);
    std::exit(1);
}

// Stands in for reading a game file: a small 16-bit tile map.
std::vector<uint8_t> load_file(const char*)
{
    std::vector<uint8_t> map;
    for (int row = 0; row < 32; ++row) {
        for (int t = 0; t < 4; ++t) {
            map.push_back(0);
            map.push_back(uint8_t(1 + row + t));
        }
        map.insert(map.end(), 56, 0);
    }
    return map;
}

int main()
{
    std::vector<uint8_t> map = load_file("map.bin");

    velpack::Result greedy = velpack::encode(map.data(), map.size());
    velpack::Result smallest = velpack::encode_smallest(map.data(), map.size());
    if (!greedy || !smallest)
        fail(greedy ? smallest.message() : greedy.message());

    velpack::Decoded back = velpack::decode(smallest.data(), smallest.size());
    if (!back.clean() || back.bytes.to_vector() != map)
        fail("the smallest stream does not decode back");

    // A stream inside a larger block ends at its end code.
    std::vector<uint8_t> archive(greedy.bytes.begin(), greedy.bytes.end());
    archive.insert(archive.end(), {0xAA, 0xBB});
    velpack::DecodeOptions embedded;
    embedded.embedded = true;
    velpack::Decoded inner = velpack::decode(archive.data(), archive.size(), embedded);
    if (!inner.clean() || inner.stream_size != greedy.size())
        fail("the embedded stream was not found whole");

    // ... and a scan of the archive finds it.
    velpack::ScanOptions sectors;
    sectors.min_size = 16;
    velpack::ScanResult found = velpack::scan(archive.data(), archive.size(), sectors);
    if (!found || found.streams.size() != 1 || !found.streams[0].greedy)
        fail("the scan did not find the stream");

    unsigned codes = 0;
    velpack::CodeWalk walk(greedy.data(), greedy.size());
    for (velpack::Code code; walk.next(code); ++codes)
        if (codes < 3)
            std::printf("  %zu: %s %s\n", code.offset, velpack::kind_name(code.kind),
                        velpack::describe_operands(code).c_str());

    velpack::GreedyCheck check = velpack::check_greedy(greedy.data(), greedy.size());
    uint8_t not_a_stream[] = {0x41, 0x42, 0xFF};
    velpack::Decoded refused = velpack::decode(not_a_stream, sizeof not_a_stream);
    std::printf("plain %zu bytes, greedy %zu, smallest %zu, %u codes, greedy check %s, "
                "'41 42 FF': %s, damage texts: %zu\n",
                map.size(), greedy.size(), smallest.size(), codes, check.greedy ? "yes" : "no",
                refused.message(), velpack::warning_texts(walk.warnings()).size());
    return check.greedy && refused.error == velpack::Error::not_a_stream ? 0 : 1;
}
