// get_config, save_config and the model profile commands. Each edit loads config.toml
// afresh, changes it and saves it whole under the settings lock (update_config), and
// answers the view of the value it saved; a failed edit saves nothing.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/settings/settings_edit.hpp"
#include "app/settings/settings_view.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"

namespace tavrin::app {

namespace {

using config::TavrinConfig;

Result<Json> get_config(AppContext&, const ArgValues&)
{
    return config_view_answer(config::load_config());
}

Result<Json> save_config(AppContext&, const ArgValues& args)
{
    const auto updates = args.text_map("updates");
    return config_view_answer(config::update_config([&](TavrinConfig& c) { return apply_config_updates(c, updates); }));
}

// A blank label becomes the trimmed id (the store's own default would be the provider's name).
config::LlmProfile llm_profile_from(const ArgValues& a)
{
    config::LlmProfile p;
    p.id = a.text("id");
    auto label = a.opt_text("label");
    p.label = label && !trimmed(*label).empty() ? trimmed(*label) : trimmed(p.id);
    p.provider = a.text("provider");
    p.api_base = a.text("api_base");
    p.api_key = a.opt_text("api_key");
    p.model = a.text("model");
    return p;
}

Result<Json> upsert_llm_profile(AppContext&, const ArgValues& args)
{
    auto profile = llm_profile_from(args.record("args"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) {
        config::ensure_llm_profiles(c);
        return c.upsert_llm_profile(profile);
    }));
}

Result<Json> delete_llm_profile(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) { return c.delete_llm_profile(id); }));
}

Result<Json> set_active_llm_profile(AppContext&, const ArgValues& args)
{
    const std::string id = trimmed(args.text("id"));
    return config_view_answer(config::update_config([&](TavrinConfig& c) {
        config::ensure_llm_profiles(c);
        return c.set_active_llm_profile(id);
    }));
}

} // namespace

void bind_settings_commands(CommandTable& table)
{
    table.bind("get_config", get_config);
    table.bind("save_config", save_config);
    table.bind("upsert_llm_profile", upsert_llm_profile);
    table.bind("delete_llm_profile", delete_llm_profile);
    table.bind("set_active_llm_profile", set_active_llm_profile);
}

} // namespace tavrin::app
