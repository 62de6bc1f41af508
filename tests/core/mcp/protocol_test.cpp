// The client's reading of what servers send, its answers to server requests, result
// flattening, argument shaping, header checks and tool names.
#include <gtest/gtest.h>

#include "config/records.hpp"
#include "mcp/client.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/texts.hpp"
#include "tools/registry/mcp_tools.hpp"
#include "tools/registry/tool_definition.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mcp;

// Feeds literal JSON, headers and tool names straight into the client's reading and shaping
// functions, with no server process or connection. Text goes through parse_messages, or through j
// into read_message, read_tool_page and read_call_result, and the typed result or the start of the
// error message is compared. The name tests go further and follow listed tools through
// register_mcp_tools into a ToolRegistry and out again. A literal that j cannot parse is recorded
// as a failure and replaced by a null Json, so the test runs on instead of stopping.
Json j(std::string_view text)
{
    auto v = parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

TEST(JsonRpc, MessagesAreReadByShape)
{
    struct Case {
        const char* text;
        std::optional<MessageKind> kind; // nullopt: refused
    };
    // An error may carry a null id, which JSON-RPC uses when the request's id could not be read.
    // The refused texts each break one rule: no version or a wrong one, result and error together,
    // an object as id, an error without a code, a method that is no string, a message with neither
    // method nor answer, a batch element that is no object, and text that is no JSON.
    const std::vector<Case> cases{
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", MessageKind::result},
        {R"({"jsonrpc":"2.0","id":"a","error":{"code":-1,"message":"no"}})", MessageKind::error},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})", MessageKind::error},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", MessageKind::request},
        {R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})", MessageKind::notification},
        {R"({"id":1,"result":{}})", std::nullopt},
        {R"({"jsonrpc":"1.0","id":1,"result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":"x"}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":{"x":1},"result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"error":{"message":"no code"}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", std::nullopt},
        {R"({"jsonrpc":"2.0"})", std::nullopt},
        {R"([1])", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = parse_messages(c.text);
        // Refused cases end here, because m holds no messages to look at. The rfind at position 0
        // matches only at the start, so the check pins the lead of the message and leaves the
        // detail after it free.
        if (!c.kind) {
            ASSERT_FALSE(m) << c.text;
            EXPECT_EQ(m.error().message.rfind("invalid message from the server: ", 0), 0u) << m.error().message;
            continue;
        }
        ASSERT_TRUE(m) << c.text << ": " << m.error().message;
        ASSERT_EQ(m->size(), 1u);
        EXPECT_EQ(m->front().kind, *c.kind) << c.text;
    }
    // A batch gives one entry for each element, where a lone object gives a list of one. The
    // second element also shows that a result need not be an object: the bare number 1 is taken.
    auto batch = parse_messages(R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","id":2,"result":1}])");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->size(), 2u);
}

