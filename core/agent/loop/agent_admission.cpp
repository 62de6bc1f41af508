/*
 * Screens requested tool calls before the confirmation gate. Name and canonical arguments form a
 * key, which DuplicateGuard compares with the calls it recently let pass; a blocked or malformed
 * call is answered with a result object instead of running. Accepted arguments are parsed, then
 * stripped of two reserved members. The guard's streak of blocked calls carries over from one
 * model reply to the next until a call passes.
 */
#include "agent/loop/agent_admission.hpp"

#include <fmt/format.h>

#include "agent/agent_texts.hpp"
#include "agent/events.hpp"
#include "base/json_object.hpp"
#include "base/log.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::agent {

std::string canonical_arguments(std::string_view arguments)
{
    std::string trimmed = tools::trim_text(arguments);
    if (trimmed.empty())
        return {};
    auto parsed = parse_json(trimmed);
    if (!parsed)
        return trimmed;
    return dump_sorted_json(*parsed);
}

std::string duplicate_key(std::string_view tool_name, std::string_view arguments)
{
    std::string key(tool_name);
    // Keeps the two parts apart: tool "ab" with text "c" and tool "a" with text "bc" get different
    // keys.
    key.push_back('\0');
    key += canonical_arguments(arguments);
    return key;
}

bool DuplicateGuard::check(const std::string& key, std::string_view tool_name, TimePoint now)
{
    while (!m_recent.empty() && now - m_recent.front().at > duplicate_window)
        m_recent.pop_front();
    // After passed calls A, B, A, B another A differs from the newest but is in the window twice,
    // so it is blocked; A straight after A is blocked at once.
    bool blocked = !m_recent.empty() && m_recent.back().key == key;
    if (!blocked) {
        std::size_t same = 0;
        for (const auto& r : m_recent)
            same += r.key == key ? 1 : 0;
        blocked = same >= 2;
    }
    // A blocked call is not recorded, so repeating it does not prolong its own block.
    if (blocked) {
        if (m_streak != UINT64_MAX)
            ++m_streak;
        log::get(texts::log_target)->warn("blocked duplicate tool call tool={}", tool_name);
        m_demand_final_answer = m_streak >= 2;
        return true;
    }
    m_streak = 0;
    m_recent.push_back(Recent{key, now});
    if (m_recent.size() > duplicate_window_entries)
        m_recent.pop_front();
    return false;
}

Json duplicate_object(std::string_view tool_name)
{
    Json out = Json::object();
    out["output"] = fmt::format(fmt::runtime(texts::duplicate_output), tool_name);
    out["success"] = false;
    return out;
}

Json unknown_tool_object(std::string_view tool_name)
{
    return Json{{"error", fmt::format(fmt::runtime(texts::unknown_tool), tool_name)}};
}

Json invalid_arguments_object(std::string_view why)
{
    return Json{{"error", fmt::format(fmt::runtime(texts::invalid_arguments), why)}};
}

Result<Json> parse_arguments(std::string_view arguments)
{
    return parse_json(arguments);
}

Json prepare_arguments(Json arguments)
{
    if (arguments.is_object()) {
        arguments.erase(std::string(tools::scoped_member));
        arguments.erase(std::string(tools::place_member));
    }
    return arguments;
}

} // namespace tavrin::agent
