#pragma once
// The credentials of one model run or one call to the hosted platform, resolved from
// loaded settings. The caller may choose a profile (and, for the model, a model name that
// overrides the profile's); a choice that names no profile counts as none, and then the
// top-level keys apply (they mirror the active profiles and carry the environment
// overrides). The messages of the errors are for the user, shown unchanged.
//
// Pure functions of their arguments; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::config {

struct LlmSettings {
    std::string provider;
    std::string api_base; // as stored, not normalised
    std::string api_key;  // the bearer token
    std::string model;
    std::optional<std::string> profile_id;

    bool operator==(const LlmSettings&) const = default;
};

struct AccountCredentials {
    std::string api_base;
    std::string api_token; // trimmed
    std::optional<std::string> profile_id;

    bool operator==(const AccountCredentials&) const = default;
};

Result<LlmSettings> resolve_llm_settings(const TavrinConfig& config, std::optional<std::string_view> profile_id,
                                         std::optional<std::string_view> model);

Result<AccountCredentials> resolve_account_credentials(const TavrinConfig& config,
                                                       std::optional<std::string_view> profile_id);

} // namespace tavrin::config