// A text that does not parse claims to answer a request only when it names JSON-RPC
// and that request's id as a value of its own.
TEST(JsonRpc, AnUnreadableTextClaimsAnAnswerByItsIdAlone)
{
    struct Case {
        const char* text;
        Json id;
        bool claims;
    };
    // For id 3 the near misses are 30 and 3.5, which a plain search for the digit would take as a
    // match. The second text has a broken escape before the id and blanks around the colon, and
    // still counts. A null id claims nothing, even when the text names some id.
    const std::vector<Case> cases{
        {R"({"jsonrpc":"2.0","id":3,"result":{"content":[)", 3, true},
        {R"({"result":{"x":"\ud83"},"jsonrpc":"2.0", "id" : 3})", 3, true},
        {R"({"jsonrpc":"2.0","id":"a-1","result":)", "a-1", true},
        {R"({"jsonrpc":"2.0","id":30,"result":{)", 3, false},
        {R"({"jsonrpc":"2.0","id":3.5,"result":{)", 3, false},
        {R"({"jsonrpc":"2.0","id":4,"result":{)", 3, false},
        {R"({"id":3,"result":{)", 3, false},
        {R"(id 3 jsonrpc)", 3, false},
        {R"({"jsonrpc":"2.0","id":3,"result":{)", Json(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claims_answer_to(c.text, c.id), c.claims) << c.text;
}

TEST(JsonRpc, PingIsAnsweredAndOtherRequestsRefused)
{
    auto ping = read_message(j(R"({"jsonrpc":"2.0","id":"p1","method":"ping"})"));
    ASSERT_TRUE(ping);
    // The whole reply is compared, so the string id must come back as a string and no extra member
    // may appear beside the empty result.
    EXPECT_EQ(reply_to_request(*ping), j(R"({"jsonrpc":"2.0","id":"p1","result":{}})"));

    auto sampling = read_message(j(R"({"jsonrpc":"2.0","id":4,"method":"sampling/createMessage","params":{}})"));
    ASSERT_TRUE(sampling);
    auto reply = reply_to_request(*sampling);
    EXPECT_EQ(reply["id"], 4);
    // -32601 is JSON-RPC's code for an unknown method. The reply must not hold a result as well,
    // since a response carries exactly one of the two, the rule parse_messages applies to servers.
    EXPECT_EQ(reply["error"]["code"], -32601);
    EXPECT_FALSE(reply.contains("result"));
}

TEST(Results, ToolPagesAreCheckedStrictly)
{
    // One cursor is passed to all the reads below, so each sees what the one before left in it.
    // The first page sets it to "2".
    std::optional<std::string> cursor;
    auto page = read_tool_page(
        j(R"({"tools":[{"name":"a","inputSchema":{"type":"object"}},{"name":"b","description":"B","inputSchema":{}}],"nextCursor":"2"})"),
        cursor);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_EQ((*page)[0].description, "");
    EXPECT_EQ((*page)[1].description, "B");
    EXPECT_EQ(cursor, "2");
    auto sorted = read_tool_page(
        j(R"({"tools":[{"name":"a","inputSchema":{"type":"object","properties":{"z":{"type":"string","description":"d"}}}}]})"),
        cursor);
    ASSERT_TRUE(sorted);
    // Compared as dumped text so that the order of members counts: "properties" now comes before
    // "type", and inside z "description" before "type", although the server sent both pairs the
    // other way round.
    EXPECT_EQ(dump_json(sorted->front().input_schema),
              R"({"properties":{"z":{"description":"d","type":"string"}},"type":"object"})");

    auto empty = read_tool_page(j(R"({"tools":[]})"), cursor);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // The earlier reads ran on the same variable, so a page without nextCursor has to leave it
    // empty. A stale cursor would make a caller that follows cursors ask for a page that was not
    // offered.
    EXPECT_FALSE(cursor);

    // A schema that is not an object stays as reported, beside the others; none (absent
    // or null) is an empty object schema, which model services take.
    auto odd = read_tool_page(j(R"({"tools":[{"name":"n","inputSchema":null},{"name":"s","inputSchema":"x"},)"
                                R"({"name":"l","inputSchema":[{"b":1,"a":2}]},{"name":"absent"},)"
                                R"({"name":"ok","inputSchema":{"type":"object"}}]})"),
                              cursor);
    ASSERT_TRUE(odd) << odd.error().message;
    ASSERT_EQ(odd->size(), 5u);
    EXPECT_EQ(dump_json((*odd)[0].input_schema), R"({"properties":{},"type":"object"})");
    EXPECT_EQ((*odd)[1].input_schema, Json("x"));
    // Sorting reaches objects inside arrays too: {"b":1,"a":2} comes out with "a" first, though
    // the schema as a whole is not an object and is otherwise kept.
    EXPECT_EQ(dump_json((*odd)[2].input_schema), R"([{"a":2,"b":1}])");
    EXPECT_EQ(dump_json((*odd)[3].input_schema), R"({"properties":{},"type":"object"})");

    // Only "required" task support marks a tool the client cannot call; odd values do not.
    auto tasks = read_tool_page(j(R"({"tools":[{"name":"r","execution":{"taskSupport":"required"}},)"
                                  R"({"name":"o","execution":{"taskSupport":"optional"}},)"
                                  R"({"name":"f","execution":{"taskSupport":"forbidden"}},)"
                                  R"({"name":"odd","execution":{"taskSupport":true}},{"name":"x","execution":7}]})"),
                                cursor);
    ASSERT_TRUE(tasks) << tasks.error().message;
    std::vector<bool> needs;
    for (const auto& t : *tasks)
        needs.push_back(t.needs_task);
    // The flags follow the listing order r, o, f, odd, x, and just the first is set. The boolean
    // true and the bare number 7 are read as no requirement, and the page as a whole is still
    // accepted.
    EXPECT_EQ(needs, (std::vector<bool>{true, false, false, false, false}));
    // A schema the server did give is not filled up: {"type":"object"} gets no empty "properties",
    // unlike the null and absent ones above.
    EXPECT_EQ((*odd)[4].input_schema, j(R"({"type":"object"})"));

    // These fail the whole page, not just one entry: no tools member, a tool without a name, a
    // name that is a number, and a cursor that is a number.
    for (const char* bad : {R"({})", R"({"tools":[{"inputSchema":{}}]})", R"({"tools":[{"name":1,"inputSchema":{}}]})",
                            R"({"tools":[],"nextCursor":3})"}) {
        auto r = read_tool_page(j(bad), cursor);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message.rfind("invalid tools/list result: ", 0), 0u) << r.error().message;
    }
}

TEST(Results, CallResultsAreFlattened)
{
    struct Case {
        const char* what;
        const char* result;
        bool is_error;
        std::string text;
    };
    // Items are joined by a newline. Text stands bare, while any other kind here becomes its type
    // in brackets and then its remaining members as JSON with sorted keys, so the image's
    // "mimeType" and "data" swap places. An error with no content gets a fixed text so that it is
    // not blank; a success with no content stays empty, and structuredContent adds nothing to it.
    const std::vector<Case> cases{
        {"two texts", R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", false, "a\nb"},
        {"text and image",
         R"({"content":[{"type":"text","text":"t"},{"type":"image","mimeType":"image/png","data":"QUJD"}]})", false,
         "t\n[image] {\"data\":\"QUJD\",\"mimeType\":\"image/png\"}"},
        {"audio names its kind", R"({"content":[{"type":"audio","data":"AA==","mimeType":"audio/wav"}]})", false,
         "[audio] {\"data\":\"AA==\",\"mimeType\":\"audio/wav\"}"},
        {"embedded resource", R"({"content":[{"type":"resource","resource":{"uri":"file:///x","text":"hi"}}]})", false,
         "[resource] {\"resource\":{\"text\":\"hi\",\"uri\":\"file:///x\"}}"},
        {"error with text", R"({"isError":true,"content":[{"type":"text","text":"bad"}]})", true, "bad"},
        {"error without content", R"({"isError":true,"content":[]})", true, texts::error_without_content},
        {"structured content only", R"({"content":[],"structuredContent":{"a":1}})", false, ""},
        {"no content key", R"({"isError":false})", false, ""},
    };
    for (const auto& c : cases) {
        auto r = read_call_result(j(c.result));
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        EXPECT_EQ(r->is_error, c.is_error) << c.what;
        EXPECT_EQ(mcp_result_text(*r), c.text) << c.what;
    }
    // An absent content member is accepted above, but one of the wrong shape is not: an object for
    // the list, an item without a type, a text item without its text. A string for isError is
    // refused rather than read as true.
    for (const char* bad : {R"([])", R"({"content":{}})", R"({"content":[{"text":"x"}]})",
                            R"({"content":[{"type":"text"}]})", R"({"isError":"yes","content":[]})"}) {
        auto r = read_call_result(j(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message.rfind("invalid tools/call result: ", 0), 0u) << r.error().message;
    }
}

TEST(Results, CallArgumentsAreAlwaysAnObject)
{
    // Null means no arguments and becomes {}, an object passes through as it is, and anything else
    // is wrapped under "value". So false becomes {"value":false}; testing for emptiness instead of
    // null would lose it.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"null", "{}"},
        {R"({"a":1})", R"({"a":1})"},
        {"[1,2]", R"({"value":[1,2]})"},
        {R"("text")", R"({"value":"text"})"},
        {"3", R"({"value":3})"},
        {"false", R"({"value":false})"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(mcp_call_arguments(j(in)), j(out)) << in;
}

TEST(Headers, ConfiguredHeadersAreCheckedBeforeAnythingIsSent)
{
    config::McpServerProfile p;
    // Values may hold a tab and bytes above 0x7F, here the two UTF-8 bytes of an accented letter.
    // The line feed and the 0x7F byte among the bad cases below are control characters and are
    // refused.
    p.headers = {{"Authorization", "Bearer t\xc3\xa9st"}, {"X-Tab", "a\tb"}};
    auto ok = checked_http_headers(p);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->size(), 2u);

    struct Case {
        const char* name;
        const char* value;
        std::string message;
    };
    const std::vector<Case> bad{
        {"X-Key", "a\nb", "无效请求头值 X-Key: failed to parse header value"},
        {"X-Key", "a\x7f", "无效请求头值 X-Key: failed to parse header value"},
        {"Bad Name", "v", "无效请求头名 Bad Name: invalid HTTP header name"},
        {"", "v", "无效请求头名 : invalid HTTP header name"},
        {"X:Y", "v", "无效请求头名 X:Y: invalid HTTP header name"},
    };
    for (const auto& c : bad) {
        // Each case gets a fresh profile with a single header, so the message can come from that
        // header alone. It names the header but does not repeat the value.
        config::McpServerProfile q;
        q.headers = {{c.name, c.value}};
        auto r = checked_http_headers(q);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message);
    }

    config::McpServerProfile twice;
    // HTTP header names ignore case, so X-Key and x-key are one header and must not both be sent.
    // The test fixes the count and leaves open which value wins.
    twice.headers = {{"X-Key", "1"}, {"x-key", "2"}};
    auto one = checked_http_headers(twice);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

TEST(Names, ToolNamesAreMadeSafeAndTheFirstKeepsAClashingName)
{
    // Each character outside the safe set turns into one underscore, counted by character and not
    // by byte: the two Chinese characters take six bytes and give "__", the emoji takes four and
    // gives "_". Different inputs can therefore meet, as my.server and my_server do.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"my.server", "my_server"},
        {"my_server", "my_server"},
        {"read file", "read_file"},
        {"a-b9Z", "a-b9Z"},
        {"服务", "__"},
        {"", ""},
        {"emoji\xf0\x9f\x98\x80", "emoji_"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(tools::sanitize_mcp_name(in), out) << in;

    auto a = std::make_shared<config::McpServerProfile>();
    a->id = "a.b";
    auto b = std::make_shared<config::McpServerProfile>();
    b->id = "a_b";
    tools::ToolRegistry registry;
    std::vector<McpToolInfo> first{{"a.b", "t", "from a.b", Json::object()},
                                   {"a.b", "read.file", "", j(R"({"type":"object"})")},
                                   {"a.b", "read_file", "second", Json::object()}};
    // Three tools are listed but two are stored, since read.file and read_file both become
    // mcp__a_b__read_file and the first one stays. Server a_b then adds nothing, because its t
    // meets the t of a.b under mcp__a_b__t.
    EXPECT_EQ(tools::register_mcp_tools(registry, a, first), 2u);
    EXPECT_EQ(tools::register_mcp_tools(registry, b, {{"a_b", "t", "from a_b", Json::object()}}), 0u);
    ASSERT_EQ(registry.size(), 2u);

    const auto& t = std::get<tools::McpTool>(registry.at("mcp__a_b__t"));
    EXPECT_EQ(t.description, "from a.b");
    EXPECT_EQ(t.profile->id, "a.b");
    const auto& read = std::get<tools::McpTool>(registry.at("mcp__a_b__read_file"));
    EXPECT_EQ(read.tool_name, "read.file");
    auto def = tools::tool_definition(registry.at("mcp__a_b__read_file"));
    // With no description from the server, a fallback is built from the server's own tool name,
    // with its dot, and not from the name made safe.
    EXPECT_EQ(def.description, "MCP tool read.file");
    EXPECT_EQ(def.parameters, j(R"({"type":"object"})"));
}

TEST(Names, NamesTooLongForModelServicesAreShortenedStablyAndUniquely)
{
    const std::string long_tool = "fetch.the_quarterly_report." + std::string(180, 'q');
    const std::string long_server = "an.extremely.long.server.identifier." + std::string(60, 's');
    // Names a tool against an empty registry, so the answer depends on the server and tool alone
    // and no clash can change it.
    auto only = [](std::string_view server, std::string_view tool) {
        tools::ToolRegistry empty;
        return tools::mcp_catalogue_name(empty, server, tool);
    };
    auto safe = [](const std::string& name) {
        return name.size() <= 64 &&
               name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                   std::string::npos;
    };

    // Names that fit stay as they always were, up to exactly 64 characters.
    EXPECT_EQ(only("srv", "read.file"), "mcp__srv__read_file");
    // "mcp__srv__" takes 10 characters, so 54 remain for the tool and this name comes to exactly
    // 64. The first case below adds one letter and so makes 65, the shortest name that must be
    // cut.
    const std::string fits(64 - 10, 't');
    EXPECT_EQ(only("srv", fits), "mcp__srv__" + fits);

    struct Case {
        std::string server, tool, prefix;
    };
    // Each prefix is 56 characters long, which leaves 8 for the ending that tells cut names apart.
    // Server and tool share 48 characters: 3 and 45 for srv, 44 and 4 for the long server with
    // echo, 24 and 24 when both are long. What a short part does not need goes to the other.
    const std::vector<Case> cases{
        {"srv", fits + "u", "mcp__srv__" + fits.substr(0, 45) + "_"},
        {"srv", long_tool, "mcp__srv__fetch_the_quarterly_report_qqqqqqqqqqqqqqqqqq_"},
        {long_server, "echo", "mcp__" + tools::sanitize_mcp_name(long_server).substr(0, 44) + "__echo_"},
        {long_server, long_tool,
         "mcp__" + tools::sanitize_mcp_name(long_server).substr(0, 24) + "__fetch_the_quarterly_repo_"},
    };
    for (const auto& c : cases) {
        auto name = only(c.server, c.tool);
        EXPECT_EQ(name.size(), 64u) << name;
        EXPECT_TRUE(safe(name)) << name;
        EXPECT_TRUE(name.starts_with(c.prefix)) << name << " / " << c.prefix;
        EXPECT_EQ(name, only(c.server, c.tool)) << "not stable";
    }

    // Long names that share their start differ; the same tool listed again keeps one
    // entry, as a clash of short names does.
    auto profile = std::make_shared<config::McpServerProfile>();
    profile->id = "srv";
    tools::ToolRegistry registry;
    // The third name differs from the first only in a character that becomes an underscore, so the
    // two count as one tool and three of the four are stored. The description "a" checked at the
    // end shows that the first was kept.
    std::vector<McpToolInfo> listed{{"srv", long_tool + ".a", "a", Json::object()},
                                    {"srv", long_tool + ".b", "b", Json::object()},
                                    {"srv", long_tool + "_a", "again", Json::object()},
                                    {"srv", "short", "s", Json::object()}};
    EXPECT_EQ(tools::register_mcp_tools(registry, profile, listed), 3u);
    std::map<std::string, std::string> by_tool;
    for (const auto& [name, entry] : registry) {
        EXPECT_TRUE(safe(name)) << name;
        by_tool[std::get<tools::McpTool>(entry).tool_name] = name;
    }
    ASSERT_EQ(by_tool.size(), 3u);
    // The name given in a filled registry equals the one given in an empty registry, so entries
    // that do not clash have no influence on it.
    EXPECT_EQ(by_tool.at(long_tool + ".a"), only("srv", long_tool + ".a"));
    EXPECT_NE(by_tool.at(long_tool + ".a"), by_tool.at(long_tool + ".b"));
    EXPECT_EQ(by_tool.at("short"), "mcp__srv__short");
    EXPECT_EQ(std::get<tools::McpTool>(registry.at(by_tool.at(long_tool + ".a"))).description, "a");

    // A name already taken by another tool sends the next one on to a fresh hash.
    tools::ToolRegistry taken;
    auto first = only("srv", long_tool);
    auto other = std::make_shared<config::McpServerProfile>();
    other->id = "elsewhere";
    // Puts a different tool under the very name that long_tool would get, which forces the clash
    // without having to find two texts with equal hashes.
    tools::register_tool(taken, tools::McpTool{first, "", "elsewhere.tool", Json::object(), other});
    auto second = tools::mcp_catalogue_name(taken, "srv", long_tool);
    EXPECT_NE(second, first);
    EXPECT_EQ(second.size(), 64u);
    // The first 55 characters, "mcp__srv__" and 45 of the tool, stay the same; the difference lies
    // behind them.
    EXPECT_EQ(second.substr(0, 55), first.substr(0, 55));
    // Registering must arrive at the same second name that the query gave, and must leave the
    // entry already stored under the first name alone.
    EXPECT_EQ(tools::register_mcp_tools(taken, profile, {{"srv", long_tool, "", Json::object()}}), 1u);
    EXPECT_EQ(std::get<tools::McpTool>(taken.at(second)).tool_name, long_tool);
    EXPECT_EQ(std::get<tools::McpTool>(taken.at(first)).tool_name, "elsewhere.tool");
}

} // namespace
