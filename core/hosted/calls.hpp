#pragma once
// The platform calls, each over a PlatformClient (platform_client.hpp). The listing calls
// log "mcp NAME" at info level under the "tavrin::mcp" target before their request.
// Threads: any thread; each blocks for its request (bounded by the client).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "config/records.hpp"
#include "hosted/platform_client.hpp"
#include "hosted/records.hpp"

namespace tavrin::hosted {

// One page of the account's task suites (page 1 and 50 entries when not given), in the
// reply's order. One entry that does not read fails the whole call.
Result<std::vector<SuiteSummary>> list_suites(const PlatformClient& client, std::optional<std::int64_t> page = {},
                                              std::optional<std::int64_t> limit = {});

// One page of the account's task agents (page 1 and 50 entries when not given).
Result<std::vector<AgentSummary>> list_agents(const PlatformClient& client, std::optional<std::int64_t> page = {},
                                              std::optional<std::int64_t> limit = {});

// One suite with its steps. The id goes into the path percent-encoded (url_encode), so
// a "/", "?" or "#" in it cannot reach another endpoint. Logs "mcp get_suite slug=ID".
Result<SuiteDetail> get_suite(const PlatformClient& client, std::string_view id);

// The definition of the task agent `name` (the "data" value as it stands), with the
// query "name" and, when given, "context". Logs "mcp run_agent_by_name name=NAME".
Result<Json> run_agent_by_name(const PlatformClient& client, std::string_view name,
                               std::optional<std::string_view> context = {});

// Posts one usage record {"action", "context" when given}. Fails with "not authenticated"
// for an absent or empty token before anything is built; a 2xx reply is success without
// its body being read; any other status is the API error with the body (empty when it
// cannot be read).
Result<void> track_usage(const PlatformClient& client, std::string_view action, std::optional<Json> context);

// The client of the active account: resolve_account_credentials without a profile id;
// its error is passed on unchanged. Sends nothing.
Result<PlatformClient> load_platform_client(const config::TavrinConfig& config);

// Logs "mcp {name}" at info level under the "tavrin::mcp" target.
void log_platform_call(std::string_view name);

} // namespace tavrin::hosted
