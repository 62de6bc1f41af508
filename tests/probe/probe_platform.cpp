// The hosted platform's commands over the settings of TAVRIN_CONFIG_DIR, called directly
// (the same bodies the dispatcher runs):
//
//   platform list_suites | list_agents            {"ok": [...]} or {"err": "..."}
//   platform test_orbelwright ['{"args": {...}}']  {"ok": "sentence"} or {"err": "..."}
//   platform track_usage '{"action": "...", "context": ...}'   {"ok": null}
#include "base/json.hpp"
#include "mcp/platform_commands.hpp"
#include "mcp/records.hpp"
#include "probe.hpp"

namespace {

using namespace tavrin::probe;
using tavrin::Json;
using tavrin::Result;
namespace mcp = tavrin::mcp;

// Runs the one platform command named by the first argument and prints its outcome. The platform
// function checks the argument count, has arguments turn the optional second one into a JSON
// object, and calls the matching command, whose result goes through answer. The JSON is parsed
// before the name is compared, so a malformed second argument is reported even for a list command
// that would not use it.
int answer(const Result<Json>& result)
{
    if (!result)
        return fail(result.error().message);
    emit(Json{{"ok", *result}});
    return 0;
}

Result<Json> arguments(const Args& a)
{
    // No second argument counts as `{}`, so the lookups by key in platform need no special case.
    if (a.positional.size() < 2)
        return Json::object();
    Json value = TRY(tavrin::parse_json(a.positional[1]));
    // Valid JSON such as `[1]` is refused here, because platform looks its members up by key.
    if (!value.is_object())
        return tavrin::fail("the arguments are a JSON object");
    return value;
}

int platform(const Args& a)
{
    if (a.positional.empty() || a.positional.size() > 2)
        return fail("usage: platform list_suites|list_agents|test_orbelwright|track_usage ['ARGS']");
    const std::string& command = a.positional[0];
    auto args = arguments(a);
    if (!args)
        return fail(args.error().message);
    if (command == "list_suites")
        return answer(mcp::list_suites_command());
    if (command == "list_agents")
        return answer(mcp::list_agents_command());
    if (command == "test_orbelwright") {
        // A missing `args` member is handed on as null, and the reader decides whether that will
        // do.
        auto typed = mcp::read_test_orbelwright_args(args->value("args", Json(nullptr)));
        if (!typed)
            return fail("invalid args `args` for command `test_orbelwright`: " + typed.error().message);
        return answer(mcp::test_orbelwright_command(*typed));
    }
    if (command == "track_usage") {
        // The type is tested before get<std::string>, which would throw on a number; a missing
        // `context`, by contrast, simply becomes null.
        auto action = args->find("action");
        if (action == args->end() || !action->is_string())
            return fail("invalid args `action` for command `track_usage`: a string is required");
        return answer(mcp::track_usage_command(action->get<std::string>(), args->value("context", Json(nullptr))));
    }
    return fail("unknown platform command: " + command);
}

Registration reg({"platform", "list_suites|list_agents|test_orbelwright|track_usage ['ARGS']", {}, platform});

} // namespace
