#include <gtest/gtest.h>

#include "config/line_mask.hpp"
#include "config/parse.hpp"

using namespace tavrin::config;

namespace {

TavrinConfig parsed(const std::string& text)
{
    auto r = parse_config(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : TavrinConfig{};
}

std::string error_of(const std::string& text)
{
    auto r = parse_config(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? "" : r.error().message;
}

// The last line of a framed message: the reason.
std::string reason_of(const std::string& text)
{
    std::string m = error_of(text);
    return m.substr(m.rfind('\n') + 1);
}

TEST(ParseConfig, EmptyCommentsAndByteOrderMarkReadAsTheDefaults)
{
    const TavrinConfig defaults;
    EXPECT_EQ(parsed(""), defaults);
    EXPECT_EQ(parsed("# only a comment\n\n# another\n"), defaults);
    EXPECT_EQ(parsed("\xEF\xBB\xBFllm_model = \"m\"\n"), parsed("llm_model = \"m\"\n"));
    EXPECT_EQ(defaults.api_base, "https://www.orbelwright.com");
    EXPECT_EQ(defaults.llm_api_base, "https://api.deepseek.com");
    EXPECT_EQ(defaults.local_vision.api_base, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(defaults.local_vision.model, "qwen3-vl:8b");
}

TEST(ParseConfig, ReadsEveryKeyAndSkipsUnknownOnes)
{
    auto c = parsed(R"(
unknown_top = { nested = [1, 2] }
api_base = "https://p.example"
api_token = "tok"
active_mcp_id = "a"
llm_provider = "openai"
llm_api_base = "https://o.example/v1"
llm_api_key = ""
llm_model = "gpt"
active_profile_id = "p"
max_iterations = 0
work_dir = 'C:\work'
sediment_visibility = "personal"

[[mcp_profiles]]
id = "a"
Label = "ignored: case differs"

[[mcp_servers]]
id = "s"
transport = "HTTP"
url = "https://m.example/mcp"
headers = { Authorization = "Bearer x" }

[[llm_profiles]]
id = "p"
api_key = ""
foo = 1

[local_vision]
enabled = false
extra = "x"
)");
    EXPECT_EQ(c.api_base, "https://p.example");
    EXPECT_EQ(c.api_token, "tok");
    EXPECT_EQ(c.llm_api_key, std::optional<std::string>(""));
    EXPECT_EQ(c.max_iterations, 0u);
    EXPECT_EQ(c.work_dir, "C:\\work");
    ASSERT_EQ(c.mcp_profiles.size(), 1u);
    EXPECT_EQ(c.mcp_profiles[0].label, "");
    EXPECT_EQ(c.mcp_profiles[0].api_base, "https://www.orbelwright.com");
    EXPECT_FALSE(c.mcp_profiles[0].api_token);
    ASSERT_EQ(c.mcp_servers.size(), 1u);
    EXPECT_EQ(c.mcp_servers[0].transport, "HTTP"); // reading never validates
    EXPECT_TRUE(c.mcp_servers[0].enabled);
    EXPECT_EQ(c.mcp_servers[0].headers.at("Authorization"), "Bearer x");
    ASSERT_EQ(c.llm_profiles.size(), 1u);
    EXPECT_EQ(c.llm_profiles[0].api_key, std::optional<std::string>(""));
    EXPECT_EQ(c.llm_profiles[0].provider, "deepseek");
    EXPECT_EQ(c.llm_profiles[0].model, "deepseek-v4-flash");
    EXPECT_FALSE(c.local_vision.enabled);
    EXPECT_EQ(c.local_vision.timeout_secs, 30u);
}

TEST(ParseConfig, RecordsGivenPositionallyOrAsInlineTables)
{
    auto c = parsed(R"(
llm_profiles = [["p", "P", "kimi"], { id = "q", model = "m" }]
mcp_profiles = [["a", "A", "https://x", "t", "beyond the fields is ignored"]]
mcp_servers = [["s", "S", "stdio", false, "npx", ["-y", "pkg"], { K = "v" }]]
local_vision = [false, "http://v"]
)");
    ASSERT_EQ(c.llm_profiles.size(), 2u);
    EXPECT_EQ(c.llm_profiles[0].provider, "kimi");
    EXPECT_EQ(c.llm_profiles[0].api_base, "https://api.deepseek.com");
    EXPECT_EQ(c.llm_profiles[1].model, "m");
    EXPECT_EQ(c.mcp_profiles.at(0).api_token, "t");
    const auto& s = c.mcp_servers.at(0);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.args, (std::vector<std::string>{"-y", "pkg"}));
    EXPECT_EQ(s.env.at("K"), "v");
    EXPECT_FALSE(s.url);
    EXPECT_FALSE(c.local_vision.enabled);
    EXPECT_EQ(c.local_vision.api_base, "http://v");
    EXPECT_EQ(c.local_vision.model, "qwen3-vl:8b");
    EXPECT_EQ(parsed("local_vision = []\n").local_vision, LocalVisionConfig{});
    EXPECT_TRUE(parsed("mcp_profiles = []\n").mcp_profiles.empty());
}

TEST(ParseConfig, WrongTypesFailTheWholeReadWithTheReadersReason)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"max_iterations = \"30\"", "invalid type: string \"30\", expected u64"},
        {"max_iterations = 30.0", "invalid type: floating point `30.0`, expected u64"},
        {"max_iterations = -1", "invalid value: integer `-1`, expected u64"},
        {"llm_model = 5", "invalid type: integer `5`, expected a string"},
        // The value of a secret key is not quoted back.
        {"api_token = true", "invalid type: boolean `****`, expected a string"},
        {"llm_api_key = 123456789", "invalid type: integer `*********`, expected a string"},
        {"llm_profiles = [{ id = \"p\", api_key = 1.5 }]", "invalid type: floating point `***`, expected a string"},
        {"local_vision = true", "invalid type: boolean `true`, expected struct LocalVisionConfig"},
        {"local_vision = { timeout_secs = -3 }", "invalid value: integer `-3`, expected u64"},
        {"local_vision = { enabled = \"yes\" }", "invalid type: string \"yes\", expected a boolean"},
        {"[mcp_profiles]\nid = \"x\"", "invalid type: map, expected a sequence"},
        {"llm_profiles = \"p\"", "invalid type: string \"p\", expected a sequence"},
        {"[[llm_profiles]]\nlabel = \"x\"", "missing field `id`"},
        {"[[llm_profiles]]\nid = \"ok\"\n[[llm_profiles]]\nmodel = \"m\"", "missing field `id`"},
        {"llm_profiles = [[]]", "invalid length 0, expected struct LlmProfile with 6 elements"},
        {"mcp_profiles = [[]]", "invalid length 0, expected struct McpProfile with 4 elements"},
        {"mcp_servers = [[]]", "invalid length 0, expected struct McpServerProfile with 10 elements"},
        {"llm_profiles = [\"abc\"]", "invalid type: string \"abc\", expected struct LlmProfile"},
        {"mcp_profiles = [7]", "invalid type: integer `7`, expected struct McpProfile"},
        {"mcp_servers = [true]", "invalid type: boolean `true`, expected struct McpServerProfile"},
        {"[[llm_profiles]]\nid = \"p\"\nlabel = 5", "invalid type: integer `5`, expected a string"},
        {"[[mcp_servers]]\nid = \"s\"\nenabled = \"true\"", "invalid type: string \"true\", expected a boolean"},
        {"[[mcp_servers]]\nid = \"s\"\nargs = \"-y\"", "invalid type: string \"-y\", expected a sequence"},
        {"[[mcp_servers]]\nid = \"s\"\nargs = [\"a\", 1]", "invalid type: integer `1`, expected a string"},
        {"[[mcp_servers]]\nid = \"s\"\nenv = []", "invalid type: sequence, expected a map"},
        {"[[mcp_servers]]\nid = \"s\"\n[mcp_servers.env]\nN = 5", "invalid type: integer `*`, expected a string"},
        {"[[mcp_servers]]\nid = \"s\"\nheaders = { A = false }", "invalid type: boolean `*****`, expected a string"},
        {"[[mcp_servers]]\nid = \"s\"\nheaders.Cookie = 42", "invalid type: integer `**`, expected a string"},
        // The first fault in file order is the one reported.
        {"llm_model = 1\napi_base = 2", "invalid type: integer `1`, expected a string"},
        {"[[llm_profiles]]\nlabel = 3", "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reason_of(c.text), c.reason) << c.text;
}

TEST(ParseConfig, FaultsAreFramedWithTheirPlace)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"max_iterations = \"30\"\n", "TOML parse error at line 1, column 18\n"
                                      "  |\n"
                                      "1 | max_iterations = \"30\"\n"
                                      "  |                  ^^^^\n"
                                      "invalid type: string \"30\", expected u64"},
        // Columns count characters; carets count the bytes of the offending value.
        {"\n\n\n\n\n\n\n\n\n\n\nllm_profiles = [{ id = \"é\", label = 5 }]\n",
         "TOML parse error at line 12, column 37\n"
         "   |\n"
         "12 | llm_profiles = [{ id = \"é\", label = 5 }]\n"
         "   |                                     ^\n"
         "invalid type: integer `5`, expected a string"},
        {"a = \"ü\"\nllm_api_key = [\"x\", \"y\"]\n", "TOML parse error at line 2, column 15\n"
                                                      "  |\n"
                                                      "2 | llm_api_key = [\"*\", \"*\"]\n"
                                                      "  |               ^^^^^^^^^^\n"
                                                      "invalid type: sequence, expected a string"},
        {"x = 1\n[[mcp_profiles]]\nlabel = \"l\"\n", "TOML parse error at line 2, column 1\n"
                                                     "  |\n"
                                                     "2 | [[mcp_profiles]]\n"
                                                     "  | ^^^^^^^^^^^^^^^^\n"
                                                     "missing field `id`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// A hand-edited file that fails to read must not show its key or token back in the
// error every command then answers with.
TEST(ParseConfig, TheQuotedLineHidesSecretValues)
{
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"llm_api_key = sk-abc123\n", "1 | llm_api_key = *********\n"},
        {"llm_api_key = \"sk-abc\n", "1 | llm_api_key = \"******\n"},
        {"llm_profiles = [{ id = \"a\", api_key = sk-zzz }]\n",
         "1 | llm_profiles = [{ id = \"a\", api_key = ****** }]\n"},
        {"x = 1\napi_token = ab cd # old: 'ab'\n", "2 | api_token = ***** # old: 'ab'\n"},
        {"[mcp_servers.env]\nGITHUB_TOKEN = ghp_1 2\n", "2 | ************ * ***** *\n"},
        // A line that continues a value is judged by what came before it.
        {"llm_api_key = \"\"\"\nsk-ab\x01"
         "cd\"\"\"\n",
         "2 | ***********\n"},
        {"llm_api_key = '''\nsk-abcd\n", "2 | *******\n"},
        {"llm_api_key = [\n  \"sk-1\",\n  sk-2\n]\n", "3 |   ****\n"},
        {"[mcp_servers.a]\nenv = { GH = \"ghp_1\", X = bad }\n", "2 | env = { ** = \"*****\", * = *** }\n"},
        {"[mcp_servers.a.env]\nGH = \"ghp_1\" x\n", "2 | ** * ******* *\n"},
        {"[mcp_servers.a.headers]\nX-Custom = abc def\n", "2 | ******** * *** ***\n"},
        // Every string form, dotted keys under a server, args and URL passwords.
        {"llm_api_key = \"\"\"sk-abc\"\"\" x\n", "1 | llm_api_key = \"\"\"******\"\"\" x\n"},
        {"llm_api_key = '''sk-abc''' x\n", "1 | llm_api_key = '''******''' x\n"},
        {"llm_api_key = \"\"\"sk-a\\qb\n\"\"\"\n", "1 | llm_api_key = \"\"\"*******\n"},
        {"llm_profiles = [ { api_key = \"\"\"S\"\"\" } ] x\n",
         "1 | llm_profiles = [ { api_key = \"\"\"*\"\"\" } ] x\n"},
        {"[[mcp_servers]]\nid = \"s\"\nenv.GH = \"ghp_1\" x\n", "3 | env.GH = \"*****\" x\n"},
        {"[[mcp_servers]]\nid = \"s\"\nheaders.Cookie = \"sid=1\" x\n", "3 | headers.Cookie = \"*****\" x\n"},
        {"[mcp_servers.headers.x]\nA = \"b\" x\n", "2 | * * *** *\n"},
        {"[[mcp_servers]]\nargs = [\"--token\", \"abc\", \"--secret=v\"] x\n",
         "2 | args = [\"--token\", \"***\", \"--secret=*\"] x\n"},
        {"[[mcp_servers]]\nargs = [\n  \"--Api-Key\",\n  \"abc\" x\n]\n", "4 |   \"***\" x\n"},
        {"[[mcp_servers]]\nurl = \"https://me:pw12@h/x\" x\n", "2 | url = \"https://me:****@h/x\" x\n"},
        {"[[mcp_servers]]\nurl = \"https://h/x?api_key=sk-1\" x\n", "2 | url = \"https://h/x?api_key=****\" x\n"},
        {"[x]\nmySecretValue = sk abc\n", "2 | mySecretValue = ******\n"},
        // Once the string or the table has ended, lines are shown again.
        {"llm_system_prompt = \"\"\"\nhello\"\"\"\nllm_model = bad value\n", "3 | llm_model = bad value\n"},
        {"[mcp_servers.a.env]\nGH = \"1\"\n[mcp_servers.b]\nname = bad value\n", "4 | name = bad value\n"},
    };
    for (const auto& c : cases) {
        std::string m = error_of(c.text);
        EXPECT_NE(m.find(c.line), std::string::npos) << m;
    }
}

