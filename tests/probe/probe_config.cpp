// Settings store: show, load, and the credentials of one run. TAVRIN_CONFIG_DIR chooses
// the folder. Secrets are masked in everything printed.
#include <filesystem>

#include "base/json.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "config/line_mask.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin::probe;
using namespace tavrin::config;
using tavrin::Json;

// Four commands that load the settings and print them, or print the credentials a run would pick
// from them, as JSON. Each starts with load_config and ends through fail with its message when
// that does not work. The two that print whole settings pass a copy through masked before turning
// it into TOML or JSON, so to_json hides nothing itself and must be given a masked record. The two
// resolve commands work on the real settings and mask the chosen credentials only while building
// the output.
std::string mask(const std::string& secret)
{
    // Shows the first and last four bytes. The limit of 16 keeps at least eight bytes hidden:
    // `abcd12345678wxyz` prints as `abcd…wxyz`.
    if (secret.size() >= 16)
        return secret.substr(0, 4) + "…" + secret.substr(secret.size() - 4);
    // Shorter secrets get one fixed mask that tells neither their characters nor their length. An
    // empty string ends here too, so in the output it looks like a short secret.
    return "••••";
}

// Keeps "not set" apart from "set but hidden": an unset secret stays unset and is printed as null
// by opt, not as a row of dots.
std::optional<std::string> mask(const std::optional<std::string>& secret)
{
    if (!secret)
        return std::nullopt;
    return mask(*secret);
}

std::optional<std::string> without_password(const std::optional<std::string>& url)
{
    if (!url)
        return std::nullopt;
    return mask_url_secrets(*url);
}

// Takes the settings by value, so the caller's record keeps its real secrets. Both whole-settings
// commands rely on this one function: a secret field added to TavrinConfig is printed in full
// until it is masked here.
TavrinConfig masked(TavrinConfig c)
{
    c.api_base = mask_url_secrets(c.api_base);
    c.api_token = mask(c.api_token);
    c.llm_api_base = mask_url_secrets(c.llm_api_base);
    c.llm_api_key = mask(c.llm_api_key);
    c.local_vision.api_base = mask_url_secrets(c.local_vision.api_base);
    // Saved profiles carry their own address and token beside the top-level pair, so masking the
    // top level alone would still print them.
    for (auto& p : c.mcp_profiles) {
        p.api_base = mask_url_secrets(p.api_base);
        p.api_token = mask(p.api_token);
    }
    for (auto& p : c.llm_profiles) {
        p.api_base = mask_url_secrets(p.api_base);
        p.api_key = mask(p.api_key);
    }
    for (auto& s : c.mcp_servers) {
        // Environment values are masked whatever their key, so even a plain `1` prints as dots;
        // the keys stay readable.
        for (auto& [k, v] : s.env)
            v = mask(v);
        // Headers are masked by name: a value is hidden only when names_secret holds for its key,
        // and other headers print as they are.
        for (auto& [k, v] : s.headers)
            if (names_secret(k))
                v = mask(v);
        // mask_secret_args picks which arguments to hide, and the lambda gives the form of the
        // mask. The view is turned into a string because no overload of mask takes a view.
        s.args = mask_secret_args(s.args, [](std::string_view v) { return mask(std::string(v)); });
        s.url = without_password(s.url);
    }
    return c;
}

