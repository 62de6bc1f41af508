#pragma once
// ConfigView: the only form in which the web interface sees the settings. Every command
// that reads or edits config.toml answers with the view of the value it ended with.
//
// No secret is carried whole: the account tokens, the model API keys, each MCP server's
// Authorization header and every value of a server's `env` appear only as mask_secret's
// text beside a flag that says whether the secret is set; a server's `args` and `url`
// show their secrets masked (view_args, view_url). The view leaves out the work
// directory and every other server header, and adds `supports_images` per model profile.
//
// Serialised as one compact JSON object, members in the order declared below (nested
// records too); absent optional texts are written as null, never left out.
//
// Pure values and functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "config/records.hpp"

namespace tavrin::app {

struct McpProfileView {
    std::string id;
    std::string label;
    std::string api_base;
    std::string api_token_masked;
    bool api_token_set = false; // present and not empty (not trimmed)
};

struct McpServerView {
    std::string id;
    std::string label;
    std::string transport;
    bool enabled = true;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // name -> mask_secret of the value
    std::map<std::string, bool> env_set;    // name -> the value is not blank
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    bool auth_set = false;
    std::string auth_masked;
};

struct LlmProfileView {
    std::string id;
    std::string label;
    std::string provider;
    std::string api_base;
    std::string api_key_masked;
    bool api_key_set = false; // present and not empty (not trimmed)
    std::string model;
    bool supports_images = false;
};

struct LocalVisionView {
    bool enabled = true;
    std::string api_base;
    std::string model;
    std::uint64_t timeout_secs = 0;
};

struct ConfigView {
    std::string api_base;
    std::string api_token_masked;
    bool api_token_set = false;
    std::optional<std::string> active_mcp_id;
    std::vector<McpProfileView> mcp_profiles;
    std::vector<McpServerView> mcp_servers;
    std::string llm_provider;
    std::string llm_api_base;
    std::string llm_api_key_masked;
    bool llm_api_key_set = false;
    std::string llm_model;
    std::optional<std::string> active_profile_id;
    std::vector<LlmProfileView> llm_profiles;
    std::uint64_t max_iterations = 0;
    std::string sediment_visibility; // "explore" or "personal"
    LocalVisionView local_vision;
};

// The display form of a secret, used exactly as stored (no trimming): "••••" for a
// secret under 16 bytes (empty included); otherwise its first four bytes, "••••" and its
// last four bytes. A cut that would split a UTF-8 character moves inwards to the
// character's boundary, so fewer than four bytes show at that end and the text stays
// well-formed.
std::string mask_secret(std::string_view secret);

// A server's args as the view shows them: the value of each flag that names a secret
// ("--api-key X", "--token=X") as mask_secret's text, then in every argument each URL's
// password and secret query values as stars (config::mask_url_secrets).
std::vector<std::string> view_args(const std::vector<std::string>& args);

// A server's URL as the view shows it: its password and secret query values as stars.
std::optional<std::string> view_url(const std::optional<std::string>& url);

// The view of `config` as it is (environment overrides included); cannot fail.
ConfigView build_config_view(const config::TavrinConfig& config);

// The view as a JSON value, members in declared order.
Json config_view_json(const ConfigView& view);

// The view as compact JSON text, or the JSON writer's error.
Result<std::string> serialize_config_view(ConfigView view);

// A settings command's answer: the view's JSON, or the error text unchanged.
Result<Json> resolve_config_view(Result<ConfigView> view);

// build_config_view then resolve_config_view, for a command's final configuration.
Result<Json> config_view_answer(const Result<config::TavrinConfig>& config);

} // namespace tavrin::app
