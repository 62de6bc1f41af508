// Tool capabilities: the catalogue, one tool call, and a script of calls in one process
// (so the edit history carries from call to call).
//
//   defs                                     one line per built-in definition, in kind order
//   tools-table                              one line per built-in kind, in kind order:
//                                            {"name", "work_dir": "none"|"carried",
//                                             "consent": "never"|"unless_covered"|"always"|
//                                                        "outside_read",
//                                             "allow_rule": "nothing"|"command"|"path"|"target",
//                                             "asks": whether it has a question of its own}
//   tool NAME 'JSON' --work-dir D [--events] [--cdp-port N [--chrome PATH]...]
//                                            the ToolResult, or {"error": text}; the
//                                            browser tool's DevTools actions go to port N
//                                            (and start the browser from PATH)
//   script FILE --work-dir D [--events]      FILE: JSON lines {"tool": NAME, "args": {...}};
//                                            one output line per call: {"tool", "result"|"error"}.
//                                            A FILE whose first line is no tool call is a
//                                            flow of invokes and waits (flow_runner.hpp),
//                                            run as `flow` runs it
// With --events, live output of a call is printed as it arrives, before its result, as
// {"type": "tool_output", "name", "call_id", "text"} lines.
#include <fstream>
#include <mutex>
#include <thread>

#include "flow_runner.hpp"
#include "probe.hpp"
#include "probe_cdp.hpp"
#include "tools/browser/browser.hpp"
#include "tools/desktop/desktop.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/tool_definition.hpp"
#include "tools/registry/tool_entry.hpp"
#include "tools/registry/tool_table.hpp"

