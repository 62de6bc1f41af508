#pragma once
// The user's rules files: ".tavrinrules" in the home folder (global) and at the top
// of the work directory (project). Read afresh on every call, so an edit shows in the
// next run. Log target tavrin::agent::rules. Any thread may call these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::agent {

inline constexpr std::string_view rules_file_name = ".tavrinrules";
inline constexpr std::uintmax_t rules_file_max_bytes = 65536;

// The trimmed text of one rules file, links followed, or nothing (missing, not a
// regular file, empty, over the size limit, unreadable or not UTF-8; the last three
// with a warning). Opening never waits, whatever the path names.
std::optional<std::string> load_rules_file(const std::filesystem::path& path);

// USERPROFILE, else HOMEDRIVE followed by HOMEPATH, else (no Windows variable set) HOME;
// possibly empty.
std::string home_dir();

// "## Global Rules" and "## Project Rules" sections of the texts present, trimmed;
// nothing when neither gave any text.
std::optional<std::string> combine_rules(const std::optional<std::string>& global,
                                         const std::optional<std::string>& project);

// Both files: the global one in `home`, the project one in `work_dir`. The project one
// counts only when its real path lies inside the work directory: one that links
// elsewhere is absent (with a warning).
std::optional<std::string> load_rules_text(const std::string& home, const std::string& work_dir);

} // namespace tavrin::agent
