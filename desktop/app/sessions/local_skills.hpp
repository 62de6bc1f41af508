#pragma once
// Skill folders on disk: the four roots (the work directory's and the home folder's
// .agents/skills and .cursor/skills), what they hold, and the copy of one skill folder.
// Nothing is cached; every call reads the disk afresh. Blocking, on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::app {

struct SkillRoot {
    std::filesystem::path folder;
    std::string label;      // the start of rel_path: ".agents/skills", "~/.cursor/skills", ...
    std::string_view scope; // "workspace" or "user"
};

// The user's home folder for skills: USERPROFILE, else HOME; nothing when neither holds
// a value.
std::optional<std::string> skill_home_folder();

// The roots in search order: the work directory's two (when `work_dir`, trimmed, is
// not empty), then the home folder's two (when there is one).
std::vector<SkillRoot> skill_roots(std::string_view work_dir, const std::optional<std::string>& home);

struct LocalSkill {
    std::string slug;
    std::string title;
    std::string description;
    std::string rel_path;
    std::string scope;

    bool operator==(const LocalSkill&) const = default;
};

Json local_skill_json(const LocalSkill& skill);

// Every real folder (not a link, no leading ".") of the roots that holds a SKILL.md
// file, titled from its front matter; one per slug (the earliest root wins), sorted by
// title (bytes, stable). Unreadable roots, entries and files are passed over.
std::vector<LocalSkill> scan_local_skills(const std::vector<SkillRoot>& roots);

// The folder of `slug` in the first root that has it as a real folder, the same one the
// listing shows. Nothing for a slug that does not name exactly one folder (empty, ".",
// "..", or holding "/", "\", ":" or a NUL) or that no root has.
std::optional<std::filesystem::path> find_skill_folder(const std::vector<SkillRoot>& roots, std::string_view slug);

// Copies the folder `source` to `target` (made with its missing parents): sub-folders
// recursively, files by content, links as links (never followed). The folders it makes
// are 0700 and the files 0600 (0700 for a program), as the skills the app saves. The
// number of files and links copied; the first failure stops the copy and leaves what
// was copied, without a part of a file.
Result<std::uint64_t> copy_skill_folder(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace tavrin::app
