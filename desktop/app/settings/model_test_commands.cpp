// test_connection: one small chat request with the typed or stored model settings;
// answers true, or the short message that tells the user what to fix. Reads the
// settings afresh and writes nothing.
#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/settings/model_test.hpp"
#include "config/load.hpp"

namespace tavrin::app {

namespace {

Result<Json> test_connection(AppContext&, const ArgValues& args)
{
    auto config = TRY(config::load_config());
    ModelTestOverrides overrides;
    if (auto a = args.opt_record("args")) {
        overrides.llm_api_key = a->opt_text("llm_api_key");
        overrides.llm_api_base = a->opt_text("llm_api_base");
        overrides.llm_model = a->opt_text("llm_model");
        overrides.profile_id = a->opt_text("profile_id");
    }
    auto target = TRY(resolve_model_test(config, overrides));
    TRY(run_model_test(target));
    return Json(true);
}

} // namespace

void bind_model_test_commands(CommandTable& table)
{
    table.bind("test_connection", test_connection);
}

} // namespace tavrin::app
