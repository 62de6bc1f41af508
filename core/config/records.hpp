#pragma once
// The settings record of config.toml and the three kinds of user-defined entries in it.
// Plain values: copies are independent, nothing here touches a file. Field order is the
// order of the keys in the written file.
//
// Naming: `McpProfile`, `mcp_profiles` and `active_mcp_id` are ACCOUNTS of the hosted
// platform (its REST API), not MCP servers; MCP servers are `McpServerProfile` in
// `mcp_servers`. The names are the file's own keys and stay as they are.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/site.hpp"

namespace tavrin::config {

// Unordered in meaning; kept sorted so two saves of the same map write the same text.
using StringMap = std::map<std::string, std::string>;

// One model endpoint (an OpenAI-compatible chat-completions API).
struct LlmProfile {
    std::string id;
    std::string label;
    std::string provider = "deepseek";
    std::string api_base = std::string(DEEPSEEK_API_ROOT);
    std::optional<std::string> api_key;
    std::string model = std::string(DEEPSEEK_DEFAULT_MODEL);

    bool operator==(const LlmProfile&) const = default;
};

// One account of the hosted platform.
struct McpProfile {
    std::string id;
    std::string label;
    std::string api_base = std::string(DEFAULT_SITE_BASE);
    std::optional<std::string> api_token;

    bool operator==(const McpProfile&) const = default;
};

// One configured MCP server: a child process ("stdio") or a remote endpoint ("http", "sse").
struct McpServerProfile {
    std::string id;
    std::string label;
    std::string transport = "stdio";
    bool enabled = true;
    std::optional<std::string> command;
    std::vector<std::string> args;
    StringMap env;
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    StringMap headers;

    bool operator==(const McpServerProfile&) const = default;
};

// The local vision model that describes images for chat models without vision.
struct LocalVisionConfig {
    bool enabled = true;
    std::string api_base = "http://127.0.0.1:11434/v1";
    std::string model = "qwen3-vl:8b";
    std::uint64_t timeout_secs = 30;

    bool operator==(const LocalVisionConfig&) const = default;
};

struct EnvOverlay;

// The whole settings file. The top-level llm_* keys mirror the active LlmProfile, and
// api_base/api_token mirror the active McpProfile (see profile_ops.hpp).
//
// A record returned by load_config may carry environment overrides of llm_api_key,
// llm_api_base and llm_model. They live in memory only: save() writes the file's own
// values wherever an override's value still stands (see load.hpp).
struct TavrinConfig {
    std::string api_base = std::string(DEFAULT_SITE_BASE);
    std::optional<std::string> api_token;
    std::vector<McpProfile> mcp_profiles;
    std::optional<std::string> active_mcp_id;
    std::vector<McpServerProfile> mcp_servers;
    std::string llm_provider = "deepseek";
    std::string llm_api_base = std::string(DEEPSEEK_API_ROOT);
    std::optional<std::string> llm_api_key;
    std::string llm_model = std::string(DEEPSEEK_DEFAULT_MODEL);
    std::vector<LlmProfile> llm_profiles;
    std::optional<std::string> active_profile_id;
    std::uint64_t max_iterations = 25;
    std::optional<std::string> work_dir;
    std::string sediment_visibility = "explore";
    LocalVisionConfig local_vision;

    // Compares the fifteen settings; the environment bookkeeping is not part of them.
    bool operator==(const TavrinConfig& other) const;

    // Writes the whole record to config_path() atomically (mode 0600, folder 0700 when
    // created), under the process-wide config.toml lock. Fails with the serialiser's or
    // the file system's message; the old file is then left as it was. Any thread.
    [[nodiscard]] Result<void> save() const;

    // The record as the file gets it: environment overrides replaced by the file's values.
    [[nodiscard]] TavrinConfig file_view() const;

    // Profile operations (profile_ops.cpp). Each validates first and changes nothing
    // when it fails; saving is the caller's.
    [[nodiscard]] Result<void> upsert_llm_profile(LlmProfile profile);
    [[nodiscard]] Result<void> delete_llm_profile(std::string_view id);
    [[nodiscard]] Result<void> set_active_llm_profile(std::string_view id);
    [[nodiscard]] Result<void> upsert_mcp_profile(McpProfile profile);
    [[nodiscard]] Result<void> set_active_mcp_profile(std::string_view id);
    [[nodiscard]] Result<void> upsert_mcp_server(McpServerProfile server);

    // Set by load_config; shared between copies, never written.
    std::shared_ptr<const EnvOverlay> env_overlay;
};

} // namespace tavrin::config
