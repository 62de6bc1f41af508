// MCP servers over a child's standard streams: the reference server and fixtures.
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_object.hpp"
#include "base/log.hpp"
#include "mcp/texts.hpp"
#include "mcp_test_support.hpp"
#include "process/child_environment.hpp"
#include "testing/temp_dir.hpp"
#include "tools/registry/executor.hpp"
#include "tools/registry/mcp_tools.hpp"
#include "tools/registry/tool_definition.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mcp;
using namespace tavrin::mcp_test;
using namespace std::chrono_literals;

// Runs real servers as node child processes and checks what the client makes of their output. A
// test builds a profile for a fixture script, lists its tools with connect_mcp_server, and calls
// them either through run, which uses the executor, or through call_mcp_tool when it needs its own
// time bounds. Both take the profile again, so a test holds no connection between listing and
// calling. The McpTest base needs node and the peers before a test starts, and fails the test
// afterwards if a descendant process is left, even when every expectation held.
class Stdio : public McpTest {};

bool starts_with(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Keeps the listing order, because the tests compare the result as a sequence and so check order
// along with content.
std::vector<std::string> names(const std::vector<McpToolInfo>& tools)
{
    std::vector<std::string> out;
    for (const auto& t : tools)
        out.push_back(t.name);
    return out;
}

// Runs one call through the executor, as the turn loop does.
tools::ToolResult run(const config::McpServerProfile& profile, const std::string& tool, Json args)
{
    // The entry is built by hand, with no description and an empty schema, so a call needs no
    // listing first. The third field is the server's own tool name, which is what gets called; the
    // first is the catalogue's name for it.
    tools::ToolEntry entry = tools::McpTool{tools::mcp_full_name(profile.id, tool), "", tool, Json::object(),
                                            std::make_shared<const config::McpServerProfile>(profile)};
    auto r = tools::execute_tool(entry, std::move(args));
    // Failures of the server or the tool come back inside the ToolResult with success unset, so a
    // missing value is itself a test failure. The default result returned then lets the caller go
    // on to its own checks.
    EXPECT_TRUE(r) << "an MCP call never ends in an executor error";
    return r ? *r : tools::ToolResult{};
}

TEST_F(Stdio, ReferenceServerListsAndEchoes)
{
    auto profile = stdio_profile("every.thing", everything_script(), {"stdio"});
    auto tools = connect_mcp_server(profile);
    ASSERT_TRUE(tools) << tools.error().message;
    // Looked up by name, so neither the position of echo nor the other tools of the reference
    // server matter.
    auto echo = std::find_if(tools->begin(), tools->end(), [](const auto& t) { return t.name == "echo"; });
    ASSERT_NE(echo, tools->end());
    // The id keeps its dot here. It is made safe for the catalogue name, not in the listing.
    EXPECT_EQ(echo->server_id, "every.thing");
    EXPECT_EQ(echo->description, "Echoes back the input string");
    EXPECT_TRUE(echo->input_schema.is_object());

    auto result = run(profile, "echo", Json{{"message", "hello"}});
    EXPECT_EQ(result, tools::ToolResult::ok("Echo: hello"));
}

TEST_F(Stdio, PagesAreJoinedInOrderAndNamesKeptAsListed)
{
    auto tools = connect_mcp_server(stdio_profile("cat", fixture("catalogue.mjs")));
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(names(*tools), (std::vector<std::string>{"echo_args", "read.file", "read_file", "fail", "fail_quietly",
                                                       "picture", "structured_only", "ask_client", "hang", "bare"}));
    EXPECT_EQ(tools->back().description, "");
    EXPECT_EQ(tools->back().input_schema["required"], Json::array({"x"}));

    tools::ToolRegistry registry;
    // Ten tools are listed and nine stored: read.file and read_file share a catalogue name, and
    // the one listed first keeps it. Registering does not need a profile, so a null one serves for
    // checking names.
    EXPECT_EQ(tools::register_mcp_tools(registry, nullptr, *tools), tools->size() - 1);
    EXPECT_EQ(std::get<tools::McpTool>(registry.at("mcp__cat__read_file")).tool_name, "read.file");
}

TEST_F(Stdio, ToolResultsAreShaped)
{
    auto profile = stdio_profile("cat", fixture("catalogue.mjs"));
    // Far more than a pipe holds: written in pieces while the answer is read.
    std::string big(3u << 20, 'x');
    struct Case {
        const char* tool;
        Json args;
        tools::ToolResult expected;
    };
    // The echo_args rows show the argument shaping as the server sees it: null arrives as {}, the
    // list under "value", an object unchanged. In ask_client the server sends requests of its own
    // while the call is pending, so the client has to answer them before its result can come.
    const std::vector<Case> cases{
        {"echo_args", Json(), tools::ToolResult::ok("{}")},
        {"echo_args", Json::array({1, 2}), tools::ToolResult::ok(R"({"value":[1,2]})")},
        {"echo_args", Json{{"k", "v"}}, tools::ToolResult::ok(R"({"k":"v"})")},
        {"echo_args", Json{{"big", big}}, tools::ToolResult::ok("{\"big\":\"" + big + "\"}")},
        {"read.file", Json(), tools::ToolResult::ok("read.file was called")},
        {"fail", Json(), tools::ToolResult::failure("the tool failed on purpose")},
        {"fail_quietly", Json(), tools::ToolResult::failure(texts::error_without_content)},
        {"picture", Json(),
         tools::ToolResult::ok("a red dot\n[image] {\"data\":\"iVBORw0KGgo=\",\"mimeType\":\"image/png\"}")},
        {"structured_only", Json(), tools::ToolResult::ok("")},
        {"ask_client", Json(), tools::ToolResult::ok("ping answered; fixture/unknown refused with -32601")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(profile, c.tool, c.args), c.expected) << c.tool << " " << c.args.dump().substr(0, 100);
}

TEST_F(Stdio, ProfileEnvironmentAndWorkingDirectoryReachTheServer)
{
    // A relative script path works only in the configured working directory.
    auto profile = stdio_profile("cat", "fixtures/catalogue.mjs");
    // The blanks around the path have to be trimmed. With them it would name another directory,
    // and the relative script would not be found there.
    profile.cwd = " " + peers_dir() + " ";
    EXPECT_EQ(run(profile, "read.file", Json()), tools::ToolResult::ok("read.file was called"));

    auto every = stdio_profile("e", everything_script(), {"stdio"});
    every.env = {{"TAVRIN_MCP_TEST_VALUE", "forty-two"}};
    auto result = run(every, "get-env", Json::object());
    EXPECT_TRUE(result.success);
    // Searched for rather than compared, because the output holds other variables too and these
    // differ between machines.
    EXPECT_NE(result.output.find("forty-two"), std::string::npos);
}

TEST_F(Stdio, TheAppsOwnKeysReachAServerOnlyWhenItsSettingsNameThem)
{
    tavrin::testing::ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    tavrin::testing::ScopedEnv openai("OPENAI_API_KEY", "sk-openai-key-9876543210");
    // Has the same TAVRIN_ prefix as the app's key but must get through, so the filter cannot
    // simply drop everything under that prefix.
    tavrin::testing::ScopedEnv other("TAVRIN_MCP_INHERITED", "inherited-value");
    tavrin::testing::ScopedEnv own("TAVRIN_MCP_OWN_SETTING", std::nullopt);
    process::set_own_default("TAVRIN_MCP_OWN_SETTING", "this-programs-own");
    struct Case {
        const char* name;
        config::StringMap env;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Both of the app's key values begin with "sk-", so that one text covers them. In the second
    // case OPENAI_API_KEY is missing from the absent list because the server does get that name,
    // with the value from its own settings; "sk-" still has to be absent, which shows that the
    // app's value did not come along.
    const std::vector<Case> cases{
        {"nothing named",
         {},
         {"inherited-value"},
         {"TAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "sk-", "this-programs-own"}},
        {"its own value under one name",
         {{"OPENAI_API_KEY", "server-own-key"}},
         {"server-own-key", "inherited-value"},
         {"TAVRIN_LLM_API_KEY", "sk-", "this-programs-own"}},
    };
    for (const auto& c : cases) {
        auto every = stdio_profile("e", everything_script(), {"stdio"});
        every.env = c.env;
        auto result = run(every, "get-env", Json::object());
        // Stops here on a failed call, since the texts that must be absent would be missing from
        // an error message too and prove nothing.
        ASSERT_TRUE(result.success) << c.name << ": " << result.output;
        for (const auto& text : c.present)
            EXPECT_NE(result.output.find(text), std::string::npos) << c.name << ": " << text;
        for (const auto& text : c.absent)
            EXPECT_EQ(result.output.find(text), std::string::npos) << c.name << ": " << text;
    }
}

TEST_F(Stdio, BrokenServersGiveTheirMessages)
{
    struct Case {
        const char* what;
        config::McpServerProfile profile;
        std::string prefix;
        std::string detail;
    };
    auto no_program = stdio_profile("x", "");
    no_program.command = "/nonexistent/mcp-server";
    auto whole_line = stdio_profile("x", "");
    // The command is taken as the name of one program and is not split at blanks, so a whole
    // command line fails like a missing program. Arguments belong in the profile's args.
    whole_line.command = "node -y demo-server";
    auto blank = stdio_profile("x", "");
    blank.command = "  ";
    auto capital = stdio_profile("x", "");
    // The transport is matched with case, so "HTTP" is an unknown transport and not another
    // spelling of "http".
    capital.transport = "HTTP";
    // An empty detail is found in any message, so those rows check the prefix alone. The crash row
    // also expects the exit code, which shows that the end of the child is reported and not merely
    // a closed pipe.
    const std::vector<Case> cases{
        {"program missing", no_program, "启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: ", ""},
        {"a whole command line", whole_line, "启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: ", ""},
        {"blank command", blank, texts::stdio_missing_command, ""},
        {"transport in capitals", capital, "不支持的传输方式：HTTP", ""},
        {"exits at the first message", stdio_profile("x", fixture("crash.mjs"), {"start"}),
         "连接 MCP(stdio) 失败: ", "exited with code 3"},
        // Skipped are only lines that are no JSON-RPC at all; a broken answer still fails.
        {"answers with a broken message", stdio_profile("x", fixture("broken_rpc.mjs")),
         "连接 MCP(stdio) 失败: ", "invalid message from the server: a response needs exactly one of"},
    };
    for (const auto& c : cases) {
        auto listed = connect_mcp_server(c.profile);
        ASSERT_FALSE(listed) << c.what;
        EXPECT_TRUE(starts_with(listed.error().message, c.prefix)) << c.what << ": " << listed.error().message;
        EXPECT_NE(listed.error().message.find(c.detail), std::string::npos) << c.what << ": " << listed.error().message;

        // The same profile is then used for a call. It has to connect first, so it fails with the
        // same prefix as the listing, but as a failed ToolResult instead of an error.
        auto called = run(c.profile, "any", Json());
        EXPECT_FALSE(called.success) << c.what;
        EXPECT_TRUE(starts_with(called.output, c.prefix)) << c.what << ": " << called.output;
    }
}

TEST_F(Stdio, LinesThatAreNotJsonAreLoggedAndSkipped)
{
    // Has to exist before the server starts, since the banner is written ahead of any answer.
    log::Capture capture(log::Level::warn);
    auto profile = stdio_profile("chatty", fixture("chatty.mjs"));
    auto tools = connect_mcp_server(profile);
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(names(*tools), (std::vector<std::string>{"loose", "echo"}));

    std::vector<std::string> warned;
    for (const auto& line : capture.lines())
        if (line.target == texts::log_target && line.level == log::Level::warn)
            warned.push_back(line.message);
    // The message carries the server's id and then the skipped text. Each of the two broken bytes
    // shows up as its own U+FFFD, the three bytes EF BF BD, so the log line remains valid UTF-8.
    const std::string skipped = "MCP server chatty wrote a line that is not JSON; skipped: ";
    // The banner, the long line cut to 200 bytes, the broken bytes, one line per answer.
    EXPECT_EQ(warned, (std::vector<std::string>{skipped + "chatty server starting", skipped + std::string(200, 'x'),
                                                skipped + "ok\xEF\xBF\xBD\xEF\xBF\xBD", skipped + "listing tools"}));

    // The warnings were collected and compared before this call, so the lines this run of the
    // server writes do not disturb the counts.
    auto called = run(profile, "loose", Json{{"a", 1}});
    EXPECT_EQ(called, tools::ToolResult::ok(R"(loose: {"a":1})"));
}

TEST_F(Stdio, JsonLinesThatAreNotMessagesAreLoggedAtDebugAndSkipped)
{
    // Keeps info for everything else and lets debug lines through for the protocol's target, where
    // the skipped lines are logged.
    log::init({.filter = log::Filter::from_env_value("info,tavrin::mcp_protocol=debug")});
    // Puts the logging setup back from a destructor, because a failed ASSERT leaves the test early
    // and would otherwise carry the debug filter into later tests. Declared before the capture, it
    // runs after the capture has ended.
    struct Restore {
        ~Restore() { log::init(); }
    } restore;
    log::Capture capture(log::Level::debug);
    auto profile = stdio_profile("garbage", fixture("garbage.mjs"));
    auto tools = connect_mcp_server(profile);
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(names(*tools), (std::vector<std::string>{"echo"}));
    auto called = run(profile, "echo", Json{{"a", 1}});
    EXPECT_EQ(called, tools::ToolResult::ok(R"(echo: {"a":1})"));

    std::vector<std::string> skipped;
    for (const auto& line : capture.lines()) {
        if (line.target != texts::log_target)
            continue;
        // Level matters here: a line that is valid JSON but no message must stay at debug, whereas
        // text that is not JSON at all is a warning.
        EXPECT_EQ(line.level, log::Level::debug) << line.message;
        skipped.push_back(line.message);
    }
    const std::string lead = "MCP server garbage wrote a line that is not a JSON-RPC message; skipped: ";
    // A string, a number, an empty array and an object without "jsonrpc" all parse as JSON but are
    // no messages. They are logged as the server wrote them, so the blank after "hello": is kept.
    const std::vector<std::string> before_answer{lead + "\"ready\"", lead + "42", lead + "[]",
                                                 lead + R"({"hello": "this is not JSON-RPC"})"};
    // The banner, then the lines before the listing; again for the call.
    std::vector<std::string> expected{lead + R"({"level":"info","msg":"garbage server starting"})"};
    expected.insert(expected.end(), before_answer.begin(), before_answer.end());
    // Listing and calling each start the server anew, so the banner and the four lines appear
    // twice, ten entries in all.
    expected.push_back(expected.front());
    expected.insert(expected.end(), before_answer.begin(), before_answer.end());
    EXPECT_EQ(skipped, expected);
}

TEST_F(Stdio, AToolWithANullSchemaIsOfferedAnEmptyObjectSchema)
{
    auto profile = std::make_shared<const config::McpServerProfile>(stdio_profile("chatty", fixture("chatty.mjs")));
    auto listed = connect_mcp_server(*profile);
    ASSERT_TRUE(listed) << listed.error().message;
    tools::ToolRegistry registry;
    EXPECT_EQ(tools::register_mcp_tools(registry, profile, *listed), 2u);
    std::map<std::string, Json> parameters;
    for (const auto& d : tools::tool_definitions(registry))
        parameters[d.name] = d.parameters;
    // The replacement made while reading the page has to survive registration and show up in the
    // definition a model is offered. The schema of echo, which the server did give, comes through
    // with its own property.
    EXPECT_EQ(parameters.at("mcp__chatty__loose"), Json::parse(R"({"properties":{},"type":"object"})"));
    EXPECT_EQ(parameters.at("mcp__chatty__echo"),
              Json::parse(R"({"properties":{"text":{"type":"string"}},"type":"object"})"));
}

// What model services refuse never reaches them: long names are shortened (and called
// under the server's own name), a tool without a schema gets an empty object schema,
// and a tool that needs tasks is left out with a line in the log.
TEST_F(Stdio, ToolsAreOfferedInAFormModelServicesAccept)
{
    log::Capture capture(log::Level::info);
    auto profile = std::make_shared<const config::McpServerProfile>(stdio_profile("names", fixture("names.mjs")));
    auto listed = connect_mcp_server(*profile);
    ASSERT_TRUE(listed) << listed.error().message;
    // The tool that needs tasks is already gone at this point, so the registry never sees it and
    // the count below is five as well.
    EXPECT_EQ(listed->size(), 5u);
    std::vector<std::string> logged;
    for (const auto& line : capture.lines())
        if (line.target == texts::log_target)
            logged.push_back(line.message);
    // The whole list is compared, so task_maybe, whose name reaches the catalogue below, must not
    // cause a line of its own.
    EXPECT_EQ(logged,
              (std::vector<std::string>{"MCP server names tool task_only left out: it can only be called as a task"}));

    tools::ToolRegistry registry;
    ASSERT_EQ(tools::register_mcp_tools(registry, profile, *listed), 5u);
    std::map<std::string, tools::ToolDefinition> offered; // by the server's own name
    for (const auto& [name, entry] : registry) {
        const auto& mcp = std::get<tools::McpTool>(entry);
        offered[mcp.tool_name] = tools::tool_definition(entry);
        EXPECT_LE(name.size(), 64u) << name;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos)
            << name;
        // Each is called under the server's own name.
        auto r = tools::execute_tool(entry, Json());
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, tools::ToolResult::ok("called " + mcp.tool_name)) << name;
    }
    ASSERT_EQ(offered.size(), 5u);
    EXPECT_EQ(offered.at("no_schema").parameters, Json::parse(R"({"properties":{},"type":"object"})"));
    EXPECT_EQ(offered.at("no_schema").name, "mcp__names__no_schema");
    EXPECT_EQ(offered.at("task_maybe").name, "mcp__names__task_maybe");
    for (const auto& [tool, def] : offered)
        if (tool.size() > 60) {
            // "mcp__names__" takes 12 characters, so a tool name of more than 52 no longer fits in
            // 64; the ones above 60 certainly do not. A cut name fills the limit exactly and still
            // begins with a readable part of the tool's name.
            EXPECT_EQ(def.name.size(), 64u) << tool;
            EXPECT_TRUE(def.name.starts_with("mcp__names__" + tools::sanitize_mcp_name(tool).substr(0, 20)))
                << def.name;
        }
}

// Answers as servers without an SDK write them are read as the servers' own clients
// read them; a line that claims to answer the call but does not parse fails the call
// at once instead of leaving it to wait out its bound.
TEST_F(Stdio, AnswersAreReadAsPeersOwnClientsReadThem)
{
    const std::string fffd = "\xEF\xBF\xBD";
    auto profile = stdio_profile("hand", fixture("by_hand.mjs"));
    // Ample ceilings for a slow machine. A call that waited them out would give a time-out message
    // and fail the comparison by its text.
    auto options = short_bounds(120s, 60s);
    auto listed = connect_mcp_server(profile, options);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(names(*listed),
              (std::vector<std::string>{"cut", "bad_byte", "twice", "nul_after", "cut_line", "other_cut"}));
    // Half of a surrogate pair cannot be written as UTF-8, so U+FFFD takes its place and the rest
    // of the text is kept.
    EXPECT_EQ(listed->front().description, "ab" + fffd);
    EXPECT_EQ(listed->front().input_schema, (Json{{"type", "object"}})) << "the member written last";

    const std::string invalid = "tools/call 失败: invalid message from the server: ";
    struct Case {
        const char* tool;
        McpCallOutcome expected;
    } cases[] = {
        {"cut", {true, "ab" + fffd + " (cut emoji)"}},
        {"bad_byte", {true, "ok" + fffd}},
        {"twice", {true, "last"}},
        {"other_cut", {true, "after another's broken line"}},
        {"nul_after", {false, invalid + "trailing characters at line 1 column 79"}},
        {"cut_line", {false, invalid + "EOF while parsing a value at line 1 column 56"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_mcp_tool(profile, c.tool, Json(), options), c.expected) << c.tool;
}

// The same answer from a server on the official SDK, over both transports.
TEST_F(Stdio, ATextAServerOnTheSdkCutInsideAnEmojiIsTaken)
{
    const std::string cut = "ab\xEF\xBF\xBD";
    auto profile = stdio_profile("cut", fixture("cut_text.mjs"));
    auto options = short_bounds(120s, 60s);
    auto listed = connect_mcp_server(profile, options);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);
    // The replacement applies to the listing as well as to call results, so one cut description
    // does not cost the whole tool list.
    EXPECT_EQ(listed->front().description, cut);
    EXPECT_EQ(call_mcp_tool(profile, "cut", Json(), options), (McpCallOutcome{true, cut + " (cut emoji)"}));
}

TEST_F(Stdio, AnErrorWithoutAnIdAnswersTheCall)
{
    auto profile = stdio_profile("nullid", fixture("nullid.mjs"));
    // The error has a null id and cannot be matched to the request by number. It is taken as the
    // answer to the pending call; if it were skipped, the call would run into its 120 s bound and
    // report a time-out instead.
    EXPECT_EQ(call_mcp_tool(profile, "unreadable", Json(), short_bounds(120s, 120s)),
              (McpCallOutcome{false,
                              "tools/call 失败: server error -32700: Parse error: the request could not be read"}));
}

// One tool of 40,000 parameters, listed in descending order and all required: the
// catalogue offers the schema with its properties in byte order and the required list
// as listed, and a call with every parameter reaches the server whole and in order.
TEST_F(Stdio, AToolOfFortyThousandParametersListsAndCalls)
{
    constexpr size_t keys = 40000;
    // Six digits with leading zeros make byte order equal to number order, so p000002 comes before
    // p000010. Without them p10 would sort before p2 and the walk over the properties below would
    // not match.
    auto name = [](size_t i) { return fmt::format("p{:06}", i); };
    auto profile = std::make_shared<const config::McpServerProfile>(
        stdio_profile("wide", fixture("wide.mjs"), {std::to_string(keys)}));
    // Generous ceilings for a busy machine; the sizes, not the times, are checked.
    McpOptions options;
    options.limits.connect = 120s;
    options.limits.call = 120s;
    auto listed = connect_mcp_server(*profile, options);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);

    tools::ToolRegistry registry;
    ASSERT_EQ(tools::register_mcp_tools(registry, profile, *listed), 1u);
    auto def = tools::tool_definition(registry.at("mcp__wide__wide"));
    EXPECT_EQ(def.description, "A tool of 40000 parameters");
    const Json& schema = def.parameters;
    ASSERT_TRUE(schema.is_object());
    // Sorted members put "properties" before "required" and "type", so it has to be the first one.
    EXPECT_EQ(schema.begin().key(), "properties");
    const Json& properties = schema.at("properties");
    ASSERT_EQ(properties.size(), keys);
    size_t i = 0;
    for (auto it = properties.begin(); it != properties.end(); ++it, ++i) {
        // ASSERT rather than EXPECT, so that one misplaced property ends the test instead of
        // printing thousands of failures.
        ASSERT_EQ(it.key(), name(i));
        ASSERT_EQ(it.value(), (Json{{"description", fmt::format("field {}", i)}, {"type", "string"}}));
    }
    const Json& required = schema.at("required");
    ASSERT_EQ(required.size(), keys);
    // Only object members are sorted. The required list is an array and keeps the server's order,
    // from p039999 down to p000000.
    EXPECT_EQ(required.front(), name(keys - 1));
    EXPECT_EQ(required.back(), name(0));
    EXPECT_EQ(schema.at("type"), "object");

    Json args = Json::object();
    // The test of k comes before the decrement, so the body sees 39999 down to 0 and the loop ends
    // properly although size_t has no negative values.
    for (size_t k = keys; k-- > 0;)
        append_member(args, name(k), name(k)); // descending, as a model might send them
    auto outcome = call_mcp_tool(*profile, "wide", args, options);
    // The server reports p039999 first and p000000 last, so the arguments arrive in the order they
    // were added and are not sorted as the schema is.
    EXPECT_EQ(outcome, (McpCallOutcome{true, fmt::format("40000 arguments, 40000 as named, first {}, last {}",
                                                         name(keys - 1), name(0))}));
}

TEST_F(Stdio, AServerThatDiesDuringACallFailsTheCall)
{
    auto profile = stdio_profile("crash", fixture("crash.mjs"), {"call"});
    auto listed = connect_mcp_server(profile);
    // With "call" the script survives the listing and exits later, so the failure below belongs to
    // tools/call and carries code 4, not the connection message and code 3 that "start" gives.
    ASSERT_TRUE(listed) << listed.error().message;
    auto result = run(profile, "boom", Json());
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(starts_with(result.output, "tools/call 失败: ")) << result.output;
    EXPECT_NE(result.output.find("exited with code 4"), std::string::npos) << result.output;
}

TEST_F(Stdio, TimeOutsKillTheWholeProcessGroup)
{
    // The silent server leaves a grandchild in its group; TearDown finds any survivor.
    auto started = std::chrono::steady_clock::now();
    auto listed = connect_mcp_server(stdio_profile("quiet", fixture("silent.mjs")), short_bounds(400ms));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "连接 MCP(stdio) 失败: no answer from the server within 400 ms");
    // The code lets a caller tell a time-out from other connection failures without reading the
    // message.
    EXPECT_EQ(listed.error().code, error_code::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // Connecting gets 30 s so that a slow start of node cannot use up the bound under test; the
    // 400 ms apply to the call alone.
    auto hung = call_mcp_tool(stdio_profile("cat", fixture("catalogue.mjs")), "hang", Json(), short_bounds(30s, 400ms));
    EXPECT_EQ(hung, (McpCallOutcome{false, "tools/call 失败: no answer from the server within 400 ms"}));
}

TEST_F(Stdio, AStopRequestEndsAPendingCall)
{
    // The stop comes once the server holds the call, however long the start took.
    tavrin::testing::TempDir dir;
    auto mark = dir / "pending";
    std::stop_source stop;
    auto options = short_bounds(120s);
    options.stop = stop.get_token();
    std::chrono::steady_clock::time_point stopped_at{};
    // The thread's own token, gone, is separate from the stop source handed to the call. The wait
    // ends when the mark file exists, when the test asks the thread to finish, or after 120 s, and
    // in each case the call is then told to stop.
    std::jthread canceller([&](std::stop_token gone) {
        auto give_up = std::chrono::steady_clock::now() + 120s;
        while (!std::filesystem::exists(mark) && !gone.stop_requested() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        // Taken before the request, so the time measured at the end includes all the work of
        // stopping.
        stopped_at = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    auto hung =
        call_mcp_tool(stdio_profile("cat", fixture("catalogue.mjs")), "hang", Json{{"mark", mark.string()}}, options);
    auto ended = std::chrono::steady_clock::now();
    // If the call ended early, the mark may never appear, and this frees the thread from its wait.
    // The join must come before stopped_at is read below, since the other thread writes it without
    // a lock.
    canceller.request_stop();
    canceller.join();
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the call never reached the server";
    EXPECT_EQ(hung, (McpCallOutcome{false, "tools/call 失败: cancelled"}));
    // Far below the call's own bound (300 s): the stop, not a time-out, ended it.
    EXPECT_LT(ended - stopped_at, 30s);
}

} // namespace
