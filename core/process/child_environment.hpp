#pragma once
// The environment of every program this one starts (commands, git, search, the version
// probes, MCP servers, the opener, app launches, the browser, a restart): this
// process's own, less the app's key variables (own_secrets.hpp) and less whatever the
// program set for itself that the user had not set, with the caller's changes on top.
// A variable the caller sets is set whatever its name: an MCP server whose settings
// name a key variable gets that value.
//
// Thread rules: set_own_default at start-up, before other threads exist; the rest on
// any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::process {

// A value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets NAME=VALUE in this process's environment unless it is set already. What it sets
// is for this program alone: while the variable holds that value, no child gets it.
void set_own_default(std::string_view name, std::string_view value);

enum class OwnKeys {
    leave_out,
    keep, // this program itself started again, which needs them
};

// "NAME=value" entries as above; of two changes to one name the later counts.
std::vector<std::string> child_environment(const EnvChanges& changes, OwnKeys keys = OwnKeys::leave_out);

} // namespace tavrin::process
