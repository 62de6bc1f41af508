/*
 * Builds what the settings form is shown: a copy of the configuration with its secrets masked,
 * then the JSON of that copy. build_config_view does the masking through mask_secret, view_args
 * and view_url, and config_view_json only lays out fields, so a secret must be masked before it
 * enters a ConfigView. config_view_answer chains the two for the commands and passes a failed load
 * or save through. The masks also work as tokens: the edit code recomputes them from the stored
 * values to recognise fields sent back untouched, so the same input must give the same mask.
 */
#include "app/settings/settings_view.hpp"

#include "app/settings/settings_texts.hpp"
#include "base/json_object.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/line_mask.hpp"
#include "context/context.hpp"

namespace tavrin::app {

namespace {

// Shorter secrets would show too large a share of themselves.
constexpr size_t shown_from = 16;
// Bytes shown at each end, before the cut is moved to a character boundary.
constexpr size_t shown_end = 4;

bool is_continuation(unsigned char c)
{
    // In UTF-8 the bytes after a character's first one have the top bits 10; a cut in front of
    // such a byte would split the character.
    return (c & 0xC0) == 0x80;
}

bool is_blank(std::string_view text)
{
    return utf8::trim_white_space(text).empty();
}

bool present_and_not_blank(const std::optional<std::string>& text)
{
    return text && !is_blank(*text);
}

// Looser than the blank test: a key of three spaces counts as set here but not in
// present_and_not_blank.
bool present_and_not_empty(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

// An absent secret is masked like an empty one, so both show bullets alone and only the separate
// "set" flag tells the form more.
std::string mask_optional(const std::optional<std::string>& secret)
{
    return mask_secret(secret ? std::string_view(*secret) : std::string_view());
}

// The account token the top level shows: its own when set, else the chosen profile's.
void fill_account_token(const config::TavrinConfig& config, ConfigView& view)
{
    const config::McpProfile* chosen = nullptr;
    if (config.active_mcp_id)
        for (const auto& p : config.mcp_profiles)
            if (p.id == *config.active_mcp_id) {
                chosen = &p;
                break;
            }
    // With no active id, or one that matches no profile, the first profile stands in; with no
    // profiles at all, chosen stays null.
    if (!chosen && !config.mcp_profiles.empty())
        chosen = &config.mcp_profiles.front();

    // A blank top-level token does not count, so the chosen profile's token is shown instead of a
    // mask of spaces.
    const bool top_set = present_and_not_blank(config.api_token);
    std::string_view token;
    if (top_set)
        token = *config.api_token;
    else if (chosen && chosen->api_token)
        token = *chosen->api_token;
    view.api_token_masked = mask_secret(token);
    // Tested on the text rather than the mask, since the mask is never empty: a blank token shows
    // bullets with the flag false.
    view.api_token_set = top_set || (chosen && present_and_not_blank(chosen->api_token));
}

McpServerView server_view(const config::McpServerProfile& s)
{
    // Filled by position, so the order must match the fields of McpServerView. The empty braces
    // hold the places of env, env_set and auth_masked, which are filled below.
    McpServerView v{s.id, s.label, s.transport, s.enabled,       s.command, view_args(s.args),
                    {},   {},      s.cwd,       view_url(s.url), false,     {}};
    // Both maps get the same names. A short value and an empty one share the same mask, and
    // env_set is what tells them apart.
    for (const auto& [name, value] : s.env) {
        v.env.emplace(name, mask_secret(value));
        v.env_set.emplace(name, !is_blank(value));
    }
    // Only the exact capitalised name, else the exact lower-case one; a blank first one
    // hides the second.
    auto header = s.headers.find(std::string(texts::authorization_header));
    if (header == s.headers.end())
        header = s.headers.find(std::string(texts::authorization_header_lower));
    if (header != s.headers.end() && !is_blank(header->second)) {
        v.auth_set = true;
        v.auth_masked = mask_secret(header->second);
    } else {
        // The same text a short secret gets, so auth_set has to be read to know whether a header
        // exists.
        v.auth_masked = std::string(texts::mask_bullets);
    }
    return v;
}

Json optional_text(const std::optional<std::string>& text)
{
    // Absent text is written as null, so the member is present in the JSON either way.
    return text ? Json(*text) : Json(nullptr);
}

Json object_of(const std::map<std::string, std::string>& map)
{
    Json out = Json::object();
    for (const auto& [k, v] : map)
        append_member(out, k, v);
    return out;
}

Json object_of(const std::map<std::string, bool>& map)
{
    Json out = Json::object();
    for (const auto& [k, v] : map)
        append_member(out, k, v);
    return out;
}

} // namespace

std::string mask_secret(std::string_view secret)
{
    // The length is in bytes: 15 give bullets only, while the 16 of "abcdefghijklmnop" give
    // "abcd", the bullets and "mnop".
    if (secret.size() < shown_from)
        return std::string(texts::mask_bullets);
    size_t head = shown_end;
    // Both cuts move so that less is shown, never more. If a three-byte character starts at byte
    // 3, byte 4 is a continuation and head drops to 3, leaving that character out.
    while (head > 0 && is_continuation(static_cast<unsigned char>(secret[head])))
        --head;
    // At least 16 bytes are present here, so tail starts at 12 or later and cannot overlap the
    // head.
    size_t tail = secret.size() - shown_end;
    while (tail < secret.size() && is_continuation(static_cast<unsigned char>(secret[tail])))
        ++tail;
    std::string out(secret.substr(0, head));
    out += texts::mask_bullets;
    out += secret.substr(tail);
    return out;
}

std::vector<std::string> view_args(const std::vector<std::string>& args)
{
    // The first pass sees the whole list, the second takes each argument alone for secrets inside
    // URLs. keep_masked_args reads the result by the stored list's index, so it must keep one
    // entry per argument in the same order.
    auto out = config::mask_secret_args(args, [](std::string_view value) { return mask_secret(value); });
    for (auto& arg : out)
        arg = config::mask_url_secrets(arg);
    return out;
}

std::optional<std::string> view_url(const std::optional<std::string>& url)
{
    if (!url)
        return std::nullopt;
    // keep_masked_url compares a returned URL with this exact text, so a change here changes what
    // counts as untouched.
    return config::mask_url_secrets(*url);
}

ConfigView build_config_view(const config::TavrinConfig& config)
{
    ConfigView view;
    view.api_base = config.api_base;
    fill_account_token(config, view);
    view.active_mcp_id = config.active_mcp_id;
    // Each profile reports its own token, whether or not it is the one fill_account_token chose
    // for the top level.
    for (const auto& p : config.mcp_profiles)
        view.mcp_profiles.push_back(
            {p.id, p.label, p.api_base, mask_optional(p.api_token), present_and_not_empty(p.api_token)});
    for (const auto& s : config.mcp_servers)
        view.mcp_servers.push_back(server_view(s));
    view.llm_provider = config.llm_provider;
    view.llm_api_base = config.llm_api_base;
    view.llm_api_key_masked = mask_optional(config.llm_api_key);
    view.llm_api_key_set = present_and_not_empty(config.llm_api_key);
    view.llm_model = config.llm_model;
    view.active_profile_id = config.active_profile_id;
    // Image support is not stored; it is worked out from the model name on each build, so it
    // follows a changed model.
    for (const auto& p : config.llm_profiles)
        view.llm_profiles.push_back({p.id, p.label, p.provider, p.api_base, mask_optional(p.api_key),
                                     present_and_not_empty(p.api_key), p.model, agent::supports_vision(p.model)});
    view.max_iterations = config.max_iterations;
    // The form gets one of two words: "Explore" shows as "explore" and any other stored text as
    // "personal".
    view.sediment_visibility = iequals_ascii(config.sediment_visibility, "explore") ? "explore" : "personal";
    const auto& lv = config.local_vision;
    // Filled by position as well, so the order must follow the fields of the view's local_vision.
    view.local_vision = {lv.enabled, lv.api_base, lv.model, lv.timeout_secs};
    return view;
}

// Copies the view member by member and masks nothing. The names written here are what the form
// reads, so a new view field stays invisible until it is added.
Json config_view_json(const ConfigView& view)
{
    Json accounts = Json::array();
    for (const auto& p : view.mcp_profiles) {
        Json e = Json::object();
        e["id"] = p.id;
        e["label"] = p.label;
        e["api_base"] = p.api_base;
        e["api_token_masked"] = p.api_token_masked;
        e["api_token_set"] = p.api_token_set;
        accounts.push_back(std::move(e));
    }
    Json servers = Json::array();
    for (const auto& s : view.mcp_servers) {
        Json e = Json::object();
        e["id"] = s.id;
        e["label"] = s.label;
        e["transport"] = s.transport;
        e["enabled"] = s.enabled;
        e["command"] = optional_text(s.command);
        // These are the view's arguments, already masked by view_args.
        e["args"] = s.args;
        e["env"] = object_of(s.env);
        e["env_set"] = object_of(s.env_set);
        e["cwd"] = optional_text(s.cwd);
        e["url"] = optional_text(s.url);
        e["auth_set"] = s.auth_set;
        e["auth_masked"] = s.auth_masked;
        servers.push_back(std::move(e));
    }
    Json models = Json::array();
    for (const auto& p : view.llm_profiles) {
        Json e = Json::object();
        e["id"] = p.id;
        e["label"] = p.label;
        e["provider"] = p.provider;
        e["api_base"] = p.api_base;
        e["api_key_masked"] = p.api_key_masked;
        e["api_key_set"] = p.api_key_set;
        e["model"] = p.model;
        e["supports_images"] = p.supports_images;
        models.push_back(std::move(e));
    }
    Json vision = Json::object();
    vision["enabled"] = view.local_vision.enabled;
    vision["api_base"] = view.local_vision.api_base;
    vision["model"] = view.local_vision.model;
    vision["timeout_secs"] = view.local_vision.timeout_secs;

    // The nested arrays are finished first because they are moved into the result and are not
    // usable afterwards.
    Json out = Json::object();
    out["api_base"] = view.api_base;
    out["api_token_masked"] = view.api_token_masked;
    out["api_token_set"] = view.api_token_set;
    out["active_mcp_id"] = optional_text(view.active_mcp_id);
    out["mcp_profiles"] = std::move(accounts);
    out["mcp_servers"] = std::move(servers);
    out["llm_provider"] = view.llm_provider;
    out["llm_api_base"] = view.llm_api_base;
    out["llm_api_key_masked"] = view.llm_api_key_masked;
    out["llm_api_key_set"] = view.llm_api_key_set;
    out["llm_model"] = view.llm_model;
    out["active_profile_id"] = optional_text(view.active_profile_id);
    out["llm_profiles"] = std::move(models);
    out["max_iterations"] = view.max_iterations;
    out["sediment_visibility"] = view.sediment_visibility;
    out["local_vision"] = std::move(vision);
    return out;
}

Result<std::string> serialize_config_view(ConfigView view)
{
    // The writer replaces ill-formed UTF-8 rather than failing, so there is no error to give.
    return dump_json(config_view_json(view));
}

Result<Json> resolve_config_view(Result<ConfigView> view)
{
    // The result was passed by value, so its error can be moved out.
    if (!view)
        return fail(std::move(view.error()));
    return config_view_json(*view);
}

Result<Json> config_view_answer(const Result<config::TavrinConfig>& config)
{
    // The config is only borrowed here, so the error is copied, not moved. Commands pass the
    // result of load_config or update_config straight in, and a failed edit thus answers with its
    // own message.
    if (!config)
        return fail(config.error());
    return resolve_config_view(build_config_view(*config));
}

} // namespace tavrin::app
