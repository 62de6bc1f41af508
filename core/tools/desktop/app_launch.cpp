/*
 * Finds the program a name stands for and starts it detached from the caller. resolve_app works
 * out the target from the name and the alias table, asking its is_file callback what is installed,
 * so it makes no file system calls of its own. desktop_app_launch supplies the real check, puts
 * the argument lists together and turns the outcome of the start into a tool result.
 */
#include "tools/desktop/app_launch.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/opener.hpp"

namespace tavrin::tools {

namespace {

struct Candidate {
    const char* program;
    std::vector<std::string> leading_args;
};

struct Alias {
    std::vector<const char*> names;
    std::vector<Candidate> candidates; // tried in order
};

// Built on the first call and never changed after, so the pointers alias_of hands out stay valid
// and can be read from any thread.
const std::vector<Alias>& aliases()
{
    static const std::vector<Alias> table{
        {{"cmd"}, {{"/usr/bin/x-terminal-emulator", {}}, {"/usr/bin/xterm", {}}}},
        // Debian 12's GNOME editor first, then the older GNOME one, KDE's two and Xfce's.
        {{"notepad"},
         {{"/usr/bin/gnome-text-editor", {}},
          {"/usr/bin/gedit", {}},
          {"/usr/bin/kate", {}},
          {"/usr/bin/kwrite", {}},
          {"/usr/bin/mousepad", {}}}},
        {{"calc", "calculator"}, {{"/usr/bin/gnome-calculator", {}}, {"/usr/bin/galculator", {}}}},
        {{"paint", "mspaint"}, {{"/usr/bin/pinta", {}}}},
        {{"excel"}, {{"/usr/bin/libreoffice", {"--calc"}}}},
    };
    return table;
}

// Compares exactly, so the key must already be in lower case: resolve_app folds "Excel" to "excel"
// before asking. Returns null when no alias has the name.
const Alias* alias_of(const std::string& key)
{
    for (const auto& alias : aliases())
        for (const char* name : alias.names)
            if (key == name)
                return &alias;
    return nullptr;
}

} // namespace

LaunchTarget resolve_app(std::string_view app, const IsFile& is_file)
{
    std::filesystem::path path(app);
    if (path.is_absolute() && is_file(path))
        return {std::string(app), {}};
    // With LibreOffice installed, "Excel" gives /usr/bin/libreoffice with "--calc". When no
    // candidate is installed, the loop runs out and the name is returned as written.
    if (const Alias* alias = alias_of(ascii_lower(app)))
        for (const auto& candidate : alias->candidates)
            if (is_file(candidate.program))
                return {candidate.program, candidate.leading_args};
    return {std::string(app), {}};
}

std::string launch_failure_reason(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return "file not found";
    case ENOTDIR:
        return "path not found";
    case EACCES:
    case EPERM:
        return "access denied";
    case ENOEXEC:
        return "out of memory (invalid exe format)";
    default:
        // An error without its own text keeps its number, so 12 reads "launch failed (errno 12)".
        return fmt::format("launch failed (errno {})", error_number);
    }
}

ToolResult desktop_app_launch(std::string_view app, const std::vector<std::string>& args)
{
    // status follows links, so a program installed as a link counts. A path that cannot be
    // examined counts as absent, and the search moves on to the next candidate.
    auto target = resolve_app(app, [](const std::filesystem::path& p) {
        std::error_code ec;
        auto status = std::filesystem::status(p, ec);
        return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
    });
    std::vector<std::string> argv = target.leading_args;
    // The alias's arguments must stay in front: "excel" with "a.csv" becomes "--calc a.csv".
    argv.insert(argv.end(), args.begin(), args.end());
    auto started = platform::spawn_detached(target.program, argv);
    if (!started)
        return ToolResult::failure(
            fmt::format("Could not launch {}: {}", app, launch_failure_reason(started.error().code)));
    // Only the caller's arguments are shown, not those the alias added.
    std::string shown = join(args, " ");
    return ToolResult::ok(shown.empty() ? fmt::format("Launched {}", app)
                                        : fmt::format("Launched {} with args: {}", app, shown));
}

} // namespace tavrin::tools