namespace {

using namespace tavrin::probe;
using tavrin::Json;
namespace tools = tavrin::tools;

std::mutex g_emit_lock;

void emit_locked(const Json& value)
{
    std::lock_guard lock(g_emit_lock);
    emit(value);
}

// Prints the live output of one call while it runs; joined before the result line.
class EventPrinter {
public:
    EventPrinter(std::string name, std::string call_id)
    {
        auto [tx, rx] = tavrin::runtime::channel<std::string>();
        m_sink = std::move(tx);
        m_thread = std::jthread([rx = std::move(rx), name = std::move(name), call_id = std::move(call_id)]() mutable {
            while (auto chunk = rx.recv())
                emit_locked(Json{{"type", "tool_output"}, {"name", name}, {"call_id", call_id}, {"text", *chunk}});
        });
    }
    const tools::OutputSink* sink() const { return &m_sink; }
    void finish()
    {
        m_sink.reset();
        if (m_thread.joinable())
            m_thread.join();
    }
    ~EventPrinter() { finish(); }

private:
    tools::OutputSink m_sink;
    std::jthread m_thread;
};

Json run_call(const std::string& name, Json args, const std::string& work_dir, bool events, int index)
{
    auto kind = tools::tool_kind_from_name(name);
    if (!kind)
        return Json{{"error", "unknown tool: " + name}};
    auto entry = tools::builtin_entry(*kind, work_dir);
    std::optional<EventPrinter> printer;
    tools::ExecuteOptions options;
    if (events) {
        printer.emplace(name, "call_" + std::to_string(index));
        options.sink = printer->sink();
    }
    auto result = tools::execute_tool(entry, std::move(args), options);
    if (printer)
        printer->finish();
    if (!result)
        return Json{{"error", result.error().message}};
    return tools::to_json(*result);
}

// The browser tool as the executor runs it, with the DevTools settings of the command line.
Json run_browser_call(Json args, const tools::CdpSettings& cdp)
{
    auto deps = tools::real_desktop();
    deps.browser = [cdp](std::string_view action, const Json& a, const tools::ToolContext& ctx) {
        auto browser = tools::real_browser();
        browser.cdp = cdp;
        return tools::run_browser_action(action, a, ctx, browser);
    };
    tools::ToolContext ctx;
    ctx.desktop = &deps;
    auto result = tools::tool_record(tools::ToolKind::desktop_browser).arm(args, ctx);
    if (!result)
        return Json{{"error", result.error().message}};
    return tools::to_json(*result);
}

Registration defs({"defs", "", {}, [](const Args&) {
                       for (auto kind : tools::all_tool_kinds())
                           emit(tools::to_json(tools::builtin_definition(kind)));
                       return 0;
                   }});

std::string_view consent_name(tools::Consent consent)
{
    switch (consent) {
    case tools::Consent::never:
        return "never";
    case tools::Consent::unless_covered:
        return "unless_covered";
    case tools::Consent::always:
        return "always";
    case tools::Consent::outside_read:
        return "outside_read";
    }
    return "?";
}

std::string_view allow_rule_name(tools::AllowRuleOn on)
{
    switch (on) {
    case tools::AllowRuleOn::nothing:
        return "nothing";
    case tools::AllowRuleOn::command:
        return "command";
    case tools::AllowRuleOn::path:
        return "path";
    case tools::AllowRuleOn::target:
        return "target";
    }
    return "?";
}

// The tool table as the page's tests hold its per-tool lists to it.
Registration tools_table({"tools-table", "", {}, [](const Args& a) {
                              if (!a.positional.empty() || !a.options.empty() || !a.flags.empty())
                                  return fail("usage: tavrin-probe tools-table");
                              for (auto kind : tools::all_tool_kinds()) {
                                  const auto& row = tools::tool_record(kind);
                                  emit(Json{{"name", std::string(tools::tool_kind_name(kind))},
                                            {"work_dir", row.work_dir == tools::WorkDir::carried ? "carried" : "none"},
                                            {"consent", std::string(consent_name(row.consent))},
                                            {"allow_rule", std::string(allow_rule_name(row.allow_rule))},
                                            {"asks", row.question != nullptr}});
                              }
                              return 0;
                          }});

Registration tool({"tool",
                   "NAME 'JSON' --work-dir D [--events] [--cdp-port N [--chrome PATH]...]",
                   {"--events"},
                   [](const Args& a) {
    if (a.positional.size() != 2)
        return fail("usage: tavrin-probe tool NAME 'JSON' --work-dir D [--events] [--cdp-port N [--chrome PATH]...]");
    auto args = tavrin::parse_json(a.positional[1]);
    if (!args)
        return fail(args.error().message);
    if (a.opt("--cdp-port")) {
        if (a.positional[0] != "desktop_browser")
            return fail("--cdp-port is for desktop_browser only");
        auto cdp = cdp_settings_from(a, "--cdp-port");
        if (!cdp)
            return fail(cdp.error().message);
        emit_locked(run_browser_call(std::move(*args), *cdp));
        return 0;
    }
    emit_locked(run_call(a.positional[0], std::move(*args), a.opt_or("--work-dir", ""), a.flag("--events"), 0));
    return 0;
                   }});

// Whether the first line that is not blank holds a directive of a flow rather than a
// tool call.
bool holds_flow(std::istream& in)
{
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto first = tavrin::parse_json(line);
        return first && first->is_object() && !first->contains("tool");
    }
    return false;
}

Registration script({"script", "FILE --work-dir D [--events]", {"--events"}, [](const Args& a) {
                         if (a.positional.size() != 1)
                             return fail("usage: tavrin-probe script FILE --work-dir D [--events]");
                         std::ifstream in(a.positional[0]);
                         if (!in)
                             return fail("cannot open " + a.positional[0]);
                         if (holds_flow(in))
                             return run_flow_command(a.positional[0], a);
                         in.clear();
                         in.seekg(0);
                         std::string work_dir = a.opt_or("--work-dir", "");
                         std::string line;
                         int index = 0;
                         while (std::getline(in, line)) {
                             if (line.find_first_not_of(" \t\r") == std::string::npos)
                                 continue;
                             auto call = tavrin::parse_json(line);
                             if (!call)
                                 return fail(call.error().message);
                             auto name = call->is_object() && (*call)["tool"].is_string()
                                             ? (*call)["tool"].get<std::string>()
                                             : "";
                             Json args = call->is_object() && call->contains("args") ? (*call)["args"] : Json::object();
                             Json outcome = run_call(name, std::move(args), work_dir, a.flag("--events"), index++);
                             Json out{{"tool", name}};
                             if (outcome.contains("error"))
                                 out["error"] = outcome["error"];
                             else
                                 out["result"] = std::move(outcome);
                             emit_locked(out);
                         }
                         return 0;
                     }});

} // namespace
