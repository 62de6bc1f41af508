// The hosted platform's commands: list_suites, list_agents, test_orbelwright and
// track_usage. Each reads config.toml afresh and builds its own client (core/mcp).
#include "app/app_context.hpp"
#include "app/command_table.hpp"
#include "mcp/platform_commands.hpp"
#include "mcp/records.hpp"

namespace tavrin::app {

namespace {

Result<Json> list_suites(AppContext&, const ArgValues&)
{
    return mcp::list_suites_command();
}

Result<Json> list_agents(AppContext&, const ArgValues&)
{
    return mcp::list_agents_command();
}

Result<Json> test_orbelwright(AppContext&, const ArgValues& args)
{
    // Without an "args" record the test still runs, with `typed` as constructed, instead of
    // failing here.
    mcp::TestOrbelwrightArgs typed;
    if (auto form = args.opt_record("args")) {
        typed.api_base = form->opt_text("api_base");
        typed.api_token = form->opt_text("api_token");
        typed.profile_id = form->opt_text("profile_id");
    }
    return mcp::test_orbelwright_command(typed);
}

Result<Json> track_usage(AppContext&, const ArgValues& args)
{
    // The context is handed on as JSON, without a look at its fields.
    return mcp::track_usage_command(args.text("action"), args.json("context"));
}

} // namespace

// The handlers have internal linkage, so this table is how other code reaches them. The strings
// are the command names; a handler can be renamed freely, but changing a string changes what
// callers must ask for.
void bind_platform_commands(CommandTable& table)
{
    table.bind("list_suites", list_suites);
    table.bind("list_agents", list_agents);
    table.bind("test_orbelwright", test_orbelwright);
    table.bind("track_usage", track_usage);
}

} // namespace tavrin::app
