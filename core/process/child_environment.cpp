/*
 * Builds the environment for started programs and remembers which variables this program set for
 * itself. set_own_default records each name with its value under a mutex; child_environment copies
 * environ, drops what the changes, the key rule or that record exclude, and appends the caller's
 * values last.
 */
#include "process/child_environment.hpp"

#include <cstdlib>
#include <mutex>

#include "process/own_secrets.hpp"

extern char** environ;

namespace tavrin::process {

namespace {

struct OwnSettings {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> set; // name, the value we set
};

OwnSettings& own_settings()
{
    static OwnSettings* settings = new OwnSettings; // read by children started at exit
    return *settings;
}

bool set_by_us(std::string_view name, std::string_view value)
{
    auto& own = own_settings();
    std::lock_guard lock(own.mutex);
    // The value must match too: a variable that has since been given another value is passed on.
    for (const auto& [n, v] : own.set)
        if (n == name && v == value)
            return true;
    return false;
}

bool changed(const EnvChanges& changes, std::string_view name)
{
    for (const auto& change : changes)
        if (change.first == name)
            return true;
    return false;
}

} // namespace

void set_own_default(std::string_view name, std::string_view value)
{
    const std::string n(name);
    // A variable set to an empty string counts as set and is left alone.
    if (std::getenv(n.c_str()))
        return;
    const std::string v(value);
    if (::setenv(n.c_str(), v.c_str(), 0) != 0)
        return;
    auto& own = own_settings();
    std::lock_guard lock(own.mutex);
    own.set.emplace_back(n, v);
}

std::vector<std::string> child_environment(const EnvChanges& changes, OwnKeys keys)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        // An entry without "=" is taken as a name as a whole.
        const std::string_view name = entry.substr(0, eq);
        if (changed(changes, name))
            continue;
        if (keys == OwnKeys::leave_out && is_own_secret_variable(name))
            continue;
        if (eq != std::string_view::npos && set_by_us(name, entry.substr(eq + 1)))
            continue;
        env.emplace_back(entry);
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto& [name, value] = changes[i];
        // A=1 followed by a removal of A leaves A out: the first is superseded, the second has no
        // value.
        bool later = false;
        for (size_t j = i + 1; j < changes.size() && !later; ++j)
            later = changes[j].first == name;
        if (value && !later)
            env.push_back(name + "=" + *value);
    }
    return env;
}

} // namespace tavrin::process
