#pragma once
// tavrin-probe: a headless driver over the real code. Standard output carries only
// JSON lines; logs go to standard error. A failed command prints {"err":"..."} and
// exits with 1.
//
// Each capability registers its subcommands from its own probe_*.cpp file:
//   static tavrin::probe::Registration reg({"config show", "usage...", {"--flag"}, run});
// (a Command aggregate in parentheses).
// A subcommand name may hold several words; the longest registered match wins.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace tavrin::probe {

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--name" -> value
    std::set<std::string> flags;                // "--name" given without a value
    // Every value of every option, in command-line order (for options given more than once).
    std::vector<std::pair<std::string, std::string>> option_list;

    [[nodiscard]] std::optional<std::string> opt(const std::string& name) const;
    [[nodiscard]] std::string opt_or(const std::string& name, std::string fallback) const;
    [[nodiscard]] bool flag(const std::string& name) const { return flags.contains(name); }
    [[nodiscard]] std::vector<std::string> all(const std::string& name) const;
};

struct Command {
    std::string name;
    std::string usage;
    std::set<std::string> flags; // options that take no value
    std::function<int(const Args&)> run;
};

struct Registration {
    explicit Registration(Command command);
};

// Prints one JSON value on its own line and flushes.
void emit(const Json& value);

// Prints {"err": message} and returns the exit code 1.
int fail(const std::string& message);

} // namespace tavrin::probe
