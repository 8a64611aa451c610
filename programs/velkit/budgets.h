// `--budgets FILE`: the most bytes each input's stream may take, one
// 'SIZE PATH' a line (blank lines and lines starting with '#' skipped).
#pragma once

#include <string>
#include <vector>

#include "programs/velkit/options.h"

namespace velkit {

struct Budget {
    Number size;
    std::string path;
};

// The budgets in `text`, in its order; false with `error` ("line N: ...")
// at the first line that is not 'SIZE PATH'.
bool parse_budgets(const std::string& text, std::vector<Budget>& budgets, std::string& error);

// The budgets of --budgets; a file that cannot be read (or is over
// LIST_FILE_LIMIT) or parsed is a usage error.
std::vector<Budget> read_budgets(const Options& options);

} // namespace velkit
