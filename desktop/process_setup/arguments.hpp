#pragma once
// The program's command line, read before anything else starts: no argument is a
// normal start, `--help` and `--version` are answered on standard output without a
// window, the test-only `--automation` (alone) lets the driver in, and anything else
// is refused. Also the one line said when no display can be opened.
// Threads: the main thread at start-up.

#include <optional>
#include <string>
#include <string_view>

#include "process_setup/environment.hpp"

namespace tavrin::process_setup {

struct StartRequest {
    enum class Kind { run, help, version, refused } kind = Kind::run;
    RunMode mode = RunMode::normal; // for `run`
    std::string text;               // help, version or the refusal, without a line feed
};

StartRequest parse_arguments(int argc, char** argv);

// Exit code of a refused command line.
inline constexpr int usage_exit_code = 2;
// Exit code when no display can be opened.
inline constexpr int no_display_exit_code = 1;

// Why the program cannot show its window, in the words scripts/start uses; `display`
// and `wayland` are DISPLAY and WAYLAND_DISPLAY (nullopt = unset).
std::string display_problem(std::optional<std::string_view> display, std::optional<std::string_view> wayland);

} // namespace tavrin::process_setup
