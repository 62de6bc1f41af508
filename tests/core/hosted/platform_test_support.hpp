#pragma once
// Shared by the platform client tests: settings that point at a fake platform, and the
// replies it gives.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "config/records.hpp"
#include "fake_platform.hpp"
#include "hosted/platform_commands.hpp"

namespace tavrin::hosted::test {

inline constexpr const char* suites_route = "/api/v1/task-suites";
inline constexpr const char* agents_route = "/api/v1/task-agents";
inline constexpr const char* usage_route = "/api/v1/usage-logs/track";

// Settings whose active account is `base` with `token` (the top level mirrors it).
inline config::TavrinConfig settings_for(const std::string& base, std::optional<std::string> token)
{
    config::TavrinConfig c;
    c.api_base = base;
    c.api_token = token;
    c.mcp_profiles = {config::McpProfile{"default", "Orbelwright", base, token}};
    c.active_mcp_id = "default";
    return c;
}

inline ConfigLoader loader_of(config::TavrinConfig c)
{
    return [c = std::move(c)]() -> Result<config::TavrinConfig> { return c; };
}

inline ConfigLoader failing_loader(std::string message)
{
    return [message = std::move(message)]() -> Result<config::TavrinConfig> { return fail(message); };
}

inline Json data_of(Json payload)
{
    Json out = Json::object();
    out["data"] = std::move(payload);
    return out;
}

// n suite entries "s1".."sn", their ids as record objects of the table task_suite.
inline Json suite_entries(int n)
{
    Json list = Json::array();
    for (int i = 1; i <= n; ++i)
        list.push_back({{"id", {{"tb", "task_suite"}, {"id", "s" + std::to_string(i)}}},
                        {"title", "Suite " + std::to_string(i)},
                        {"step_count", i}});
    return list;
}

} // namespace tavrin::hosted::test
