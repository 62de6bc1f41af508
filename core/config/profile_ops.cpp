/*
 * Keeps the entry lists of a settings record in step with its top-level keys. An upsert cleans its
 * own copy of the entry, fills blanks from defaults or from the stored entry of the same id, and
 * puts it into the list; if the entry is or becomes the active one, the matching set_active_*
 * member copies it to the top level. The sync functions carry values the other way. Servers have
 * no active entry and are only stored. Input is checked before the record is changed.
 */
#include "config/profile_ops.hpp"

#include <algorithm>

#include "config/load.hpp"
#include "config/text.hpp"
#include "config/texts.hpp"

namespace tavrin::config {

namespace {

template<class T>
T* find_mutable(std::vector<T>& list, std::string_view id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == id; });
    return it == list.end() ? nullptr : &*it;
}

template<class T>
const T* find_first(const std::vector<T>& list, std::string_view id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// A known id is replaced where it stands, which keeps the order of the list and so of the written
// file; a new id goes to the end. The lookup reads the id before the entry is moved from.
template<class T>
void replace_or_append(std::vector<T>& list, T entry)
{
    if (T* stored = find_mutable(list, entry.id))
        *stored = std::move(entry);
    else
        list.push_back(std::move(entry));
}

bool is_blank_opt(const std::optional<std::string>& v)
{
    return !v || is_blank(*v);
}

} // namespace

const LlmProfile* find_llm_profile(const std::vector<LlmProfile>& profiles, std::string_view id)
{
    return find_first(profiles, id);
}

const McpProfile* find_account_profile(const std::vector<McpProfile>& profiles, std::string_view id)
{
    return find_first(profiles, id);
}

const McpServerProfile* find_mcp_server(const std::vector<McpServerProfile>& servers, std::string_view id)
{
    return find_first(servers, id);
}

std::string normalize_api_base(std::string_view base)
{
    std::string_view s = trim_and_strip_slashes(base);
    // The longer suffix is tested first because it also ends in the shorter one: a base ending in
    // "/v1/chat/completions/" loses its last slash, then 17 characters, and ends in "/v1". With
    // the tests swapped it would end in "/v1/chat".
    if (iends_with_ascii(s, "/chat/completions"))
        s.remove_suffix(17);
    else if (iends_with_ascii(s, "/completions"))
        s.remove_suffix(12);
    return std::string(strip_trailing_slashes(s));
}

std::string provider_label(std::string_view provider)
{
    for (auto [key, label] : texts::provider_labels)
        if (key == provider)
            return std::string(label);
    return std::string(texts::custom_provider_label);
}

void sync_active_llm_profile(TavrinConfig& config)
{
    ensure_llm_profiles(config);
    if (!config.active_profile_id)
        return;
    LlmProfile* p = find_mutable(config.llm_profiles, *config.active_profile_id);
    if (!p)
        return;
    p->provider = config.llm_provider;
    p->api_base = config.llm_api_base;
    // Copied even when absent: clearing the top-level key clears the profile's key too, whereas an
    // upsert with a blank key keeps the stored one.
    p->api_key = config.llm_api_key;
    p->model = config.llm_model;
    if (is_blank(p->label))
        p->label = provider_label(p->provider);
}

void sync_active_account_profile(TavrinConfig& config)
{
    ensure_account_profiles(config);
    if (!config.active_mcp_id)
        return;
    McpProfile* p = find_mutable(config.mcp_profiles, *config.active_mcp_id);
    if (!p)
        return;
    p->api_base = config.api_base;
    p->api_token = config.api_token;
    if (is_blank(p->label))
        p->label = std::string(texts::account_default_label);
}

Result<void> TavrinConfig::upsert_llm_profile(LlmProfile profile)
{
    std::string id(utf8::trim_white_space(profile.id));
    if (id.empty())
        return fail(std::string(texts::profile_id_empty));
    profile.id = id;
    if (is_blank(profile.label))
        profile.label = provider_label(profile.provider);
    if (is_retired_deepseek_model(profile.model))
        profile.model = std::string(DEEPSEEK_DEFAULT_MODEL);
    profile.api_base = normalize_api_base(profile.api_base);
    // Runs after normalize_api_base, so a DeepSeek base given with "/v1/chat/completions" is first
    // cut to the /v1 form, then matched here and replaced by the root.
    if (iequals_ascii(profile.api_base, DEEPSEEK_API_V1))
        profile.api_base = std::string(DEEPSEEK_API_ROOT);
    // A blank key means "unchanged": the stored key is taken over before replace_or_append
    // overwrites the entry that holds it.
    if (const LlmProfile* stored = find_llm_profile(llm_profiles, id); stored && is_blank_opt(profile.api_key))
        profile.api_key = stored->api_key;
    replace_or_append(llm_profiles, std::move(profile));
    // The profile becomes active when none is chosen yet; if it is already active, the call
    // refreshes the top-level copy. The id is found, as the entry was stored just above.
    if (!active_profile_id || active_profile_id->empty() || *active_profile_id == id)
        return set_active_llm_profile(id);
    return {};
}

