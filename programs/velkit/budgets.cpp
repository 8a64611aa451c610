/*
 * Turns the text of a budgets file into Budget entries in file order: read_budgets loads the text,
 * parse_budgets splits it line by line, and a failure of either step goes to usage_error with the
 * file's name.
 */
#include "programs/velkit/budgets.h"

#include <sstream>

#include "programs/velkit/input.h"
#include "programs/velkit/report.h"

namespace velkit {

bool parse_budgets(const std::string& text, std::vector<Budget>& budgets, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t gap = line.find_first_of(" \t", start);
        size_t path_at = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
        Budget b;
        // Without a path the size is not parsed, as gap may be npos here. Entries from earlier
        // lines stay in `budgets` on failure.
        if (path_at == std::string::npos || !parse_number(line.substr(start, gap - start), b.size)) {
            error = "line " + std::to_string(number) + ": expected 'SIZE PATH', not '" +
                    shown_name(line) + "'";
            return false;
        }
        // The path runs to the end of the line, so '2048 /A B.BIN' gives '/A B.BIN'.
        b.path = line.substr(path_at);
        budgets.push_back(b);
    }
    return true;
}

std::vector<Budget> read_budgets(const Options& o)
{
    std::string text, error;
    if (!read_list_file(o.budgets, text, error))
        usage_error(o.command, "the budgets file '" + shown_name(o.budgets) + "': " + error);
    std::vector<Budget> budgets;
    if (!parse_budgets(text, budgets, error))
        usage_error(o.command, "'" + shown_name(o.budgets) + "' " + error);
    return budgets;
}

} // namespace velkit
