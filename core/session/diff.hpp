#pragma once
// The pieces of a checkpoint comparison: which items of one list field were added or
// removed between an older and a newer checkpoint, and the text lines of one section.
// Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::persist {

struct ListDiff {
    std::vector<std::string> added;   // newer items not in the older list, newer order
    std::vector<std::string> removed; // older items not in the newer list, older order

    bool operator==(const ListDiff&) const = default;
};

// Byte-for-byte comparison; order changes and repetitions are no difference, while an
// item missing from the other list keeps every one of its occurrences.
ListDiff diff_lists(const std::vector<std::string>& older, const std::vector<std::string>& newer);

// Appends "LABEL:", then "  + item" per added and "  - item" per removed item; nothing
// when both lists are empty.
void render_diff_section(std::vector<std::string>& lines, std::string_view label, const std::vector<std::string>& added,
                         const std::vector<std::string>& removed);

} // namespace tavrin::persist
