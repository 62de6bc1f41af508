#pragma once
// allow_rules.json: the remembered permissions, beside config.toml.
// {"rules": [{"tool", "scope", "value"}, ...]}, pretty-printed with two spaces.
// The file is read once at start-up; from then on the list in memory is the truth and
// every change is followed by a save of the whole list. Saves replace the file
// atomically (0600, folder 0700) and are serialised process-wide, so two saves never
// interleave. Any thread may call these.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "allow/allow_rule.hpp"
#include "base/error.hpp"

namespace tavrin::allow {

inline constexpr std::string_view allow_rules_file_name = "allow_rules.json";

// The file beside config.toml in `config_dir`; the bare name when there is no folder.
std::filesystem::path allow_rules_path_in(const std::filesystem::path& config_dir);

// The file in the configuration directory (TAVRIN_CONFIG_DIR respected).
std::filesystem::path allow_rules_path();

// The file's text for `rules`, in list order.
std::string allow_rules_text(const std::vector<AllowRule>& rules);

// Strict read of the file's text: duplicate keys, a rule without tool or value, a
// wrong type or trailing text fail. An absent "rules" is the empty list.
Result<std::vector<AllowRule>> parse_allow_rules(std::string_view text);

// Never fails: a missing file is no rules; a file that cannot be read or is damaged
// is no rules too, with a warning. A damaged one (read, but not UTF-8 or not parsing)
// is renamed aside (set_aside: a dated name beside it) so that no later save writes
// over the rules it holds; one that could not be read (any error but "no such file",
// not a regular file, past the size bound) stays where it is.
std::vector<AllowRule> load_allow_rules_from(const std::filesystem::path& file);

// Creates the folder if needed and replaces the file. A file standing there that
// cannot be read is never replaced: the save fails with "PATH could not be read, so it
// is not written over: REASON". One that does not parse, or whose rules never reached
// memory, is set aside first; when it cannot be, nothing is written and that is the
// error. Other errors are the operating system's text. The list is not touched.
Result<void> save_allow_rules_to(const std::filesystem::path& file, const std::vector<AllowRule>& rules);

// The same on allow_rules_path(). Callers hold the lock of the list they save.
std::vector<AllowRule> load_allow_rules();
Result<void> save_allow_rules(const std::vector<AllowRule>& rules);

} // namespace tavrin::allow
