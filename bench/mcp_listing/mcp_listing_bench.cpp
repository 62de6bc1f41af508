// One MCP tool whose input schema has KEYS properties, through everything a run does
// with it, at each size given (default 1 10000 40000 160000):
// - in process: the tools/list reply's text read (strict reader, JSON-RPC, tool page),
//   the catalogue entry and its definition, the system prompt's parameter line, the
//   text-call parameter order, the request body's tools, the probe's listing line;
//   then a call: the model's arguments (one per parameter) read, made canonical and
//   written into the tools/call request.
// - over stdio (when node was found): `tavrin-probe mcp list`'s work against
//   tests/peers/mcp/fixtures/wide.mjs, and one call with every parameter.
// Any of these that walks the ordered object key by key grows quadratically. Goals:
// 160,000 keys at most 5x the time of 40,000, and 40,000 within 1.5 s of one key.
//
// Usage: bench_mcp_listing [--in-process] [KEYS...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/loop/agent_admission.hpp"
#include "agent/loop/text_tool_calls.hpp"
#include "agent/workspace/prompt.hpp"
#include "config/records.hpp"
#include "llm/chat_request.hpp"
#include "mcp/client.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "tools/registry/mcp_tools.hpp"
#include "tools/registry/tool_definition.hpp"

namespace {

using namespace tavrin;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start)
{
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The in-process steps are timed in processor time, which a busy machine inflates far
// less than the clock on the wall; the stdio rows include the server and are wall time.
double cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string param_name(std::size_t i)
{
    return fmt::format("p{:06}", i);
}

// The reply the fixture sends, built as text so the reader does the work.
std::string listing_reply(std::size_t keys)
{
    std::string properties, required;
    for (std::size_t k = 0; k < keys; ++k) {
        std::size_t i = keys - 1 - k; // descending, as the fixture lists them
        properties += fmt::format("{}\"{}\":{{\"type\":\"string\",\"description\":\"field {}\"}}", k ? "," : "",
                                  param_name(i), i);
        required += fmt::format("{}\"{}\"", k ? "," : "", param_name(i));
    }
    return fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{{\"tools\":[{{\"name\":\"wide\",\"description\":"
                       "\"A tool of {} parameters\",\"inputSchema\":{{\"type\":\"object\",\"properties\":{{{}}},"
                       "\"required\":[{}]}}}}]}}}}",
                       keys, properties, required);
}

// The model's arguments for the call: every parameter, holding its own name.
std::string call_arguments(std::size_t keys)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i)
        text += fmt::format("{}\"{}\":\"{}\"", i ? "," : "", param_name(i), param_name(i));
    return text + "}";
}

struct Times {
    double list = 0;
    double call = 0;
};

// Fails loudly: a bench that measured a broken path would print nonsense.
[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_mcp_listing: %s\n", what.c_str());
    std::exit(1);
}

// What a run and the probe do with a listing, from the tools the client returned.
std::size_t use_listing(std::vector<mcp::McpToolInfo> listed, std::size_t keys)
{
    tools::ToolRegistry registry;
    tools::register_mcp_tools(registry, nullptr, std::move(listed));
    auto definitions = tools::tool_definitions(registry);
    if (definitions.size() != 1)
        die("the tool was not registered");
    const auto& def = definitions.front();
    std::string prompt_line = agent::tool_parameter_text(def.parameters);
    auto order = agent::parameter_order(def.parameters);
    if (order.size() != keys || order.front() != param_name(keys - 1))
        die("the parameter order is wrong");

    std::vector<Json> request_tools;
    Json function = Json::object();
    function["name"] = def.name;
    function["description"] = def.description;
    function["parameters"] = def.parameters;
    request_tools.push_back(Json{{"type", "function"}, {"function", std::move(function)}});
    llm::ChatRequest request;
    request.model = "bench";
    request.tools = &request_tools;
    std::string body = llm::chat_request_json(request);

    // The probe's line, which takes the definition over.
    Json out = Json::object();
    out["name"] = def.name;
    out["tool"] = "wide";
    out["description"] = def.description;
    out["parameters"] = std::move(definitions.front().parameters);
    std::string line = dump_json(out);
    return prompt_line.size() + body.size() + line.size();
}

