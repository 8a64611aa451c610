// Arbitrary bytes through the readers of the files that list velkit's work
// (a saved scan for --from-scan, a budgets file): no read outside the text,
// no crash or hang, every refusal with its words. And the bytes as a file's
// name, written as `scan --json` writes it: velkit's own line must be JSON
// that its reader takes, giving back the exact name.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "programs/velkit/budgets.h"
#include "programs/velkit/json.h"
#include "programs/velkit/scan_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<velkit::ScannedStream> streams;
    std::string error;
    if (!velkit::parse_scan(text, streams, error))
        FUZZ_CHECK(!error.empty());
    std::vector<velkit::Budget> budgets;
    error.clear();
    if (!velkit::parse_budgets(text, budgets, error))
        FUZZ_CHECK(!error.empty());

    velkit::Json line = {{"type", "file"}};
    velkit::add_name(line, "file", text);
    line["streams"] = velkit::Json::array({{{"offset", uint64_t(size)}}});
    streams.clear();
    FUZZ_CHECK(velkit::parse_scan(velkit::json_text(line), streams, error));
    FUZZ_CHECK(streams.size() == 1);
    FUZZ_CHECK(streams[0].image == text);
    FUZZ_CHECK(streams[0].offset == size);
    return 0;
}
