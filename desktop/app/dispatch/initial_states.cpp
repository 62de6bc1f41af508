/*
 * Assembles the start-up states by loading the allow rules into their shared list and choosing a
 * work directory from the configuration or the process. The overload without arguments passes an
 * empty directory to the other one, then sets the real one.
 */
#include "app/dispatch/initial_states.hpp"

#include <system_error>

#include "allow/allow_file.hpp"
#include "app/dispatch/display_path.hpp"
#include "config/load.hpp"

namespace tavrin::app {

std::string initial_work_dir(const std::optional<std::string>& configured)
{
    if (configured && path_kind(*configured) == PathKind::directory) {
        std::error_code ec;
        // The directory can vanish after the check above; the error_code overload reports that
        // through ec instead of throwing.
        auto canonical = std::filesystem::canonical(*configured, ec);
        return ec ? *configured : strip_verbatim_prefix(canonical);
    }
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : strip_verbatim_prefix(cwd);
}

std::string initial_work_dir_from_config()
{
    auto config = config::load_config();
    return initial_work_dir(config ? config->work_dir : std::nullopt);
}

ManagedStates create_managed_states(const std::filesystem::path& allow_rules_file, std::string work_dir)
{
    ManagedStates states;
    // Kept so that later rule changes are written to the same file the rules were read from.
    states.confirm.allow_rules_file = allow_rules_file;
    // The file is read before the list's lock is taken, so the lock covers just the move.
    auto rules = allow::load_allow_rules_from(allow_rules_file);
    (void)states.confirm.allow_rules->with([&](std::vector<allow::AllowRule>& list) { list = std::move(rules); });
    (void)states.work_dir.set(std::move(work_dir));
    return states;
}

ManagedStates create_managed_states()
{
    // The allow rules are read before the work directory is worked out, as at start-up.
    auto states = create_managed_states(allow::allow_rules_path(), std::string());
    (void)states.work_dir.set(initial_work_dir_from_config());
    return states;
}

} // namespace tavrin::app
