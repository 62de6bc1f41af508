/*
 * Sorts the command line into a StartRequest and words the message for a display that cannot be
 * opened. Nothing is printed here and the process is not ended: the caller gets a kind and its
 * text. A lone known option is answered first, and whatever remains is refused, with a loop that
 * only chooses the wording.
 */
#include "process_setup/arguments.hpp"

#include <fmt/format.h>

#include "process_setup/texts.hpp"

#ifndef TAVRIN_VERSION
#error "TAVRIN_VERSION must come from the build"
#endif

namespace tavrin::process_setup {

namespace {

constexpr std::string_view usage =
    "usage: tavrin [--help | --version]\n"
    "Starts Tavrin, the desktop workbench of an LLM agent, on the X display of DISPLAY.\n"
    "A second start brings the running window forward.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Settings live in config.toml in $TAVRIN_CONFIG_DIR, else in\n"
    "$XDG_CONFIG_HOME/orbelwright/tavrin/config/ (~/.config/... by default).\n"
    "Log lines go to standard output; SPDLOG_LEVEL sets their filter (\"info\"),\n"
    "NO_COLOR=1 turns their colours off.";

StartRequest refused(std::string text)
{
    return {StartRequest::Kind::refused, RunMode::normal, std::move(text)};
}

} // namespace

StartRequest parse_arguments(int argc, char** argv)
{
    // An argc of 0 is treated like 1: the default request, a normal run.
    if (argc < 2)
        return {};
    const auto known = [](std::string_view arg) {
        return arg == "--help" || arg == "-h" || arg == "--version" || arg == texts::automation_flag;
    };
    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "--help" || arg == "-h")
            return {StartRequest::Kind::help, RunMode::normal, std::string(usage)};
        if (arg == "--version")
            return {StartRequest::Kind::version, RunMode::normal, fmt::format("tavrin {}", TAVRIN_VERSION)};
        if (arg == texts::automation_flag)
            return {StartRequest::Kind::run, RunMode::automation, {}};
    }
    // Reached with one unknown argument, or with two or more of any sort. The first argument that
    // is not a known option picks the message: `--help foo` complains about foo, while `--help
    // --version` passes the whole loop and gets the "one option at a time" refusal.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (known(arg))
            continue;
        if (arg.starts_with('-'))
            return refused(fmt::format("tavrin: unknown option {} (see tavrin --help)", arg));
        return refused(
            fmt::format("tavrin: unexpected argument {}: tavrin takes no arguments (see tavrin --help)", arg));
    }
    return refused("tavrin: one option at a time (see tavrin --help)");
}

std::string display_problem(std::optional<std::string_view> display, std::optional<std::string_view> wayland)
{
    // An empty DISPLAY or WAYLAND_DISPLAY counts as unset. Past this block `display` holds a
    // non-empty name, so dereferencing it is valid.
    if (!display || display->empty()) {
        if (wayland && !wayland->empty())
            return "tavrin: DISPLAY is not set: Tavrin needs XWayland in this Wayland session (install and enable "
                   "it, then log in again)";
        return "tavrin: DISPLAY is not set: Tavrin needs a graphical session (an X display); start it from a "
               "terminal on the desktop, or use ssh -X";
    }
    return fmt::format("tavrin: cannot open the display {}: Tavrin needs a graphical session (an X display); start "
                       "it from a terminal on the desktop, or use ssh -X",
                       *display);
}

} // namespace tavrin::process_setup
