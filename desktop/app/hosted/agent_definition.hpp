#pragma once
// What run_agent takes from a task agent's definition (a free JSON value from the
// platform) and the texts it makes of it: the instruction, the model's one user
// message, and the end of the system prompt. A member that is absent or of another
// type falls back; nothing here fails. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tavrin::app {

struct AgentDefinition {
    std::string name;        // "name" when it is a string (also an empty one), else the id asked for
    std::vector<Json> steps; // the elements of "steps" when it is an array
    std::string rules;       // the string elements of "orchestration_rules", joined with "\n"
    std::string completion;  // "completion"."instruction" when a string, else the default
};

AgentDefinition read_agent_definition(const Json& definition, std::string_view id);

// The header naming the agent and the number of steps, then one section per step:
// its "position" (0 when absent, fractional or beyond the signed 64-bit range), its
// "step_title", and its "content" or, when that is empty or not a string, its
// "content_preview".
std::string agent_instruction(const AgentDefinition& agent);

// The workspace prompt followed by the rules and completion sections (both always).
std::string agent_system_prompt(std::string_view workspace_prompt, const AgentDefinition& agent);

} // namespace tavrin::app
