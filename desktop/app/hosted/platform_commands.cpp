// The hosted platform's commands: list_suites, list_agents, test_orbelwright,
// track_usage, create_prompt, submit_explore, fetch_announce and add_orbelwright_mcp_preset.
// Each platform call reads config.toml afresh and builds its own client (core/hosted); none
// keeps anything.
#include "hosted/platform_commands.hpp"
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/hosted/announce.hpp"
#include "app/hosted/mcp_preset.hpp"
#include "app/hosted/platform_texts.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "hosted/calls.hpp"
#include "hosted/prompts.hpp"
#include "hosted/records.hpp"

namespace tavrin::app {

namespace {

Result<Json> list_suites(AppContext&, const ArgValues&)
{
    return hosted::list_suites_command();
}

Result<Json> list_agents(AppContext&, const ArgValues&)
{
    return hosted::list_agents_command();
}

Result<Json> test_orbelwright(AppContext&, const ArgValues& args)
{
    hosted::TestOrbelwrightArgs typed;
    // Without an "args" record all three fields stay unset; the hosted call then gets an empty
    // form, not an error from here.
    if (auto form = args.opt_record("args")) {
        typed.api_base = form->opt_text("api_base");
        typed.api_token = form->opt_text("api_token");
        typed.profile_id = form->opt_text("profile_id");
    }
    return hosted::test_orbelwright_command(typed);
}

Result<Json> track_usage(AppContext&, const ArgValues& args)
{
    return hosted::track_usage_command(args.text("action"), args.json("context"));
}

// The active account's client, from config.toml as it is now.
Result<hosted::PlatformClient> active_account_client()
{
    // Loaded on every call, so an account changed in the settings counts from the next command on.
    // A failed load or client goes back to the caller as the command's error.
    auto config = TRY(config::load_config());
    return hosted::load_platform_client(config);
}

Result<Json> create_prompt(AppContext&, const ArgValues& args)
{
    ArgValues form = args.record("args");
    // Both are views that own nothing, so what they look at has to live until create_prompt has
    // been called; `form` is a local for that reason.
    std::string_view title = utf8::trim_white_space(form.text("title"));
    std::string_view content = utf8::trim_white_space(form.text("content"));
    // Checked after trimming and before the client is made: a title of spaces is refused without
    // reading the configuration or sending a request.
    if (title.empty())
        return fail(std::string(texts::title_empty));
    if (content.empty())
        return fail(std::string(texts::content_empty));
    auto client = TRY(active_account_client());
    // Text that is too long is cut, not refused. Because the cut follows the trimming, white space
    // at the front does not use up the 255 or 5000 characters. Description and tags are passed on
    // as given, and either may be absent.
    auto created = TRY(hosted::create_prompt(client, utf8::cut_chars(title, texts::title_max_chars),
                                             utf8::cut_chars(content, texts::content_max_chars),
                                             form.opt_text("description"), form.opt_texts("tags")));
    return hosted::to_json(created);
}

Result<Json> submit_explore(AppContext&, const ArgValues& args)
{
    // "prompt:" alone would go out as an empty path segment: refused like a blank id.
    std::string id = hosted::strip_prompt_prefix(args.record("args").text("prompt_id"));
    // Tested after the prefix is stripped, since an id can become empty only then.
    if (id.empty())
        return fail(std::string(texts::prompt_id_empty));
    auto client = TRY(active_account_client());
    auto submitted = TRY(hosted::submit_explore(client, id));
    return hosted::to_json(submitted);
}

Result<Json> fetch_announce_command(AppContext& app, const ArgValues&)
{
    // An announcement that could not be read is not an error here: it arrives as an empty optional
    // and is answered with an empty Json. TRY passes on just the failure to create the client.
    auto announcement = TRY(app::fetch_announce(app.announce_site_base));
    return announcement ? to_json(*announcement) : Json();
}

Result<Json> add_preset(AppContext&, const ArgValues&)
{
    // The Result goes in whole, without TRY, so resolve_config_view receives a failure as well as
    // a view.
    return resolve_config_view(add_orbelwright_mcp_preset());
}

} // namespace

void bind_platform_commands(CommandTable& table)
{
    // The strings are the names the commands are called by. They stand apart from the function
    // names, as the last two bindings show, so a function can be renamed freely while a changed
    // string breaks its callers.
    table.bind("list_suites", list_suites);
    table.bind("list_agents", list_agents);
    table.bind("test_orbelwright", test_orbelwright);
    table.bind("track_usage", track_usage);
    table.bind("create_prompt", create_prompt);
    table.bind("submit_explore", submit_explore);
    table.bind("fetch_announce", fetch_announce_command);
    table.bind("add_orbelwright_mcp_preset", add_preset);
}

} // namespace tavrin::app
