#pragma once
// The managed states as the application starts them, built in this order: CancelState,
// ConfirmState (allow rules read once from allow_rules.json), PlanState, WorkDirState
// (the initial work directory), AgentSessionStore (empty).
// Threads: the main thread at start-up (or any thread in tests).

#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatch/managed_states.hpp"

namespace tavrin::app {

// The initial work directory: `configured` (config.toml's work_dir) when it names an
// existing directory, canonicalised in display form (the text as configured when that
// fails); otherwise the current directory in display form, or "." when there is none.
std::string initial_work_dir(const std::optional<std::string>& configured);

// initial_work_dir of the work_dir that load_config gives; an unreadable config.toml
// counts as no work_dir. Nothing is logged.
std::string initial_work_dir_from_config();

// The five states with the allow rules of `allow_rules_file` and `work_dir`.
ManagedStates create_managed_states(const std::filesystem::path& allow_rules_file, std::string work_dir);

// As the application starts: allow_rules.json and config.toml of the configuration
// directory (TAVRIN_CONFIG_DIR respected).
ManagedStates create_managed_states();

} // namespace tavrin::app
