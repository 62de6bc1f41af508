/*
 * Prepares what an agent run needs before it starts: the resolved model settings, a request
 * holding a new conversation, and the tool registry. The functions keep no state and work only on
 * their arguments. The settings come first, since their api_base, model and api_key are copied
 * into the request; the registry is built separately and handed in as a shared pointer.
 */
#include "app/chat/run_settings.hpp"

#include "agent/cancel_flag.hpp"
#include "agent/loop/mcp_attach.hpp"
#include "base/utf8.hpp"
#include "session/checkpoint.hpp"

namespace tavrin::app {

namespace {

// Blank text counts as absent: "  m1 " gives "m1", while "   " gives nothing. The view points into
// the caller's string, which must outlive it.
std::optional<std::string_view> given(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string_view t = utf8::trim_white_space(*text);
    if (t.empty())
        return std::nullopt;
    return t;
}

} // namespace

Result<config::LlmSettings> resolve_run_settings(const config::TavrinConfig& config,
                                                 const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& model)
{
    return config::resolve_llm_settings(config, given(profile_id), given(model));
}

agent::AgentRunRequest fresh_run_request(const std::string& system_prompt, std::string user_text,
                                         const config::LlmSettings& settings,
                                         std::shared_ptr<const tools::ToolRegistry> tools, std::uint64_t max_iterations,
                                         const std::string& work_dir)
{
    agent::AgentRunRequest request;
    request.session = persist::new_session_with_system_text(system_prompt);
    // Field by field: through ChatMessage::text GCC 12 takes the absent tool-call id for
    // an uninitialised string at -O3.
    auto& message = request.session.messages.emplace_back();
    message.role = llm::Role::user;
    message.content = llm::Content::text(std::move(user_text));
    request.api_base = settings.api_base;
    request.model = settings.model;
    request.api_key = settings.api_key;
    request.tools = std::move(tools);
    request.max_iterations = max_iterations;
    request.work_dir = work_dir;
    return request;
}

std::shared_ptr<const tools::ToolRegistry> run_tools(const config::TavrinConfig& config, const std::string& work_dir,
                                                     const agent::CancelFlag& cancel)
{
    mcp::McpOptions options;
    // The token has to be in the options before attach_mcp_tools runs, because the servers are
    // contacted inside that call.
    options.stop = cancel.token();
    return std::make_shared<const tools::ToolRegistry>(agent::attach_mcp_tools(work_dir, config, options));
}

} // namespace tavrin::app
