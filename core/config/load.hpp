#pragma once
// Loading and saving config.toml. There is no cache: every user of the settings calls
// load_config afresh, edits the value and saves it.
//
// load_config: reads config_path(); only "no such file" counts as an absent file, any
// other failure to stat or read it fails the load (nothing is written then). A file that
// does not parse fails with the reader's message, never replaced by defaults. On a
// readable file it applies the environment overrides, the migrations and the profile
// repairs, takes over an account token from the legacy file, and writes the file back
// when one of those (not the overrides) changed something. Without a file it adopts the
// legacy file (and writes config.toml) or returns the defaults without writing.
//
// Environment overrides (TAVRIN_LLM_API_KEY else OPENAI_API_KEY, TAVRIN_LLM_API_BASE else
// OPENAI_API_BASE, TAVRIN_LLM_MODEL) act in memory only. The record remembers what the
// file held; TavrinConfig::save writes the file's own value wherever an override's value
// still stands in a model profile the file had, and the caller's edits everywhere else.
// Where it still stands at the top level, the top level takes the active profile's
// saved value (the top level mirrors the active profile; the file's old top-level value
// only when no profile is active).
//
// Threads: any thread. load_config and TavrinConfig::save take the process-wide
// config.toml lock for their own read/write; a caller that loads, edits and saves wraps
// the whole sequence in with_config_locked or update_config so that no other command's
// change is lost in between. The lock is reentrant for the thread holding it. Never hold
// it across a wait for the user or the network.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::config {

Result<TavrinConfig> load_config();

// Reads and parses the file at `path`; every failure gives nothing, silently.
std::optional<TavrinConfig> read_config_file(const std::filesystem::path& path);

// Each returns true when it changed anything.
void apply_env_overrides(TavrinConfig& config);
bool migrate_account_api_base(TavrinConfig& config);
bool ensure_llm_profiles(TavrinConfig& config);
bool ensure_account_profiles(TavrinConfig& config);

// What the environment overrides of one load replaced; attached to the loaded record.
struct EnvOverlay {
    struct Field {
        std::optional<std::string> in_memory; // the value the override left at the top level
        std::optional<std::string> in_file;   // the file's own value at the top level
    };
    std::optional<Field> llm_api_key, llm_api_base, llm_model; // only overrides that changed the value
    std::vector<LlmProfile> file_profiles;                     // llm_profiles as the file's own values make them
};

namespace detail {
std::recursive_mutex& config_file_mutex();
}

// Runs f() while holding the process-wide config.toml lock.
template<class F>
auto with_config_locked(F&& f) -> decltype(std::forward<F>(f)())
{
    std::lock_guard lock(detail::config_file_mutex());
    return std::forward<F>(f)();
}

// load_config, edit, save, under the lock. An edit that fails saves nothing and gives its
// error; otherwise the result is the value that was saved.
Result<TavrinConfig> update_config(const std::function<Result<void>(TavrinConfig&)>& edit);

} // namespace tavrin::config
