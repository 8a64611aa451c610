// Arbitrary images through the scan: the same streams as the one-candidate-
// at-a-time reference, on one thread and on several. The first byte picks
// the alignment and the second the smallest plain size; the rest is the
// image (the seeds hold the shapes that once made the scan quadratic).
#include "fuzz_support.h"
#include "scan_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const size_t aligns[] = {1, 1, 1, 2, 3, 4, 16, SIZE_MAX};
    size_t align = aligns[data[0] % 8];
    size_t min_size = data[1] % 4 == 0 ? 0 : data[1];
    Bytes image(data + 2, data + size); // exact: the sanitizer sees reads past its end
    std::vector<velpack::FoundStream> want = reference_scan(image.data(), image.size(), align, min_size);
    for (unsigned threads : {1u, 3u}) {
        velpack::ScanOptions options;
        options.align = align;
        options.min_size = min_size;
        options.threads = threads;
        velpack::ScanResult r = velpack::scan(image.data(), image.size(), options);
        FUZZ_CHECK(r);
        FUZZ_CHECK(same_streams(r.streams, want));
        size_t markers = 0;
        for (size_t at = 0; at < image.size(); at = image.size() - at > align ? at + align : image.size())
            markers += image[at] == velpack::MARKER;
        FUZZ_CHECK(r.candidates <= markers);
    }
    return 0;
}
