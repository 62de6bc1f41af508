#pragma once
// The bodies of the commands "check_update" and "install_update". Each creates its own
// updater from the settings it is given and answers one JSON value or one error text;
// what they share is the process's UpdateState: once an install succeeded, checks
// compare against the installed version and a second install is refused. They block
// the calling thread until the updater's requests end; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "update/update_state.hpp"
#include "update/updater.hpp"

namespace tavrin::update {

// The answer of "check_update"; written with its keys in declaration order.
struct UpdateCheck {
    bool available = false;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> release_notes;
    std::optional<std::string> download_url; // always none: the updater downloads itself
};

Json to_json(const UpdateCheck& check);

// The answer for a check that found `update` (or nothing): "available" unless the
// offered version text equals the current one.
UpdateCheck update_check_answer(std::string current_version, const std::optional<Update>& update);

// The answer to a failed check in "check_update", from the updater's error text: a key
// problem, a connection problem, or the text itself (plain case-sensitive substrings).
std::string check_failure_answer(std::string_view error_text);

// "check_update": an UpdateCheck object; after an install in `state` its current
// version is the installed one. Logs a failed check as a warning.
Result<Json> check_update_command(const UpdaterSettings& settings, const UpdateState& state);

// "install_update": null once the update is installed, recorded in `state`. Checks
// again by itself; the check's failures are answered with their raw text. Refused
// while another install runs and after one succeeded.
Result<Json> install_update_command(const UpdaterSettings& settings, UpdateState& state);

} // namespace tavrin::update
