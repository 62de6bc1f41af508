#pragma once
// The front matter of a SKILL.md: a block that opens with "---" (after leading white
// space) and closes at the first "\n---", read line by line for "name:" and
// "description:" only. No other syntax is understood. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

struct SkillFrontMatter {
    std::optional<std::string> name;
    std::optional<std::string> description;

    bool operator==(const SkillFrontMatter&) const = default;
};

// The last non-empty value of each key once trimmed and stripped of surrounding
// double quotes, then apostrophes. A text without front matter gives neither.
SkillFrontMatter parse_skill_front_matter(std::string_view text);

} // namespace tavrin::app
