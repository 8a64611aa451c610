// Helpers shared by the benchmark programs: the sample files, medians and
// synthetic data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One row of the manifest joined with the whole content of the file it names; type stays empty
// when the row has no third column.
struct SampleFile {
    std::string name;
    std::string type;
    Bytes data;
};

// A file that can't be opened gives an empty result rather than an error, which sample_files then
// drops.
inline Bytes read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The non-empty files that dir/MANIFEST.tsv names (columns: file, size, type, ...).
inline std::vector<SampleFile> sample_files(const std::string& dir)
{
    std::vector<SampleFile> files;
    std::ifstream manifest(dir + "/MANIFEST.tsv");
    std::string line;
    // The first row holds the column headings. Without a manifest both reads fail and the list
    // comes back empty.
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            // On the last field tab is npos, and substr cuts the oversized count at the end of the
            // line.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        SampleFile f{fields[0], fields.size() > 2 ? fields[2] : "", read_all(dir + "/" + fields[0])};
        if (!f.data.empty())
            files.push_back(std::move(f));
    }
    return files;
}

// Takes a copy, so the caller's order survives the sort. Needs at least one value. {4, 1, 3} gives
// 3; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Deterministic pseudo-random bytes below `alphabet`.
inline Bytes pseudo_random(size_t length, unsigned alphabet, uint64_t seed)
{
    Bytes out(length);
    for (auto& b : out) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The high bits are used because the low bits of such a generator repeat after short
        // periods. alphabet must be 1 to 256.
        b = uint8_t((seed >> 33) % alphabet);
    }
    return out;
}

// One pseudo-random block of `block` bytes, repeated to `length` bytes.
inline Bytes repeated_block(size_t block, size_t length, uint64_t seed)
{
    Bytes unit = pseudo_random(block, 256, seed);
    Bytes out;
    while (out.size() < length)
        out.insert(out.end(), unit.begin(), unit.end());
    // Whole blocks can overshoot: block 4 and length 10 grow to 12, then are cut to 10. block must
    // not be 0.
    out.resize(length);
    return out;
}
