// Reading pasted MCP documents into servers, and import_mcp_servers storing them in
// one write or not at all.
#include <gtest/gtest.h>

#include "app/settings/mcp_import.hpp"
#include "app/settings/settings_texts.hpp"
#include "config/config.hpp"
#include "settings_test_support.hpp"

namespace tavrin::config {
void PrintTo(const McpServerProfile& s, std::ostream* os)
{
    *os << "{id=" << s.id << " label=" << s.label << " transport=" << s.transport << " enabled=" << s.enabled
        << " command=" << s.command.value_or("<none>") << " args=[";
    for (const auto& a : s.args)
        *os << "'" << a << "' ";
    *os << "] env={";
    for (const auto& [k, v] : s.env)
        *os << k << ":" << v << " ";
    *os << "} cwd=" << s.cwd.value_or("<none>") << " url=" << s.url.value_or("<none>") << " headers={";
    for (const auto& [k, v] : s.headers)
        *os << k << ":" << v << " ";
    *os << "}}";
}
} // namespace tavrin::config

namespace {

using namespace tavrin;
using namespace tavrin::app;
using config::McpServerProfile;
using tavrin::app::test::file_state;
using tavrin::app::test::SettingsApp;

McpServerProfile stdio(std::string id, std::string command, std::vector<std::string> args = {})
{
    McpServerProfile s;
    s.label = id;
    s.id = std::move(id);
    s.command = std::move(command);
    s.args = std::move(args);
    return s;
}

McpServerProfile remote(std::string id, std::string transport, std::string url)
{
    McpServerProfile s;
    s.label = id;
    s.id = std::move(id);
    s.transport = std::move(transport);
    s.url = std::move(url);
    return s;
}

template<class F>
McpServerProfile with(McpServerProfile s, F&& change)
{
    change(s);
    return s;
}

TEST(McpImport, DocumentsBecomeServers)
{
    struct Case {
        const char* what;
        const char* document;
        std::vector<McpServerProfile> expected;
    };
    const std::vector<Case> cases{
        {"an editor's file",
         R"({"mcpServers":{"fs":{"command":"npx","args":["-y","server-fs"]}}})",
         {stdio("fs", "npx", {"-y", "server-fs"})}},
        {"mcpServers that is no object gives way to servers",
         R"({"mcpServers":[1],"servers":{"r":{"url":"https://r.example/mcp"}}})",
         {remote("r", "http", "https://r.example/mcp")}},
        {"a root that maps names to definitions",
         R"({"a":{"command":"x"},"b":{"url":"https://b.example"}})",
         {stdio("a", "x"), remote("b", "http", "https://b.example")}},
        {"entries come sorted by id whatever the document's order",
         R"({"servers":{"b":{"command":"b"},"A":{"command":"A"},"a":{"command":"a"}}})",
         {stdio("A", "A"), stdio("a", "a"), stdio("b", "b")}},
        {"transport names of several dialects",
         R"({"mcpServers":{"h":{"type":"Streamable-HTTP","url":"https://h"},"s":{"transport":" SSE ","url":"https://s"},
             "t":{"type":"std-io","command":"t"},"u":{"type":"http+sse","url":"https://u"}}})",
         {remote("h", "http", "https://h"), remote("s", "sse", "https://s"), stdio("t", "t"),
          remote("u", "sse", "https://u")}},
        {"no type: a command wins over a url; serverUrl alone is remote",
         R"({"mcpServers":{"both":{"command":"c","url":"https://u"},"only":{"serverUrl":" https://only/ "}}})",
         {with(stdio("both", "c"), [](auto& s) { s.url = "https://u"; }), remote("only", "http", "https://only/")}},
        {"a type that is no text counts as none",
         R"({"mcpServers":{"n":{"type":7,"transport":"sse","command":"c"}}})",
         {stdio("n", "c")}},
        {"name decides before label, blank or not",
         R"({"mcpServers":{"a":{"command":"c","name":" Named ","label":"L"},"b":{"command":"c","name":" ","label":"L"},
             "c":{"command":"c","label":" Labelled "},"d":{"command":"c","name":5}}})",
         {with(stdio("a", "c"), [](auto& s) { s.label = "Named"; }), stdio("b", "c"),
          with(stdio("c", "c"), [](auto& s) { s.label = "Labelled"; }), stdio("d", "c")}},
        {"only a boolean disables",
         R"({"mcpServers":{"off":{"command":"c","enabled":false},"on":{"command":"c","enabled":"false"}}})",
         {with(stdio("off", "c"), [](auto& s) { s.enabled = false; }), stdio("on", "c")}},
        {"args as a command line",
         R"({"mcpServers":{"w":{"command":"c","args":"run \"my file.txt\"  second\tthird\n\"\" x\"y z\"w　last"}}})",
         {stdio("w", "c", {"run", "my file.txt", "second", "third", "xy zw", "last"})}},
        {"args as an array keep their texts as they are and skip the rest",
         R"({"mcpServers":{"a":{"command":"c","args":[" padded ","",3,null,"x"]},"b":{"command":"c","args":{"k":"v"}}}})",
         {stdio("a", "c", {" padded ", "", "x"}), stdio("b", "c")}},
        {"env and headers take texts, booleans and numbers",
         R"({"mcpServers":{"e":{"url":"https://e","env":{"PORT":8080,"ON":true,"RATE":1.5,"S":" s ","N":null,"A":[1],"O":{}},
             "headers":{"X-Num":-2,"X-Text":"t"}}}})",
         {with(
             remote("e", "http", "https://e"),
             [](auto& s) {
        s.env = {{"ON", "true"}, {"PORT", "8080"}, {"RATE", "1.5"}, {"S", " s "}};
        s.headers = {{"X-Num", "-2"}, {"X-Text", "t"}};
             })}},
        {"auth without a scheme gets Bearer; a bearer text is kept",
         R"({"mcpServers":{"a":{"url":"https://a","auth":" tok-1 "},"b":{"url":"https://b","authorization":"BEARER tok-2","auth":"ignored"},
             "c":{"url":"https://c","authorization":5,"auth":"blocked"}}})",
         {with(
              remote("a", "http", "https://a"),
              [](auto& s) {
        s.headers = {{"Authorization", "Bearer tok-1"}};
              }),
          with(
              remote("b", "http", "https://b"),
              [](auto& s) {
        s.headers = {{"Authorization", "BEARER tok-2"}};
              }),
         remote("c", "http", "https://c")}},
        {"a header named exactly Authorization wins; other spellings stand beside it",
         R"({"mcpServers":{"a":{"url":"https://a","auth":"t","headers":{"Authorization":"Basic x"}},
             "b":{"url":"https://b","auth":"t","headers":{"authorization":"Basic y"}}}})",
         {with(
              remote("a", "http", "https://a"),
              [](auto& s) {
        s.headers = {{"Authorization", "Basic x"}};
              }),
          with(
              remote("b", "http", "https://b"),
              [](auto& s) {
        s.headers = {{"Authorization", "Bearer t"}, {"authorization", "Basic y"}};
              })}},
        {"cwd and workingDirectory",
         R"({"mcpServers":{"a":{"command":"c","cwd":" /srv/a ","workingDirectory":"/x"},"b":{"command":"c","workingDirectory":"/srv/b"},
             "c":{"command":"c","cwd":" ","workingDirectory":"/blocked"}}})",
         {with(stdio("a", "c"), [](auto& s) { s.cwd = "/srv/a"; }),
          with(stdio("b", "c"), [](auto& s) { s.cwd = "/srv/b"; }), stdio("c", "c")}},
        {"names that differ by white space give one id, in byte order of the raw names",
         R"({"mcpServers":{"a ":{"command":"second"}," a":{"command":"first"}}})",
         {stdio("a", "first"), stdio("a", "second")}},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto servers = read_mcp_import(c.document);
        ASSERT_TRUE(servers) << servers.error().message;
        EXPECT_EQ(*servers, c.expected);
    }
}

