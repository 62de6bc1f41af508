#pragma once
// The command table: every command the web interface can invoke, as data (name, kind,
// arguments in decoding order, result shape, the area whose file binds its body), and
// the bodies bound to them.
//
// Binding a body: each area has its own file (work_dir_commands.cpp, ...) with
//     void bind_<area>_commands(CommandTable& table)
//     { table.bind("get_work_dir", get_work_dir); ... }
// and bind_all_commands (bind_commands.cpp) calls every area's function once through
// bind_area, which holds each binding to the area its command declares. A command
// without a body answers "command `x` is not implemented yet".
//
// Thread rules: a table is filled once at start-up and read-only afterwards; reading
// it is safe from any thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_args.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::app {

struct AppContext;

enum class CommandKind {
    sync,  // runs on the thread that delivered the invoke (the UI thread)
    async, // spawned on the worker pool; decodes and answers there
};

struct CommandDecl {
    std::string_view name;
    CommandKind kind;
    std::vector<ArgDecl> args; // in the order they are decoded
    std::string_view result;   // the answer's shape, for readers of the table
    std::string_view area;     // the area whose bind_<area>_commands binds the body
};

// A body gets the application's states and services and its decoded arguments, and
// gives the answer's value (JSON null for "nothing") or the error text to answer.
// Sync bodies run on the UI thread, async ones on a pool worker (see CommandDecl).
using CommandBody = std::function<Result<Json>(AppContext& app, const ArgValues& args)>;

// The fifty-eight commands, in the order of the interface's groups.
const std::vector<CommandDecl>& command_decls();

class CommandTable {
public:
    // Every command of command_decls(), none bound.
    CommandTable();

    // Binds the body of `name`. An unknown name, a second binding, or a binding inside
    // bind_area for a command declared in another area is a programming error and ends
    // the process with a message on standard error.
    void bind(std::string_view name, CommandBody body);

    // Runs `binder` (an area's bind_<area>_commands) with every binding it makes checked
    // against the `area` its commands declare.
    void bind_area(std::string_view area, void (*binder)(CommandTable& table));

    struct Entry {
        const CommandDecl* decl = nullptr;
        CommandBody body; // empty while unbound
    };
    // Exact, case-sensitive lookup; nullptr for an unknown name.
    [[nodiscard]] const Entry* find(std::string_view name) const;

    // Names without a body, in table order.
    [[nodiscard]] std::vector<std::string_view> unbound() const;

private:
    std::map<std::string, Entry, std::less<>> m_entries;
    std::string_view m_area; // set while bind_area runs
};

} // namespace tavrin::app
