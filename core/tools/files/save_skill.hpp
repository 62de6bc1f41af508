#pragma once
// save_skill: turns the successful desktop tool calls of the work directory's newest
// session journal into numbered steps of a SKILL.md in .agents/skills/<name>. The
// journal is only read, without a lock: a line being appended can make the read fail.
// SKILL.md is replaced atomically and, like the session store, never through a link:
// a link anywhere from ".agents" down refuses the save. Blocking, on the calling thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "llm/message.hpp"

namespace tavrin::tools {

struct SkillStep {
    std::string tool;                   // always begins with "desktop_"
    std::string arguments;              // the call's JSON text as the model sent it
    std::optional<std::string> summary; // first output line, at most 120 characters + "…"

    bool operator==(const SkillStep&) const = default;
};

// The messages.jsonl with the latest last-write time among the real session folders
// of work_dir/.tavrin/sessions (the first listed wins a tie); nothing when there is
// none. Nothing under ".tavrin" is followed through a link.
Result<std::optional<std::filesystem::path>> latest_session_log(const std::filesystem::path& work_dir);

// Every record's message in file order; a line that is not UTF-8 or not a record
// fails the whole read.
Result<std::vector<llm::ChatMessage>> read_session_messages(const std::filesystem::path& journal);

// Puts back the full text of tool results that a save moved into the session's
// outputs folder (names of the writer's alphabet only, never through a link), so their
// outcome can be judged. A file that cannot be read leaves its stub.
void resolve_output_stubs(const std::filesystem::path& session_folder, std::vector<llm::ChatMessage>& messages);

// The desktop calls whose recorded result is a JSON object with "success" true (a
// denied, failed or unanswered call is no step), in call order.
std::vector<SkillStep> skill_steps_from_messages(const std::vector<llm::ChatMessage>& messages);

std::string build_skill_md(std::string_view title, std::string_view description, const std::vector<SkillStep>& steps);

} // namespace tavrin::tools
