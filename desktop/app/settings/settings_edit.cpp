/*
 * Applies settings edits to a TavrinConfig the caller has loaded, and puts stored secrets back
 * where a form returned only their masks. apply_config_updates feeds each key to
 * apply_config_update, which parses the value, assigns the field and syncs the active profile, and
 * then it repairs the profile lists once. The keep_masked functions recompute what the view showed
 * for the stored value and compare it with what was sent, so they depend on the view's masking
 * giving the same text each time.
 */
#include "app/settings/settings_edit.hpp"

#include <algorithm>
#include <charconv>

#include "app/dispatch/command_args.hpp"
#include "app/settings/settings_texts.hpp"
#include "app/settings/settings_view.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "config/profile_ops.hpp"
#include "config/site.hpp"
#include "config/text.hpp"

namespace tavrin::app {

namespace {

using config::TavrinConfig;

// Blank text becomes absent, so clearing a field removes the stored value instead of saving
// spaces.
std::optional<std::string> trimmed_or_absent(std::string_view value)
{
    std::string t = trimmed(value);
    if (t.empty())
        return std::nullopt;
    return t;
}

// An optional "+" and then only decimal digits, within 64 bits.
Result<std::uint64_t> parse_count(std::string_view value)
{
    // "+12" gives 12, while "", "+", "++5", "-1" and " 12" are refused. from_chars accepts no plus
    // sign, so it is dropped here.
    std::string_view digits = value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    const bool all_digits =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t n = 0;
    if (all_digits) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A number past 64 bits, such as 18446744073709551616, sets ec and ends in the same
        // message as non-digits.
        if (ec == std::errc() && end == digits.data() + digits.size())
            return n;
    }
    return fail(std::string(texts::max_iterations_not_a_number));
}

std::string llm_base(std::string_view value)
{
    std::string base = config::normalize_api_base(value);
    // Trailing slashes and ASCII case are ignored in the comparison only; a base that does not
    // match is returned as normalised.
    if (iequals_ascii(config::strip_trailing_slashes(base), config::DEEPSEEK_API_V1))
        return std::string(config::DEEPSEEK_API_ROOT);
    return base;
}

} // namespace

Result<void> apply_config_update(TavrinConfig& c, std::string_view key, std::string_view value)
{
    if (key == "api_base") {
        std::string base(config::trim_and_strip_slashes(value));
        c.api_base = base.empty() ? std::string(config::DEFAULT_SITE_BASE) : std::move(base);
        // The sync must follow the assignment, because it brings the profile in step with the new
        // top-level value.
        config::sync_active_account_profile(c);
    } else if (key == "api_token") {
        c.api_token = trimmed_or_absent(value);
        config::sync_active_account_profile(c);
    } else if (key == "llm_provider") {
        c.llm_provider = std::string(value);
        config::sync_active_llm_profile(c);
    } else if (key == "llm_api_base") {
        c.llm_api_base = llm_base(value);
        config::sync_active_llm_profile(c);
    } else if (key == "llm_api_key") {
        c.llm_api_key = trimmed_or_absent(value);
        config::sync_active_llm_profile(c);
    } else if (key == "llm_model") {
        c.llm_model =
            config::is_retired_deepseek_model(value) ? std::string(config::DEEPSEEK_DEFAULT_MODEL) : std::string(value);
        config::sync_active_llm_profile(c);
    } else if (key == "max_iterations") {
        // TRY returns before the assignment when parsing fails, so the old count stays.
        c.max_iterations = TRY(parse_count(value));
    } else if (key == "work_dir") {
        c.work_dir = trimmed_or_absent(value);
    } else if (key == "sediment_visibility") {
        // "Public" is accepted and stored as "explore"; the refusal quotes the value as it was
        // sent.
        std::string word = ascii_lower(utf8::trim_white_space(value));
        if (word == "personal")
            c.sediment_visibility = "personal";
        else if (word == "explore" || word == "public")
            c.sediment_visibility = "explore";
        else
            return fail(fmt::format(fmt::runtime(texts::bad_sediment_visibility), value));
    } else if (key == "local_vision_enabled") {
        // Anything but "true" turns it off without an error, including "True" and "1".
        c.local_vision.enabled = utf8::trim_white_space(value) == "true";
    } else if (key == "local_vision_api_base") {
        c.local_vision.api_base = config::normalize_api_base(value);
    } else if (key == "local_vision_model") {
        // A blank model keeps the current one, whereas a blank work_dir clears the stored
        // directory.
        if (auto model = trimmed_or_absent(value))
            c.local_vision.model = std::move(*model);
    } else {
        return fail(fmt::format(fmt::runtime(texts::unknown_config_key), key));
    }
    return {};
}

Result<void> apply_config_updates(TavrinConfig& c, const std::map<std::string, std::string>& updates)
{
    for (const auto& [key, value] : updates)
        TRY(apply_config_update(c, key, value));
    // The repairs run after the last update, so they see the final top-level values.
    config::ensure_llm_profiles(c);
    config::ensure_account_profiles(c);
    return {};
}

std::string bearer_authorization(std::string_view token)
{
    constexpr std::string_view prefix = texts::bearer_prefix;
    // "bearer abc" is kept as it is and "abc" becomes "Bearer abc". The size test makes a bare
    // "Bearer" count as a token, since it lacks the prefix's space.
    if (token.size() >= prefix.size() && iequals_ascii(token.substr(0, prefix.size()), prefix))
        return std::string(token);
    return std::string(prefix) + std::string(token);
}

void keep_masked_env_values(config::StringMap& sent, const config::StringMap& stored)
{
    for (auto& [name, value] : sent) {
        auto old = stored.find(name);
        // A newly typed value differs from the mask and is kept, as is a name the stored map does
        // not have.
        if (old != stored.end() && value == mask_secret(old->second))
            value = old->second;
    }
}

void keep_masked_args(std::vector<std::string>& sent, const std::vector<std::string>& stored)
{
    const auto shown = view_args(stored);
    // Two stored arguments can look alike once masked. Marking each as used gives the first
    // returned copy the first secret and the second copy the second.
    std::vector<bool> used(stored.size(), false);
    for (auto& arg : sent)
        for (size_t i = 0; i < stored.size(); ++i)
            if (!used[i] && shown[i] != stored[i] && arg == shown[i]) {
                arg = stored[i];
                used[i] = true;
                break;
            }
}

void keep_masked_url(std::optional<std::string>& sent, const std::optional<std::string>& stored)
{
    // An absent URL stays absent, so the form can still remove it; only the exact masked form
    // brings the stored one back.
    if (sent && stored && *sent != *stored && *sent == view_url(stored))
        sent = stored;
}

} // namespace tavrin::app
