#pragma once
// The bodies of the platform commands of the web interface: list_suites, list_agents,
// test_orbelwright and track_usage, and the background usage record of the back end.
// Each reads the settings afresh through `load` (config::load_config unless a test gives
// another), builds its own client, never writes the settings and answers the value the
// interface receives or an Error whose message is the text it shows.
//
// Threads: any thread; each blocks for its one request (bounded by the client), so the
// dispatcher runs them on the pool. track_usage_background returns at once.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "config/load.hpp"
#include "config/records.hpp"
#include "hosted/records.hpp"

namespace tavrin::hosted {

using ConfigLoader = std::function<Result<config::TavrinConfig>()>;

// The first page of task suites (page 1, 50 entries) as a JSON array of SuiteSummary.
Result<Json> list_suites_command(const ConfigLoader& load = config::load_config);

// The first page of task agents (page 1, 50 entries) as a JSON array of AgentSummary.
Result<Json> list_agents_command(const ConfigLoader& load = config::load_config);

// The base and token the connection test uses: a typed token (trimmed, not blank) with
// the typed base, else the named profile's base, else the top-level base, else the site
// base; without one, the stored credentials of `args.profile_id` (their error passed on)
// with the typed base when there is one. A typed base is trimmed and loses trailing "/".
struct ConnectionTarget {
    std::string base; // as chosen, before the client normalises it
    std::string token;

    bool operator==(const ConnectionTarget&) const = default;
};
Result<ConnectionTarget> choose_connection(const TestOrbelwrightArgs& args, const config::TavrinConfig& config);

// Reads one suite (page 1, one entry) and answers the success sentence as a JSON string,
// or fails with the failure sentence naming the base. `args` comes from
// read_test_orbelwright_args (a null argument reads as all absent).
Result<Json> test_orbelwright_command(const TestOrbelwrightArgs& args, const ConfigLoader& load = config::load_config);

// Sends one record of the interface and answers null whatever happens: a blank action
// (after trimming) sends nothing; an absent (null) context becomes {}; an object without
// "client" gets "client": "tavrin-desktop". Waits for the request.
Json track_usage_command(std::string_view action, const Json& context, const ConfigLoader& load = config::load_config);

// The background record: the action untrimmed, "client" added to an object without it,
// any other context as it is. A failure after the credentials resolved logs one debug
// line under tavrin_desktop::commands ("usage track skipped/failed error=… action=…").
void track_usage_task(std::string action, Json context, const ConfigLoader& load = config::load_config);

// Starts track_usage_task detached on the pool and returns before anything is read or
// sent; nobody waits for it and it never fails.
void track_usage_background(std::string action, Json context, ConfigLoader load = config::load_config);

} // namespace tavrin::hosted
