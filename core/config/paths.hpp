#pragma once
// Where the per-user files live. Paths only: nothing here creates, reads or checks a
// file or folder, and nothing is cached, so each call follows the current environment.
//
// config_dir, first rule that applies:
//   1. TAVRIN_CONFIG_DIR, when it is valid UTF-8 and not blank; its value untrimmed.
//   2. When both known folders resolve: the roaming folder / orbelwright / tavrin / config.
//   3. $APPDATA (when valid UTF-8, even empty), else ".", joined with .config / tavrin.
// Beside config.toml live allow_rules.json, window-state.json and crash.log.
//
// Threads: any thread, no lock needed.

#include <filesystem>

#include "platform/known_folders.hpp"

namespace tavrin::config {

std::filesystem::path config_dir();
std::filesystem::path config_dir(const platform::KnownFolders& folders);

// config_dir() / "config.toml".
std::filesystem::path config_path();

// The config.toml of the older layout, one level above the configuration folder; read on
// load, never written. Equals config_path() when the folder has no parent (a root).
std::filesystem::path legacy_config_path();
std::filesystem::path legacy_config_path(const std::filesystem::path& config_file);

// Per-user data and cache folders of the application (local application data /
// orbelwright / tavrin, and the cache folder / orbelwright / tavrin). When a known folder
// does not resolve they fall back below config_dir() ("data", "cache").
std::filesystem::path data_dir();
std::filesystem::path cache_dir();

} // namespace tavrin::config
