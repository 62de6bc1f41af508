// The hosted platform's account profiles: upsert_mcp_profile, delete_mcp_profile,
// set_active_mcp_profile and clear_mcp_profile_token. Same frame as the settings
// commands: load afresh, edit, save under the settings lock, answer the saved view.
#include <algorithm>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/settings/settings_view.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "config/texts.hpp"

namespace tavrin::app {

namespace {

using config::McpProfile;
using config::TavrinConfig;

// The text is a prefix with the id appended, not a format string.
Error account_not_found(const std::string& id)
{
    return Error(std::string(config::texts::account_not_found) + id);
}

// Builds a profile from the nested argument record. Only the label is cleaned up; the id and the
// base are passed on as sent, and an absent token stays absent, which differs from an empty one.
McpProfile account_from(const ArgValues& a)
{
    McpProfile p;
    p.id = a.text("id");
    auto label = a.opt_text("label");
    // "  Work " becomes "Work"; a missing or blank label gets the default one.
    p.label = label && !trimmed(*label).empty() ? trimmed(*label) : std::string(config::texts::account_default_label);
    p.api_base = a.text("api_base");
    p.api_token = a.opt_text("api_token");
    return p;
}

// The profile is read from the arguments before update_config runs, so a faulty request does not
// get as far as the config. The profiles are ensured first, so that the upsert works on a list
// that is already set up.
Result<Json> upsert_mcp_profile(AppContext&, const ArgValues& args)
{
    auto profile = account_from(args.record("args"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) {
        config::ensure_account_profiles(c);
        return c.upsert_mcp_profile(profile);
    }));
}

// Removing an account that is not active leaves the active one alone. Removing the active one
// hands over to the first account left, or to none when the list is empty.
Result<Json> delete_mcp_profile(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) -> Result<void> {
        // erase_if answers how many entries went; 0 means the id is unknown.
        if (std::erase_if(c.mcp_profiles, [&](const McpProfile& p) { return p.id == id; }) == 0)
            return fail(account_not_found(id));
        if (c.active_mcp_id != id)
            return {};
        if (c.mcp_profiles.empty()) {
            // The top-level base and token stay; the next load makes "default" from them.
            c.active_mcp_id.reset();
            return {};
        }
        // Passes a copy of the id, so that the argument does not refer into the very list the call
        // works on.
        return c.set_active_mcp_profile(std::string(c.mcp_profiles.front().id));
    }));
}

// Selection itself, including what happens with an unknown id, is left to the config's own method.
Result<Json> set_active_mcp_profile(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) {
        config::ensure_account_profiles(c);
        return c.set_active_mcp_profile(id);
    }));
}

// Forgets the token but keeps the account with its label and base.
Result<Json> clear_mcp_profile_token(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) -> Result<void> {
        config::ensure_account_profiles(c);
        auto it =
            std::find_if(c.mcp_profiles.begin(), c.mcp_profiles.end(), [&](const McpProfile& p) { return p.id == id; });
        if (it == c.mcp_profiles.end())
            return fail(account_not_found(id));
        it->api_token.reset();
        // For the active account the config holds a token at the top level too; clearing just the
        // profile's would leave that one stored.
        if (c.active_mcp_id == id)
            c.api_token.reset();
        return {};
    }));
}

} // namespace

void bind_account_commands(CommandTable& table)
{
    table.bind("upsert_mcp_profile", upsert_mcp_profile);
    table.bind("delete_mcp_profile", delete_mcp_profile);
    table.bind("set_active_mcp_profile", set_active_mcp_profile);
    table.bind("clear_mcp_profile_token", clear_mcp_profile_token);
}

} // namespace tavrin::app
