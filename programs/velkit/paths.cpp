/*
 * Splits, joins and compares paths as text, asking the os layer only whether a path is absolute,
 * which characters separate and which file a name stands for. One backward search for the last
 * separator serves base names, parents and the key; normalizing rebuilds a path from its parts.
 * The key tries the file's identity first, then its directory's, then plain text.
 */
#include "programs/velkit/paths.h"

#include <tuple>

namespace velkit {

namespace {

size_t last_separator(const std::string& path)
{
    for (size_t i = path.size(); i > 0; --i)
        if (os::is_separator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

} // namespace

bool ends_with(const std::string& text, const std::string& tail)
{
    // The size test comes first, since the subtraction would wrap for a tail longer than the text.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string base_name(const std::string& path)
{
    size_t at = last_separator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string parent_of(const std::string& path)
{
    size_t at = last_separator(path);
    return at == std::string::npos ? "" : path.substr(0, at);
}

std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty() || os::is_separator(dir.back()))
        return dir + name;
    return dir + "/" + name;
}

std::vector<std::string> parts_of(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    // Runs one step past the end, so that the last part is stored without a separator after it.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !os::is_separator(path[i])) {
            part += path[i];
            continue;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    }
    return parts;
}

std::string normalized(const std::string& path)
{
    std::string out = os::is_absolute(path) ? path.substr(0, 1) : "";
    for (const std::string& part : parts_of(path))
        out = join(out, part);
    return out;
}

bool PathKey::operator<(const PathKey& o) const
{
    return std::tie(kind, id, name) < std::tie(o.kind, o.id, o.name);
}

PathKey key_of(const std::string& path)
{
    PathKey key;
    if (os::file_id(path, key.id))
        return key;
    size_t at = last_separator(path);
    // For "/x" the parent is the root itself, not the empty text parent_of gives; a bare name lies
    // in ".".
    std::string parent = at == std::string::npos ? "." : at == 0 ? path.substr(0, 1) : path.substr(0, at);
    key.name = base_name(path);
    key.kind = PathKey::Kind::in_directory;
    if (!key.name.empty() && key.name != "." && key.name != ".." &&
        os::file_id(parent, key.id))
        return key;
    key.kind = PathKey::Kind::name;
    // No identity may stay behind from the lookups above, or two equal names could compare
    // unequal.
    key.id = os::FileId();
    key.name = normalized(path);
    return key;
}

} // namespace velkit
