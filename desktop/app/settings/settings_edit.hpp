#pragma once
// Edits of a loaded TavrinConfig that the settings commands share: the key/value setter
// of save_config and the secret-keeping rules of the MCP server form. They change the
// caller's copy only and never save. Pure; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::app {

// Applies one save_config key with its own parsing rule, keeping the active model or
// account profile in step with the top-level field it changes. An unknown key or a
// value its rule refuses fails with the message for it and leaves `config` unchanged.
Result<void> apply_config_update(config::TavrinConfig& config, std::string_view key, std::string_view value);

// Every update in the map's order, then the profile repairs. The first failure ends it;
// `config` may then hold some of the updates and must not be saved.
Result<void> apply_config_updates(config::TavrinConfig& config, const std::map<std::string, std::string>& updates);

// The Authorization header value of a token (trimmed, not blank): the token itself when
// it starts with "Bearer " in any ASCII letter case, else "Bearer " followed by it.
std::string bearer_authorization(std::string_view trimmed_token);

// An env map sent back by the MCP form: every value that equals the mask the view showed
// for the stored value of the same name gets the stored value back.
void keep_masked_env_values(config::StringMap& sent, const config::StringMap& stored);

// Args sent back by the MCP form: an argument that equals the view's form of a stored
// argument the view masked gets that stored argument back (each stored one once, first
// match first, so arguments added or moved around it do not matter).
void keep_masked_args(std::vector<std::string>& sent, const std::vector<std::string>& stored);

// A URL sent back as the view showed the stored one (its secrets masked) is the stored URL.
void keep_masked_url(std::optional<std::string>& sent, const std::optional<std::string>& stored);

} // namespace tavrin::app