Result<void> TavrinConfig::delete_llm_profile(std::string_view id)
{
    if (!find_llm_profile(llm_profiles, id))
        return failf("{}{}", texts::llm_profile_not_found, id);
    // The caller's view may point into an entry erased below or into active_profile_id, so a copy
    // is compared instead.
    std::string removed(id);
    std::erase_if(llm_profiles, [&](const LlmProfile& p) { return p.id == removed; });
    // With a, b and c stored and b active, deleting b makes a active. Deleting the last profile
    // resets the active id and leaves the top-level llm_* values as they were.
    if (active_profile_id == removed) {
        if (!llm_profiles.empty())
            return set_active_llm_profile(std::string(llm_profiles.front().id));
        active_profile_id.reset();
    }
    return {};
}

Result<void> TavrinConfig::set_active_llm_profile(std::string_view id)
{
    const LlmProfile* p = find_llm_profile(llm_profiles, id);
    if (!p)
        return failf("{}{}", texts::llm_profile_not_found, id);
    llm_provider = p->provider;
    llm_api_base = p->api_base;
    llm_api_key = p->api_key;
    llm_model = p->model;
    active_profile_id = p->id;
    return {};
}

Result<void> TavrinConfig::upsert_mcp_profile(McpProfile profile)
{
    std::string id(utf8::trim_white_space(profile.id));
    if (id.empty())
        return fail(std::string(texts::profile_id_empty));
    profile.id = id;
    if (is_blank(profile.label))
        profile.label = std::string(texts::account_default_label);
    std::string_view base = trim_and_strip_slashes(profile.api_base);
    if (base.empty())
        profile.api_base = std::string(DEFAULT_SITE_BASE);
    else
        profile.api_base = canonical_platform_base(base).value_or(std::string(base));
    if (const McpProfile* stored = find_account_profile(mcp_profiles, id); stored && is_blank_opt(profile.api_token))
        profile.api_token = stored->api_token;
    replace_or_append(mcp_profiles, std::move(profile));
    if (!active_mcp_id || active_mcp_id->empty() || *active_mcp_id == id)
        return set_active_mcp_profile(id);
    return {};
}

Result<void> TavrinConfig::set_active_mcp_profile(std::string_view id)
{
    const McpProfile* p = find_account_profile(mcp_profiles, id);
    if (!p)
        return failf("{}{}", texts::account_not_found, id);
    api_base = p->api_base;
    api_token = p->api_token;
    active_mcp_id = p->id;
    return {};
}

Result<void> TavrinConfig::upsert_mcp_server(McpServerProfile server)
{
    std::string id(utf8::trim_white_space(server.id));
    if (id.empty())
        return fail(std::string(texts::server_id_empty));
    server.id = id;
    if (is_blank(server.label))
        server.label = id;
    // Trimmed and folded, so " HTTP " is accepted and stored as "http", and the comparisons below
    // can be exact.
    std::string transport = ascii_lower(utf8::trim_white_space(server.transport));
    if (transport != "stdio" && transport != "http" && transport != "sse")
        return fail(std::string(texts::bad_transport));
    server.transport = transport;
    if (server.cwd) {
        std::string cwd(utf8::trim_white_space(*server.cwd));
        // A blank directory becomes nothing, so config_to_toml writes no cwd key for it.
        server.cwd = cwd.empty() ? std::nullopt : std::optional<std::string>(std::move(cwd));
    }
    if (transport == "stdio") {
        if (is_blank_opt(server.command))
            return fail(std::string(texts::stdio_needs_command));
        server.command = std::string(utf8::trim_white_space(*server.command));
    } else {
        if (is_blank_opt(server.url))
            return fail(std::string(texts::remote_needs_url));
        server.url = std::string(strip_trailing_slashes(utf8::trim_white_space(*server.url)));
        // emplace doesn't overwrite: with A=1 and B=2 stored, a new definition with A=9 ends up
        // with A=9 and B=2. A header left out of the new definition therefore stays.
        if (const McpServerProfile* stored = find_mcp_server(mcp_servers, id))
            for (const auto& [name, value] : stored->headers)
                server.headers.emplace(name, value); // keeps a header the new definition carries
    }
    replace_or_append(mcp_servers, std::move(server));
    return {};
}

} // namespace tavrin::config