// Writes an unset value as null, so its key stays in the output and a reader can tell it from an
// empty string.
Json opt(const std::optional<std::string>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

// Builds the three lists first and then the record around them. Values are copied out as given, so
// the caller masks first.
Json to_json(const TavrinConfig& c)
{
    Json accounts = Json::array();
    for (const auto& p : c.mcp_profiles)
        accounts.push_back(
            {{"id", p.id}, {"label", p.label}, {"api_base", p.api_base}, {"api_token", opt(p.api_token)}});
    Json servers = Json::array();
    for (const auto& s : c.mcp_servers)
        servers.push_back({{"id", s.id},
                           {"label", s.label},
                           {"transport", s.transport},
                           {"enabled", s.enabled},
                           {"command", opt(s.command)},
                           {"args", s.args},
                           {"env", s.env},
                           {"cwd", opt(s.cwd)},
                           {"url", opt(s.url)},
                           {"headers", s.headers}});
    Json models = Json::array();
    for (const auto& p : c.llm_profiles)
        models.push_back({{"id", p.id},
                          {"label", p.label},
                          {"provider", p.provider},
                          {"api_base", p.api_base},
                          {"api_key", opt(p.api_key)},
                          {"model", p.model}});
    return Json{{"api_base", c.api_base},
                {"api_token", opt(c.api_token)},
                {"mcp_profiles", accounts},
                {"active_mcp_id", opt(c.active_mcp_id)},
                {"mcp_servers", servers},
                {"llm_provider", c.llm_provider},
                {"llm_api_base", c.llm_api_base},
                {"llm_api_key", opt(c.llm_api_key)},
                {"llm_model", c.llm_model},
                {"llm_profiles", models},
                {"active_profile_id", opt(c.active_profile_id)},
                {"max_iterations", c.max_iterations},
                {"work_dir", opt(c.work_dir)},
                {"sediment_visibility", c.sediment_visibility},
                {"local_vision",
                 {{"enabled", c.local_vision.enabled},
                  {"api_base", c.local_vision.api_base},
                  {"model", c.local_vision.model},
                  {"timeout_secs", c.local_vision.timeout_secs}}}};
}

// The result borrows the characters of the given optional, which must outlive it. The resolve
// commands therefore hold their options in locals across the call.
std::optional<std::string_view> view(const std::optional<std::string>& v)
{
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
}

Registration show(
    {"config show", "(prints the loaded settings as a save would write them, secrets masked)", {}, [](const Args&) {
         auto loaded = load_config();
         if (!loaded)
             return fail(loaded.error().message);
         // The masked copy goes to the output only. Saving it would replace the real secrets with
         // their masks.
         auto text = config_to_toml(masked(loaded->file_view()));
         if (!text)
             return fail(text.error().message);
         emit(Json{{"path", config_path().string()}, {"toml", *text}});
         return 0;
     }});

Registration load({"config load",
                   "(runs the load with its migrations and write-back; prints the record, secrets masked)",
                   {},
                   [](const Args&) {
    auto loaded = load_config();
    if (!loaded)
        return fail(loaded.error().message);
    // The error code overload makes a failed check count as false instead of throwing. The check
    // runs after the load, so a file written during the load is reported as existing.
    std::error_code ec;
    emit(Json{{"path", config_path().string()},
              {"file_exists", std::filesystem::exists(config_path(), ec)},
              {"config", to_json(masked(*loaded))}});
    return 0;
                   }});

Registration resolve_llm({"config resolve-llm", "[--profile ID] [--model M]", {}, [](const Args& a) {
                              auto loaded = load_config();
                              if (!loaded)
                                  return fail(loaded.error().message);
                              auto profile = a.opt("--profile");
                              auto model = a.opt("--model");
                              // An option left out arrives as nullopt, not as an empty name, which
                              // leaves the choice to resolve_llm_settings.
                              auto s = resolve_llm_settings(*loaded, view(profile), view(model));
                              if (!s)
                                  return fail(s.error().message);
                              // The resolved values come from the unmasked settings, so address
                              // and key are masked here, field by field.
                              emit(Json{{"provider", s->provider},
                                        {"api_base", mask_url_secrets(s->api_base)},
                                        {"api_key", mask(s->api_key)},
                                        {"model", s->model},
                                        {"profile_id", opt(s->profile_id)}});
                              return 0;
                          }});

Registration resolve_account({"config resolve-account", "[--profile ID]", {}, [](const Args& a) {
                                  auto loaded = load_config();
                                  if (!loaded)
                                      return fail(loaded.error().message);
                                  auto profile = a.opt("--profile");
                                  auto c = resolve_account_credentials(*loaded, view(profile));
                                  if (!c)
                                      return fail(c.error().message);
                                  // Same rule as for the model credentials: masking comes last,
                                  // because the lookup needs the real record.
                                  emit(Json{{"api_base", mask_url_secrets(c->api_base)},
                                            {"api_token", mask(c->api_token)},
                                            {"profile_id", opt(c->profile_id)}});
                                  return 0;
                              }});

} // namespace
