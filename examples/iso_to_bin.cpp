// Wraps an .iso (2048-byte sectors) into a raw .bin of 2352-byte Mode 2
// Form 1 sectors, each with its sync, header, sub-header, EDC and ECC, as
// a PlayStation disc holds them: a raw image to try `velkit disc` on.
//   iso_to_bin GAME.iso GAME.bin
#include <cstdio>
#include <vector>

#include <velpack_disc.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: iso_to_bin GAME.iso GAME.bin\n");
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = in ? std::fopen(argv[2], "wb") : nullptr;
    if (!in || !out) {
        std::perror(in ? argv[2] : argv[1]);
        return 1;
    }
    std::vector<uint8_t> data(velpack::FORM1_DATA_SIZE);
    uint8_t raw[velpack::RAW_SECTOR_SIZE];
    uint32_t lba = 0;
    while (std::fread(data.data(), 1, data.size(), in) == data.size()) {
        velpack::SubHeader sub; // file 0, channel 0, data
        velpack::build_mode2_sector(raw, lba++, sub, data.data());
        if (std::fwrite(raw, 1, sizeof raw, out) != sizeof raw) {
            std::perror(argv[2]);
            return 1;
        }
    }
    bool ok = !std::ferror(in) && std::fclose(out) == 0;
    std::fclose(in);
    if (!ok) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%u sectors\n", lba);
    return 0;
}