TEST(McpImport, RefusalsNameTheFirstFailingEntry)
{
    struct Case {
        const char* document;
        std::string expected;
    };
    const std::string no_map(texts::import_no_server_map);
    const std::vector<Case> cases{
        {"[1]", std::string(texts::import_root_not_object)},
        {R"("text")", std::string(texts::import_root_not_object)},
        {R"({"mcpServers":{},"servers":{"a":{"command":"c"}}})", std::string(texts::import_nothing_found)},
        {R"({"a":{"command":"c"},"version":1})", no_map},
        {R"({})", no_map},
        {R"({"a":{}})", no_map},
        {R"({"servers":"x"})", no_map},
        // Only the presence of command or url lets a root be the map; its value is then checked.
        {R"({"a":{"command":null}})", "服务「a」须提供 command（stdio）或 url（HTTP）"},
        {R"({"mcpServers":{"  ":{"command":"c"}}})", std::string(texts::import_blank_id)},
        {R"({"mcpServers":{" x ":"npx"}})", "服务「x」须为对象"},
        {R"({"mcpServers":{"w":{"type":" WebSocket ","url":"wss://w"}}})",
         "不支持的传输方式：websocket（须为 stdio / http / sse）"},
        {R"({"mcpServers":{"n":{"command":" ","url":""}}})", "服务「n」须提供 command（stdio）或 url（HTTP）"},
        {R"({"mcpServers":{"r":{"type":"http","url":" ","serverUrl":"https://blocked"}}})",
         "服务「r」为远程传输，须提供 url"},
        {R"({"mcpServers":{"r":{"type":"sse","command":"c"}}})", "服务「r」为远程传输，须提供 url"},
        {R"({"mcpServers":{"s":{"type":"stdio","url":"https://s"}}})", "服务「s」为 stdio，须提供 command"},
        {R"({"mcpServers":{"b":{"type":"x"},"a":"no object","c":{}}})", "服务「a」须为对象"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        auto servers = read_mcp_import(c.document);
        ASSERT_FALSE(servers);
        EXPECT_EQ(servers.error().message, c.expected);
    }

    for (const char* broken : {"", "{", R"({"a":1,"a":2})", "{} x"}) {
        auto servers = read_mcp_import(broken);
        ASSERT_FALSE(servers) << broken;
        EXPECT_TRUE(servers.error().message.starts_with("JSON 无效：")) << servers.error().message;
        EXPECT_GT(servers.error().message.size(), std::string_view("JSON 无效：").size());
    }
}

Json import_args(const std::string& document, std::optional<bool> replace = std::nullopt)
{
    Json args{{"json", document}};
    if (replace)
        args["replace"] = *replace;
    return Json{{"args", std::move(args)}};
}

std::vector<std::string> ids_of(const Json& view)
{
    std::vector<std::string> out;
    for (const auto& r : view["mcp_servers"])
        out.push_back(r["id"].get<std::string>());
    return out;
}

const std::string stored_servers = R"(
[[mcp_servers]]
id = "local"
label = "Local"
transport = "stdio"
command = "node"
args = ["local.js"]

[[mcp_servers]]
id = "remote"
label = "Remote"
transport = "http"
url = "https://r.example/mcp"

[mcp_servers.headers]
Authorization = "Bearer stored-remote-token-0001"
X-Kept = "kept"

[[mcp_servers]]
id = "tail"
label = "Tail"
transport = "stdio"
command = "tail-server"
)";

McpServerProfile stored(const std::string& id)
{
    auto c = config::load_config();
    EXPECT_TRUE(c) << c.error().message;
    const McpServerProfile* s = c ? config::find_mcp_server(c->mcp_servers, id) : nullptr;
    EXPECT_NE(s, nullptr) << id;
    return s ? *s : McpServerProfile{};
}

TEST(ImportCommand, MergesIntoTheStoredServers)
{
    SettingsApp s;
    s.write_settled(stored_servers);
    const std::string token = "imported-secret-token-77";
    auto view = s.ok("import_mcp_servers",
                     import_args(R"({"mcpServers":{"remote":{"url":"https://new.example/mcp/","headers":{"X-New":"n"}},
                                      "added":{"command":"added-server","env":{"PORT":8080}},
                                      "local":{"command":"node2","auth":")" +
                                 token + R"("}}})"));
    // Same ids replace in place, new ones are appended in id order.
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"local", "remote", "tail", "added"}));
    EXPECT_EQ(view.dump().find(token), std::string::npos) << "a secret left the back end whole";

    EXPECT_EQ(stored("local"), with(stdio("local", "node2"), [&](auto& p) {
                  p.headers = {{"Authorization", "Bearer " + token}};
              }));
    // A remote server keeps the stored headers the import does not set.
    EXPECT_EQ(stored("remote"), with(remote("remote", "http", "https://new.example/mcp"),
                                     [](auto& p) {
        p.headers = {{"Authorization", "Bearer stored-remote-token-0001"}, {"X-Kept", "kept"}, {"X-New", "n"}};
              }));
    EXPECT_EQ(stored("added").env, (config::StringMap{{"PORT", "8080"}}));
    EXPECT_EQ(stored("tail").command, "tail-server");
}

