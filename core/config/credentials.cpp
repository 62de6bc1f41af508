/*
 * Picks the address, key and model for one run or call out of a loaded config. Both resolvers
 * follow one path: `chosen` looks up the requested profile, a profile that is found decides alone,
 * and the top-level fields apply only when none is found. They change nothing in the config and
 * share no state.
 */
#include "config/credentials.hpp"

#include "config/profile_ops.hpp"
#include "config/text.hpp"
#include "config/texts.hpp"

namespace tavrin::config {

namespace {

// The chosen id when it is worth looking up: given, not blank, and the list not empty.
template<class T>
const T* chosen(const std::vector<T>& list, std::optional<std::string_view> id,
                const T* (*find)(const std::vector<T>&, std::string_view))
{
    if (!id || is_blank(*id) || list.empty())
        return nullptr;
    return find(list, utf8::trim_white_space(*id));
}

} // namespace

Result<LlmSettings> resolve_llm_settings(const TavrinConfig& config, std::optional<std::string_view> profile_id,
                                         std::optional<std::string_view> model)
{
    std::optional<std::string> model_override;
    // A blank model name counts as no override, so the profile's or the top-level model stands.
    if (model && !is_blank(*model)) {
        std::string_view m = utf8::trim_white_space(*model);
        // A retired name is swapped here as well, since a model passed in by the caller has not
        // gone through the migration done at load.
        model_override = is_retired_deepseek_model(m) ? std::string(DEEPSEEK_DEFAULT_MODEL) : std::string(m);
    }

    // Once a profile matches, a missing or blank key is an error; falling back to the top-level
    // key would pair it with this profile's address.
    if (const LlmProfile* p = chosen(config.llm_profiles, profile_id, &find_llm_profile)) {
        if (!p->api_key || is_blank(*p->api_key))
            return failf("{}{}{}", texts::llm_key_missing_head, p->label.empty() ? p->id : p->label,
                         texts::llm_key_missing_tail);
        return LlmSettings{p->provider, p->api_base, std::string(utf8::trim_white_space(*p->api_key)),
                           model_override.value_or(p->model), p->id};
    }

    if (!config.llm_api_key)
        return fail(std::string(texts::no_llm_key));
    return LlmSettings{config.llm_provider, config.llm_api_base, *config.llm_api_key,
                       model_override.value_or(config.llm_model), config.active_profile_id};
}

Result<AccountCredentials> resolve_account_credentials(const TavrinConfig& config,
                                                       std::optional<std::string_view> profile_id)
{
    if (const McpProfile* p = chosen(config.mcp_profiles, profile_id, &find_account_profile)) {
        if (!p->api_token || is_blank(*p->api_token))
            return failf("{}{}{}", texts::account_token_missing_head, p->label.empty() ? p->id : p->label,
                         texts::account_token_missing_tail);
        return AccountCredentials{p->api_base, std::string(utf8::trim_white_space(*p->api_token)), p->id};
    }

    // A blank address does not fail the call: the result gets DEFAULT_SITE_BASE, and the
    // missing-token message shows texts::no_service_address in its place.
    bool base_blank = is_blank(config.api_base);
    if (!config.api_token || is_blank(*config.api_token))
        return failf("{}{}{}", texts::no_account_token_head,
                     base_blank ? std::string(texts::no_service_address) : config.api_base,
                     texts::no_account_token_tail);
    return AccountCredentials{base_blank ? std::string(DEFAULT_SITE_BASE) : config.api_base,
                              std::string(utf8::trim_white_space(*config.api_token)), config.active_mcp_id};
}

} // namespace tavrin::config