TEST(ParseConfig, SecretValuesAreMaskedWhereverTheyStandInALine)
{
    struct Case {
        std::string_view line;
        std::string_view masked;
    };
    const Case cases[] = {
        // A server's headers and environment are secret whole, whatever their names.
        {R"(headers = { Authorization = "Bearer t=1", Accept = "x" })",
         R"(headers = { ************* = "**********", ****** = "*" })"},
        {R"(env = { GH = "ghp_1" })", R"(env = { ** = "*****" })"},
        {R"("llm_api_key" = 'sk-é')", R"("llm_api_key" = '****')"},
        {R"(note = "api_key = sk-in-a-string")", R"(note = "api_key = sk-in-a-string")"},
        {R"(a.b.password = "p\"w" , c = 1)", R"(a.b.password = "****" , c = 1)"},
        {R"(api_key = ["k1", 'k2', { x = "]" }] # b)", R"(api_key = ["**", '**', { * = "*" }] # b)"},
        {R"(# llm_api_key = "sk-old")", R"(# llm_api_key = "******")"},
        {R"(monkey = 1)", R"(monkey = *)"},
        {R"(llm_model = "deepseek")", R"(llm_model = "deepseek")"},
        // Multi-line string forms keep their quotes; what they hold is not read as keys.
        {R"(llm_api_key = """sk-abc""" x)", R"(llm_api_key = """******""" x)"},
        {R"(llm_api_key = '''sk-abc''' x)", R"(llm_api_key = '''******''' x)"},
        {R"(llm_api_key = """a"""")", R"(llm_api_key = """**""")"},
        {R"(llm_api_key = """sk-a\qb)", R"(llm_api_key = """*******)"},
        {R"(note = """api_key = "x" """)", R"(note = """api_key = "x" """)"},
        {R"(llm_profiles = [ { api_key = """S""" } ] x)", R"(llm_profiles = [ { api_key = """*""" } ] x)"},
        // A secret part anywhere in a dotted key.
        {R"(env.NAME = "abc")", R"(env.NAME = "***")"},
        {R"(headers.Cookie = "sid=1")", R"(headers.Cookie = "*****")"},
        {R"("headers" . 'X-A' = "v")", R"("headers" . 'X-A' = "*")"},
        {R"(mcp_servers = [{ id = "a", env.X = "v" }])", R"(mcp_servers = [{ id = "a", env.X = "*" }])"},
        {R"(llm_api_key.x = 1)", R"(llm_api_key.x = *)"},
        // The value after a flag naming a secret, and a URL's password.
        {R"(args = ["-y", "--token", "abc", "--api-key=def", "pkg"])",
         R"(args = ["-y", "--token", "***", "--api-key=***", "pkg"])"},
        {R"(args = ['--Cookie', 'a b', "--port", "1"])", R"(args = ['--Cookie', '***', "--port", "1"])"},
        {R"(url = "https://me:pw12@host/x?y=@")", R"(url = "https://me:****@host/x?y=@")"},
        {R"(url = "https://me@host/a:b@c")", R"(url = "https://me@host/a:b@c")"},
        // Secret query parameters, and secret words inside a name.
        {R"(url = "https://h/x?api_key=abc&page=2")", R"(url = "https://h/x?api_key=***&page=2")"},
        {R"(url = "https://u:pé@h/?a=1&access_token=té#frag" x)",
         R"(url = "https://u:**@h/?a=1&access_token=**#frag" x)"},
        {R"(args = ["--url", "http://h/?Token=t1&sig"])", R"(args = ["--url", "http://h/?Token=**&sig"])"},
        {R"(url = "https://h/x?page=2&q=key")", R"(url = "https://h/x?page=2&q=key")"},
        {R"(mySecretValue = "v1")", R"(mySecretValue = "**")"},
        {R"(tokens_file = 'a')", R"(tokens_file = '*')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_secret_values(c.line), c.masked) << c.line;
}

TEST(ParseConfig, GrammarFaultsAreFramedToo)
{
    for (const char* text : {"a = \"unclosed\n", "llm_model = \"a\"\nllm_model = \"b\"\n", "[x]\n[x]\n", "a = tru\n",
                             "a = 9223372036854775808\n"}) {
        std::string m = error_of(text);
        EXPECT_TRUE(m.starts_with("TOML parse error at line ")) << m;
        EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 4) << m;
        EXPECT_NE(m.find("^"), std::string::npos) << m;
    }
}

} // namespace
