#include <gtest/gtest.h>

#include "app/settings/settings_view.hpp"
#include "base/utf8.hpp"
#include "settings_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::SettingsApp;

namespace {

const std::string bullets = "••••";

std::string fixture(const std::string& name)
{
    return tavrin::testing::read_text(std::filesystem::path(TAVRIN_SETTINGS_FIXTURES) / name);
}

} // namespace

TEST(MaskSecret, ShowsTheEndsOnlyOfLongSecrets)
{
    struct Case {
        std::string secret;
        std::string masked;
        const char* why;
    };
    const Case cases[] = {
        {"", bullets, "empty"},
        {"a", bullets, "one byte"},
        {"123456789", bullets, "nine bytes: too short to show any end"},
        {"0123456789abcde", bullets, "fifteen bytes"},
        {"0123456789abcdef", "0123" + bullets + "cdef", "sixteen bytes: four at each end"},
        {"sk-0123456789abcdefghijklmnop", "sk-0" + bullets + "mnop", "long"},
        {"   padded secret   ", "   p" + bullets + "t   ", "used as stored, blanks included"},
        {"••••••••••••", "•" + bullets + "•", "36 bytes of bullets: one shows at each end"},
        // "é" is two bytes, "中" three, "😀" four.
        {"abé0123456789xyz", "abé" + bullets + "9xyz", "é ends at byte 4: it shows whole"},
        {"abcé0123456789xy", "abc" + bullets + "89xy", "é straddles the head cut: the head stops before it"},
        {"a中0123456789wxyz", "a中" + bullets + "wxyz", "中 fills bytes 1-3"},
        {"ab中0123456789wxyz", "ab" + bullets + "wxyz", "中 straddles the head cut"},
        {"0123456789abcd中", "0123" + bullets + "d中", "the tail cut falls before 中"},
        {"0123456789ab中xy", "0123" + bullets + "xy", "中 straddles the tail cut: the tail starts after it"},
        {"0123456789abc😀", "0123" + bullets + "😀", "a four-byte tail"},
        {"😀😀😀😀😀", "😀" + bullets + "😀", "only four-byte characters"},
        {"中中中中中中", "中" + bullets + "中", "only three-byte characters: one shows at each end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string masked = mask_secret(c.secret);
        EXPECT_EQ(masked, c.masked) << c.secret;
        EXPECT_TRUE(utf8::is_valid(masked));
    }
}

TEST(ConfigView, GoldenViewsOfFixtureConfigs)
{
    struct Case {
        std::string toml;
        std::string json;
    };
    const Case cases[] = {
        {"full.toml", "full.json"},
        {"empty.toml", "empty.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        SettingsApp s;
        s.write(fixture(c.toml));
        // The golden files are indented for reading; the answer is compact.
        auto golden = parse_json(fixture(c.json));
        ASSERT_TRUE(golden) << golden.error().message;
        const std::string want = dump_json(*golden);
        EXPECT_EQ(dump_json(s.ok("get_config")), want);
        auto serialised = serialize_config_view(build_config_view(*config::load_config()));
        ASSERT_TRUE(serialised);
        EXPECT_EQ(*serialised, want);
    }
}

TEST(ConfigView, AccountTokenComesFromTheTopLevelOrTheChosenProfile)
{
    const std::string long_a = "account-token-AAAA-1111";
    const std::string long_b = "account-token-BBBB-2222";
    auto account = [](std::string id, std::optional<std::string> token) {
        return config::McpProfile{std::move(id), "L", "https://b.example", std::move(token)};
    };
    struct Case {
        std::optional<std::string> top;
        std::vector<config::McpProfile> profiles;
        std::optional<std::string> active;
        std::string masked;
        bool set;
        const char* why;
    };
    const Case cases[] = {
        {std::nullopt,
         {account("a", long_a), account("b", long_b)},
         "b",
         mask_secret(long_b),
         true,
         "no top-level token: the active profile's"},
        {std::nullopt,
         {account("a", long_a), account("b", long_b)},
         "gone",
         mask_secret(long_a),
         true,
         "an active id that names nothing: the first profile"},
        {std::nullopt, {account("a", long_a)}, std::nullopt, mask_secret(long_a), true, "no active id: the first"},
        {"  \t", {account("a", long_a)}, "a", mask_secret(long_a), true, "a blank top-level token does not count"},
        {long_b, {account("a", long_a)}, "a", mask_secret(long_b), true, "the top level wins when set"},
        {std::nullopt,
         {account("a", "   "), account("b", long_b)},
         "a",
         bullets,
         false,
         "a blank profile token is masked but not set at the top"},
        {std::nullopt, {}, std::nullopt, bullets, false, "no profiles, no token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        config::TavrinConfig config;
        config.api_token = c.top;
        config.mcp_profiles = c.profiles;
        config.active_mcp_id = c.active;
        const ConfigView view = build_config_view(config);
        EXPECT_EQ(view.api_token_masked, c.masked);
        EXPECT_EQ(view.api_token_set, c.set);
        ASSERT_EQ(view.mcp_profiles.size(), c.profiles.size());
        for (size_t i = 0; i < c.profiles.size(); ++i) {
            const auto& token = c.profiles[i].api_token;
            // Per profile only "present and not empty" counts: three blanks are set.
            EXPECT_EQ(view.mcp_profiles[i].api_token_set, token && !token->empty());
        }
    }
}

TEST(ConfigView, AbsentOptionalTextsAreNullAndMembersKeepTheirOrder)
{
    config::TavrinConfig config;
    config.mcp_servers.push_back(config::McpServerProfile{"s", "S", "stdio", true, {}, {}, {}, {}, {}, {}});
    const Json json = config_view_json(build_config_view(config));
    std::vector<std::string> top;
    for (auto it = json.begin(); it != json.end(); ++it)
        top.push_back(it.key());
    const std::vector<std::string> order{"api_base",        "api_token_masked", "api_token_set",
                                         "active_mcp_id",   "mcp_profiles",     "mcp_servers",
                                         "llm_provider",    "llm_api_base",     "llm_api_key_masked",
                                         "llm_api_key_set", "llm_model",        "active_profile_id",
                                         "llm_profiles",    "max_iterations",   "sediment_visibility",
                                         "local_vision"};
    EXPECT_EQ(top, order);
    EXPECT_TRUE(json["active_mcp_id"].is_null());
    EXPECT_TRUE(json["active_profile_id"].is_null());
    EXPECT_EQ(dump_json(json["mcp_servers"][0]),
              R"({"id":"s","label":"S","transport":"stdio","enabled":true,"command":null,"args":[],"env":{},)"
              R"("env_set":{},"cwd":null,"url":null,"auth_set":false,"auth_masked":"••••"})");
}

TEST(ConfigView, SharingPreferenceIsExploreOrPersonal)
{
    const std::pair<std::string, std::string> cases[] = {
        {"explore", "explore"}, {"ExPlOrE", "explore"},   {" explore", "personal"},
        {"public", "personal"}, {"personal", "personal"}, {"", "personal"},
    };
    for (const auto& [stored, shown] : cases) {
        config::TavrinConfig config;
        config.sediment_visibility = stored;
        EXPECT_EQ(build_config_view(config).sediment_visibility, shown) << stored;
    }
}
