#pragma once
// The two services the settings point at by default, each one constant shared by the
// settings defaults, the migrations, the profile operations and the platform client.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::config {

// The hosted platform's site root: https, the www. host, no path, no trailing slash.
inline constexpr std::string_view SITE_DOMAIN = "orbelwright.com";
inline constexpr std::string_view DEFAULT_SITE_BASE = "https://www.orbelwright.com";
// The three other spellings of the same site, in the order the server-url migration tests them.
inline constexpr std::string_view SITE_HTTPS_BARE = "https://orbelwright.com";
inline constexpr std::string_view SITE_HTTP_BARE = "http://orbelwright.com";
inline constexpr std::string_view SITE_HTTP_WWW = "http://www.orbelwright.com";
// Every account token the platform issues starts with these three characters.
inline constexpr std::string_view PLATFORM_TOKEN_PREFIX = "ow_";

// The DeepSeek service's API root (no "/v1", no trailing slash) and its retired /v1 form.
inline constexpr std::string_view DEEPSEEK_API_ROOT = "https://api.deepseek.com";
inline constexpr std::string_view DEEPSEEK_API_V1 = "https://api.deepseek.com/v1";

// Model names that were retired, and the name that replaces them.
inline constexpr std::string_view DEEPSEEK_DEFAULT_MODEL = "deepseek-v4-flash";
bool is_retired_deepseek_model(std::string_view model);

// DEFAULT_SITE_BASE when `base` (trimmed, trailing "/" removed, ASCII letters folded)
// is one of the three other spellings of the site; otherwise nothing, also for the
// site root itself and for any base with a port or a path. Pure; any thread.
std::optional<std::string> canonical_platform_base(std::string_view base);

} // namespace tavrin::config
