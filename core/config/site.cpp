/*
 * Recognises retired model names and other spellings of the hosted platform's site, so that
 * callers can replace them.
 */
#include "config/site.hpp"

#include "config/text.hpp"

namespace tavrin::config {

bool is_retired_deepseek_model(std::string_view model)
{
    // The match is exact, so capitals prevent it.
    return model == "deepseek-chat" || model == "deepseek-reasoner";
}

std::optional<std::string> canonical_platform_base(std::string_view base)
{
    std::string folded = ascii_lower(trim_and_strip_slashes(base));
    if (folded == SITE_HTTP_BARE || folded == SITE_HTTPS_BARE || folded == SITE_HTTP_WWW)
        return std::string(DEFAULT_SITE_BASE);
    return std::nullopt;
}

} // namespace tavrin::config
