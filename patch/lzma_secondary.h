// VCDIFF's LZMA secondary compression as xdelta3 writes it: a section
// compressed on its own into an .xz stream (LZMA2, no integrity check),
// after the size it has uncompressed. Through liblzma where the build has
// it (VELPACK_HAVE_LZMA); elsewhere these report that it is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velpack {
namespace vcdiff {

// Whether this build reads and writes LZMA sections.
bool have_lzma();

enum class LzmaResult { ok, damaged, missing, out_of_memory };

// Decodes one whole .xz stream of `size` bytes into exactly `expected` bytes.
LzmaResult lzma_unpack(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out);

// Compresses `size` bytes into one .xz stream; false when the build has no
// LZMA or the compressor failed (the section then goes uncompressed).
bool lzma_pack(const uint8_t* in, size_t size, std::vector<uint8_t>& out);

} // namespace vcdiff
} // namespace velpack
