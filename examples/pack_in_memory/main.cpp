// Packs a block of memory with both encoders, unpacks it again and checks
// the result: the codec as another program uses it.
#include <cstdio>
#include <cstring>
#include <vector>

#include <velpack.h>

int main()
{
    // A small 16-bit tile map: a few tiles, then empty cells.
    std::vector<uint8_t> map;
    for (int row = 0; row < 32; ++row) {
        for (int t = 0; t < 4; ++t) {
            map.push_back(0);
            map.push_back(uint8_t(1 + row + t));
        }
        map.insert(map.end(), 56, 0);
    }

    OutputBuffer greedy = encode_block(map.data(), map.size());
    OutputBuffer smallest = encode_best(map.data(), map.size());
    DecodeResult back = decode_block(smallest.base, smallest.pos);
    bool same = back.warnings == 0 && back.output.pos == map.size() &&
                std::memcmp(back.output.base, map.data(), map.size()) == 0;
    std::printf("plain %zu bytes, greedy %zu, smallest %zu, round trip %s\n", map.size(),
                greedy.pos, smallest.pos, same ? "ok" : "FAILED");
    output_free(greedy);
    output_free(smallest);
    output_free(back.output);
    return same ? 0 : 1;
}