TEST(ImportCommand, ReplaceDropsEveryStoredServer)
{
    SettingsApp s;
    s.write_settled(stored_servers);
    auto view = s.ok("import_mcp_servers",
                     import_args(R"({"servers":{"remote":{"type":"sse","url":"https://r2.example"}}})", true));
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"remote"}));
    EXPECT_EQ(stored("remote"), remote("remote", "sse", "https://r2.example")) << "nothing carries over";
}

TEST(ImportCommand, TheLaterOfTwoEqualIdsIsStored)
{
    SettingsApp s;
    s.write_settled("");
    auto view = s.ok("import_mcp_servers",
                     import_args(R"({"mcpServers":{"a ":{"command":"second"}," a":{"command":"first"}}})"));
    EXPECT_EQ(ids_of(view), (std::vector<std::string>{"a"}));
    EXPECT_EQ(stored("a").command, "second");
}

TEST(ImportCommand, AFailureLeavesTheFileAsItWas)
{
    SettingsApp s;
    s.write_settled(stored_servers);
    const auto before = file_state(s.file());
    for (const auto& [document, replace] : std::vector<std::pair<std::string, bool>>{
             {"not json", false},
             {R"({"mcpServers":{}})", true},
             // Good entries before a bad one are not stored either.
             {R"({"mcpServers":{"a":{"command":"c"},"b":{"url":"https://b"},"z":{"type":"ws","url":"x"}}})", true},
             {R"({"mcpServers":{"remote":{"url":"https://changed"},"zz":{"type":"stdio"}}})", false},
         }) {
        SCOPED_TRACE(document);
        s.err("import_mcp_servers", import_args(document, replace));
        EXPECT_EQ(file_state(s.file()), before);
    }
    EXPECT_EQ(s.err("import_mcp_servers", Json{{"args", Json{{"replace", true}}}}),
              "invalid args `args` for command `import_mcp_servers`: missing field `json`");
    EXPECT_EQ(file_state(s.file()), before);
}

} // namespace
