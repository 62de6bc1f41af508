#pragma once
// What run_agent and run_suite share before their runs: the model settings chosen by the
// command's "profileId" and "model" arguments, and the start of a run request.
// Any thread; reads only what it is given.

#include <optional>
#include <string>

#include "agent/cancel_flag.hpp"
#include "agent/loop/agent.hpp"
#include "base/error.hpp"
#include "config/credentials.hpp"
#include "config/records.hpp"

namespace tavrin::app {

// resolve_llm_settings with each argument trimmed, and absent when blank.
Result<config::LlmSettings> resolve_run_settings(const config::TavrinConfig& config,
                                                 const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& model);

// A request over a new conversation of the system prompt and one user message, with
// the model settings, the tools, the iteration cap and the work directory; the shared
// handles and the event sender are filled in when it is started (connect_run).
agent::AgentRunRequest fresh_run_request(const std::string& system_prompt, std::string user_text,
                                         const config::LlmSettings& settings,
                                         std::shared_ptr<const tools::ToolRegistry> tools, std::uint64_t max_iterations,
                                         const std::string& work_dir);

// The run's tools: the built-in ones and those of the enabled MCP servers that answer;
// once `cancel` is raised no further server is contacted.
std::shared_ptr<const tools::ToolRegistry> run_tools(const config::TavrinConfig& config, const std::string& work_dir,
                                                     const agent::CancelFlag& cancel);

} // namespace tavrin::app
