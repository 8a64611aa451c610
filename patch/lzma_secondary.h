// VCDIFF's LZMA secondary compression as xdelta3 writes it: one .xz stream
// (LZMA2, no integrity check) for each kind of section, data, instructions
// and addresses, kept open from window to window and flushed at the end of
// each section, which starts with the size it has uncompressed. Through
// liblzma where the build has it (VELPACK_HAVE_LZMA); elsewhere it reports
// that it is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velpack {
namespace vcdiff {

// Whether this build reads and writes LZMA sections.
bool have_lzma();

enum class LzmaResult { ok, damaged, missing, out_of_memory };

// One kind of section's stream, either read or written.
class LzmaStream {
public:
    LzmaStream();
    ~LzmaStream();
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    // Decodes the next section, `size` bytes, into exactly `expected` bytes.
    LzmaResult unpack(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out);

    // Compresses the next section into `out`; false when the build has no
    // LZMA or the compressor failed (the stream is then of no more use).
    bool pack(const uint8_t* in, size_t size, std::vector<uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vcdiff
} // namespace velpack
