/*
 * Finds the items that only one of two lists holds and renders them as text lines. Sets answer
 * membership, while the results follow the order of the lists.
 */
#include "session/diff.hpp"

#include <set>

namespace tavrin::persist {

ListDiff diff_lists(const std::vector<std::string>& older, const std::vector<std::string>& newer)
{
    // The sets hold views into the callers' strings and copy nothing. Older a, b against newer b,
    // c, c gives added c, c and removed a.
    std::set<std::string_view> old_set(older.begin(), older.end());
    std::set<std::string_view> new_set(newer.begin(), newer.end());
    ListDiff diff;
    for (const auto& item : newer)
        if (!old_set.contains(item))
            diff.added.push_back(item);
    for (const auto& item : older)
        if (!new_set.contains(item))
            diff.removed.push_back(item);
    return diff;
}

void render_diff_section(std::vector<std::string>& lines, std::string_view label, const std::vector<std::string>& added,
                         const std::vector<std::string>& removed)
{
    if (added.empty() && removed.empty())
        return;
    lines.push_back(std::string(label) + ":");
    for (const auto& item : added)
        lines.push_back("  + " + item);
    for (const auto& item : removed)
        lines.push_back("  - " + item);
}

} // namespace tavrin::persist