Times in_process(std::size_t keys)
{
    std::string reply = listing_reply(keys);
    std::string args = call_arguments(keys);
    Times t;

    double start = cpu_seconds();
    auto messages = mcp::parse_messages(reply);
    if (!messages)
        die(messages.error().message);
    std::optional<std::string> cursor;
    auto page = mcp::read_tool_page(messages->front().payload, cursor);
    if (!page)
        die(page.error().message);
    std::vector<mcp::McpToolInfo> listed;
    for (auto& tool : *page)
        listed.push_back({"wide", std::move(tool.name), std::move(tool.description), std::move(tool.input_schema)});
    use_listing(std::move(listed), keys);
    t.list = cpu_seconds() - start;

    start = cpu_seconds();
    std::string canonical = agent::canonical_arguments(args);
    auto parsed = parse_json(args);
    if (!parsed)
        die(parsed.error().message);
    Json params = Json::object();
    params["name"] = "wide";
    params["arguments"] = mcp::mcp_call_arguments(std::move(*parsed)); // as call_mcp_tool takes them
    std::string sent = dump_json(mcp::make_request(3, "tools/call", std::move(params)));
    if (canonical.size() != args.size())
        die("the canonical arguments differ from the (already sorted) text");
    t.call = cpu_seconds() - start;
    return t;
}

Times over_stdio(std::size_t keys)
{
    config::McpServerProfile profile;
    profile.id = "wide";
    profile.transport = "stdio";
    profile.command = TAVRIN_NODE;
    profile.args = {TAVRIN_WIDE_FIXTURE, std::to_string(keys)};
    mcp::McpOptions options;
    options.limits.connect = std::chrono::minutes(10);
    options.limits.call = std::chrono::minutes(10);
    Times t;

    auto start = Steady::now();
    auto listed = mcp::connect_mcp_server(profile, options);
    if (!listed)
        die(listed.error().message);
    use_listing(std::move(*listed), keys);
    t.list = seconds_since(start);

    auto args = parse_json(call_arguments(keys));
    if (!args)
        die(args.error().message);
    start = Steady::now();
    auto outcome = mcp::call_mcp_tool(profile, "wide", std::move(*args), options);
    t.call = seconds_since(start);
    std::string expected =
        fmt::format("{} arguments, {} as named, first {}, last {}", keys, keys, param_name(0), param_name(keys - 1));
    if (!outcome.success || outcome.output != expected)
        die("the call answered: " + outcome.output);
    return t;
}

void goals(const char* what, const char* name, const std::map<std::size_t, double>& times)
{
    auto at = [&](std::size_t keys) { return times.count(keys) ? times.at(keys) : -1.0; };
    double one = at(1), mid = at(40000), top = at(160000);
    if (mid > 0 && top > 0)
        std::printf("%-16s 160000/40000 keys %5.2fx (goal <= 5x: %s)\n", what, top / mid,
                    top <= 5 * mid ? "met" : "MISSED");
    if (one >= 0 && mid > 0)
        std::printf("%-16s 40000 keys - 1 key %6.3f s (goal <= 1.5 s: %s)\n", what, mid - one,
                    mid - one <= 1.5 ? "met" : "MISSED");
    if (mid > 0 && top > 0)
        std::printf("goal %s_growth: %.2f (target 5.00) %s\n", name, top / mid, top <= 5 * mid ? "met" : "not met");
    if (one >= 0 && mid > 0)
        std::printf("goal %s_40000_keys: %.2f (target 1.00) %s\n", name, (mid - one) / 1.5,
                    mid - one <= 1.5 ? "met" : "not met");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes;
    bool stdio = std::string(TAVRIN_NODE).size() > 0;
    if (!stdio)
        std::printf("node was not found when building: the stdio rows are left out\n");
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--in-process")
            stdio = false;
        else
            sizes.push_back(std::max<std::size_t>(1, std::strtoul(argv[i], nullptr, 10)));
    }
    if (sizes.empty())
        sizes = {1, 10000, 40000, 160000};

    std::map<std::size_t, double> local_list, local_call, stdio_list, stdio_call;
    for (std::size_t keys : sizes) {
        // In process: the median of three rounds.
        std::vector<double> lists, calls;
        for (int r = 0; r < 3; ++r) {
            Times one = in_process(keys);
            lists.push_back(one.list);
            calls.push_back(one.call);
        }
        Times local{median(lists), median(calls)};
        local_list[keys] = local.list;
        local_call[keys] = local.call;
        std::printf("keys %7zu  in process (cpu): list %7.3f s  call %7.3f s", keys, local.list, local.call);
        if (stdio) {
            Times peer = over_stdio(keys);
            stdio_list[keys] = peer.list;
            stdio_call[keys] = peer.call;
            std::printf("  |  stdio (wall): list %7.3f s  call %7.3f s", peer.list, peer.call);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    goals("in-process list", "mcp_in_process_list", local_list);
    goals("in-process call", "mcp_in_process_call", local_call);
    if (stdio) {
        goals("stdio list", "mcp_stdio_list", stdio_list);
        goals("stdio call", "mcp_stdio_call", stdio_call);
    }
    return 0;
}
