// Sequences of the model profile and account profile commands through the dispatcher:
// what each leaves in config.toml and in the answer's view.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "settings_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using config::TavrinConfig;
using tavrin::app::test::file_state;
using tavrin::app::test::SettingsApp;

namespace {

const std::string two_models = R"(llm_provider = "openai"
llm_api_base = "https://llm-b.example/v1"
llm_api_key = "key-of-profile-b-0001"
llm_model = "gpt-b"
active_profile_id = "pb"

[[llm_profiles]]
id = "pa"
label = "PA"
provider = "kimi"
api_base = "https://llm-a.example"
api_key = "key-of-profile-a-0001"
model = "kimi-a"

[[llm_profiles]]
id = "pb"
label = "PB"
provider = "openai"
api_base = "https://llm-b.example/v1"
api_key = "key-of-profile-b-0001"
model = "gpt-b"
)";

const std::string three_accounts = R"(api_base = "https://acct-b.example"
api_token = "token-of-account-b-0001"
active_mcp_id = "b"

[[mcp_profiles]]
id = "a"
label = "A"
api_base = "https://acct-a.example"
api_token = "token-of-account-a-0001"

[[mcp_profiles]]
id = "b"
label = "B"
api_base = "https://acct-b.example"
api_token = "token-of-account-b-0001"

[[mcp_profiles]]
id = "c"
label = "C"
api_base = "https://acct-c.example"
)";

Json args(Json record)
{
    return Json{{"args", std::move(record)}};
}

Json id_arg(const std::string& id)
{
    return Json{{"id", id}};
}

TavrinConfig stored()
{
    auto c = config::load_config();
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : TavrinConfig{};
}

std::vector<std::string> ids_of(const Json& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r["id"].get<std::string>());
    return out;
}

} // namespace

TEST(LlmProfiles, UpsertLabelsAppendsAndKeepsTheStoredKey)
{
    SettingsApp s;
    s.write(two_models);

    // A new profile: trimmed id, labelled with it, appended, not active.
    Json view = s.ok("upsert_llm_profile", args({{"id", "  pc "},
                                                 {"label", " \t"},
                                                 {"provider", "zhipu"},
                                                 {"api_base", "https://llm-c.example/chat/completions"},
                                                 {"api_key", "key-of-profile-c-0001"},
                                                 {"model", "glm"}}));
    EXPECT_EQ(ids_of(view["llm_profiles"]), (std::vector<std::string>{"pa", "pb", "pc"}));
    EXPECT_EQ(view["llm_profiles"][2]["label"], "pc");
    EXPECT_EQ(view["llm_profiles"][2]["api_base"], "https://llm-c.example");
    EXPECT_EQ(view["active_profile_id"], "pb");
    EXPECT_EQ(view["llm_model"], "gpt-b");

    // Without a label at all, the same.
    view = s.ok("upsert_llm_profile",
                args({{"id", "pd"}, {"provider", "openai"}, {"api_base", "https://d"}, {"model", "m"}}));
    EXPECT_EQ(view["llm_profiles"][3]["label"], "pd");
    EXPECT_EQ(view["llm_profiles"][3]["api_key_set"], false);

    // The active profile again, key absent, then blank: the stored key stays and the
    // top level follows the new values.
    for (const Json& key : {Json(nullptr), Json("   ")}) {
        Json record{{"id", "pb"},
                    {"label", " Renamed "},
                    {"provider", "openai"},
                    {"api_base", "https://llm-b2.example"},
                    {"model", "deepseek-chat"}};
        if (!key.is_null())
            record["api_key"] = key;
        view = s.ok("upsert_llm_profile", args(record));
        const TavrinConfig c = stored();
        EXPECT_EQ(c.llm_profiles[1].api_key, "key-of-profile-b-0001");
        EXPECT_EQ(c.llm_profiles[1].label, "Renamed");
        EXPECT_EQ(c.llm_profiles[1].model, "deepseek-v4-flash");
        EXPECT_EQ(c.llm_api_key, "key-of-profile-b-0001");
        EXPECT_EQ(c.llm_api_base, "https://llm-b2.example");
        EXPECT_EQ(c.llm_model, "deepseek-v4-flash");
        EXPECT_EQ(view["llm_api_key_set"], true);
    }

    // The record may come as an array of its values in order.
    view =
        s.ok("upsert_llm_profile", args(Json::array({"pa", nullptr, "kimi", "https://llm-a.example", nullptr, "k2"})));
    EXPECT_EQ(view["llm_profiles"][0]["model"], "k2");
    EXPECT_EQ(view["llm_profiles"][0]["label"], "pa");
    EXPECT_EQ(stored().llm_profiles[0].api_key, "key-of-profile-a-0001");
}

TEST(LlmProfiles, DeleteAndActivateMoveTheTopLevelMirror)
{
    SettingsApp s;
    s.write(two_models);

    Json view = s.ok("set_active_llm_profile", id_arg(" pa "));
    EXPECT_EQ(view["active_profile_id"], "pa");
    EXPECT_EQ(view["llm_provider"], "kimi");
    EXPECT_EQ(view["llm_model"], "kimi-a");
    EXPECT_EQ(stored().llm_api_key, "key-of-profile-a-0001");

    // Deleting the active one activates the first that remains.
    view = s.ok("delete_llm_profile", id_arg("pa\n"));
    EXPECT_EQ(ids_of(view["llm_profiles"]), std::vector<std::string>{"pb"});
    EXPECT_EQ(view["active_profile_id"], "pb");
    EXPECT_EQ(view["llm_api_base"], "https://llm-b.example/v1");
    EXPECT_EQ(stored().llm_api_key, "key-of-profile-b-0001");

    // Deleting the last leaves none active in the answer; the next load makes "default".
    view = s.ok("delete_llm_profile", id_arg("pb"));
    EXPECT_TRUE(view["llm_profiles"].empty());
    EXPECT_TRUE(view["active_profile_id"].is_null());
    view = s.ok("get_config");
    EXPECT_EQ(ids_of(view["llm_profiles"]), std::vector<std::string>{"default"});
}

TEST(LlmProfiles, RefusalsNameTheTrimmedIdAndWriteNothing)
{
    SettingsApp s;
    s.write_settled(two_models);
    const auto before = file_state(s.file());
    EXPECT_EQ(s.err("delete_llm_profile", id_arg("  nobody ")), "找不到模型配置：nobody");
    EXPECT_EQ(s.err("set_active_llm_profile", id_arg("PA")), "找不到模型配置：PA");
    EXPECT_EQ(s.err("upsert_llm_profile",
                    args({{"id", " \u3000"}, {"provider", "p"}, {"api_base", "b"}, {"model", "m"}})),
              "配置 id 不能为空");
    EXPECT_EQ(s.err("upsert_llm_profile", args({{"id", "x"}, {"provider", "p"}, {"api_base", "b"}})),
              "invalid args `args` for command `upsert_llm_profile`: missing field `model`");
    EXPECT_EQ(file_state(s.file()), before);
}

TEST(AccountProfiles, UpsertAppendsReplacesInPlaceAndMirrorsTheActiveOne)
{
    SettingsApp s;
    s.write(three_accounts);

    // A new id while "b" is active: appended; the top level stays.
    Json view = s.ok("upsert_mcp_profile", args({{"id", "d"}, {"api_base", "/"}, {"api_token", "token-of-d-0000001"}}));
    EXPECT_EQ(ids_of(view["mcp_profiles"]), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(view["mcp_profiles"][3]["label"], "Orbelwright");
    EXPECT_EQ(view["mcp_profiles"][3]["api_base"], config::DEFAULT_SITE_BASE);
    EXPECT_EQ(view["active_mcp_id"], "b");
    EXPECT_EQ(view["api_base"], "https://acct-b.example");
    EXPECT_EQ(view["api_token_masked"], "toke••••0001");

    // The active one with a new token and a padded id: replaced in place, mirrored.
    view = s.ok("upsert_mcp_profile", args({{"id", " b "},
                                            {"label", "  "},
                                            {"api_base", " http://ORBELWRIGHT.com// "},
                                            {"api_token", "fresh-token-for-b-9999"}}));
    EXPECT_EQ(ids_of(view["mcp_profiles"]), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(view["mcp_profiles"][1]["label"], "Orbelwright");
    EXPECT_EQ(view["api_base"], config::DEFAULT_SITE_BASE);
    EXPECT_EQ(view["api_token_masked"], "fres••••9999");
    EXPECT_EQ(stored().api_token, "fresh-token-for-b-9999");

    // Token absent, null or blank: the stored one stays.
    for (const std::optional<Json>& token :
         {std::optional<Json>(), std::optional<Json>(nullptr), std::optional<Json>(" \t ")}) {
        Json record{{"id", "a"}, {"label", "Renamed"}, {"api_base", "https://acct-a.example///"}};
        if (token)
            record["api_token"] = *token;
        s.ok("upsert_mcp_profile", args(record));
        const TavrinConfig c = stored();
        EXPECT_EQ(c.mcp_profiles[0].api_token, "token-of-account-a-0001");
        EXPECT_EQ(c.mcp_profiles[0].api_base, "https://acct-a.example");
        EXPECT_EQ(c.mcp_profiles[0].label, "Renamed");
        EXPECT_EQ(c.api_token, "fresh-token-for-b-9999");
    }
}

TEST(AccountProfiles, ALoneTopLevelTokenBecomesTheDefaultProfileBeforeAnUpsert)
{
    SettingsApp s;
    s.write("api_base = \"https://self.example\"\napi_token = \"legacy-top-level-token\"\nmcp_profiles = []\n");
    Json view = s.ok("upsert_mcp_profile", args({{"id", "new"}, {"api_base", ""}}));
    EXPECT_EQ(ids_of(view["mcp_profiles"]), (std::vector<std::string>{"default", "new"}));
    EXPECT_EQ(view["active_mcp_id"], "default");
    EXPECT_EQ(view["mcp_profiles"][0]["api_base"], "https://self.example");
    EXPECT_EQ(view["api_token_set"], true);
    EXPECT_EQ(view["mcp_profiles"][1]["api_token_set"], false);
}

TEST(AccountProfiles, DeleteActivateAndClearToken)
{
    SettingsApp s;
    s.write(three_accounts);

    // Clearing a token of another profile leaves the top level alone.
    Json view = s.ok("clear_mcp_profile_token", id_arg(" a "));
    EXPECT_EQ(view["mcp_profiles"][0]["api_token_set"], false);
    EXPECT_EQ(stored().api_token, "token-of-account-b-0001");

    // Activating a profile without a token empties the top-level token.
    view = s.ok("set_active_mcp_profile", id_arg("c"));
    EXPECT_EQ(view["active_mcp_id"], "c");
    EXPECT_EQ(view["api_base"], "https://acct-c.example");
    EXPECT_EQ(view["api_token_set"], false);
    EXPECT_EQ(stored().api_token, std::nullopt);

    // Deleting the active one activates the first that remains.
    view = s.ok("set_active_mcp_profile", id_arg("b"));
    view = s.ok("delete_mcp_profile", id_arg("b"));
    EXPECT_EQ(ids_of(view["mcp_profiles"]), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(view["active_mcp_id"], "a");
    EXPECT_EQ(view["api_base"], "https://acct-a.example");
    EXPECT_EQ(stored().api_token, std::nullopt); // "a" lost its token above

    // Clearing the active one's token clears the top level too; the base stays.
    s.ok("upsert_mcp_profile",
         args({{"id", "a"}, {"api_base", "https://acct-a.example"}, {"api_token", "t-a-2222222222222"}}));
    EXPECT_EQ(stored().api_token, "t-a-2222222222222");
    view = s.ok("clear_mcp_profile_token", id_arg("a"));
    EXPECT_EQ(view["api_token_set"], false);
    EXPECT_EQ(view["api_base"], "https://acct-a.example");
    EXPECT_EQ(stored().api_token, std::nullopt);
    EXPECT_EQ(stored().mcp_profiles[0].api_token, std::nullopt);
}

TEST(AccountProfiles, DeletingTheOnlyProfileKeepsTheTopLevelValues)
{
    SettingsApp s;
    s.write("api_base = \"https://only.example\"\napi_token = \"only-account-token-1234\"\nactive_mcp_id = \"o\"\n\n"
            "[[mcp_profiles]]\nid = \"o\"\nlabel = \"O\"\napi_base = \"https://only.example\"\n"
            "api_token = \"only-account-token-1234\"\n");
    Json view = s.ok("delete_mcp_profile", id_arg("o"));
    EXPECT_TRUE(view["mcp_profiles"].empty());
    EXPECT_TRUE(view["active_mcp_id"].is_null());
    EXPECT_EQ(view["api_base"], "https://only.example");
    EXPECT_EQ(view["api_token_set"], true);
    // The next load makes "default" again from the top-level values.
    view = s.ok("get_config");
    EXPECT_EQ(ids_of(view["mcp_profiles"]), std::vector<std::string>{"default"});
    EXPECT_EQ(view["mcp_profiles"][0]["api_token_set"], true);
}

TEST(AccountProfiles, SharedIdsDeleteAllButClearOnlyTheFirst)
{
    const std::string twins = R"(active_mcp_id = "keep"

[[mcp_profiles]]
id = "twin"
label = "T1"
api_base = "https://t1.example"
api_token = "twin-token-one-000001"

[[mcp_profiles]]
id = "keep"
label = "K"
api_base = "https://k.example"

[[mcp_profiles]]
id = "twin"
label = "T2"
api_base = "https://t2.example"
api_token = "twin-token-two-000002"
)";
    {
        SettingsApp s;
        s.write(twins);
        Json view = s.ok("clear_mcp_profile_token", id_arg("twin"));
        EXPECT_EQ(view["mcp_profiles"][0]["api_token_set"], false);
        EXPECT_EQ(view["mcp_profiles"][2]["api_token_set"], true);
    }
    {
        SettingsApp s;
        s.write(twins);
        Json view = s.ok("delete_mcp_profile", id_arg("twin"));
        EXPECT_EQ(ids_of(view["mcp_profiles"]), std::vector<std::string>{"keep"});
        EXPECT_EQ(view["active_mcp_id"], "keep");
    }
}

TEST(AccountProfiles, RefusalsNameTheTrimmedIdAndWriteNothing)
{
    SettingsApp s;
    s.write_settled(three_accounts);
    const auto before = file_state(s.file());
    for (const char* command : {"delete_mcp_profile", "set_active_mcp_profile", "clear_mcp_profile_token"})
        EXPECT_EQ(s.err(command, id_arg(" nobody\t")), "找不到账号配置：nobody") << command;
    EXPECT_EQ(s.err("upsert_mcp_profile", args({{"id", "  "}, {"api_base", "x"}})), "配置 id 不能为空");
    EXPECT_EQ(s.err("upsert_mcp_profile", args({{"id", "x"}})),
              "invalid args `args` for command `upsert_mcp_profile`: missing field `api_base`");
    EXPECT_EQ(s.err("upsert_mcp_profile", args("x")),
              "invalid args `args` for command `upsert_mcp_profile`: invalid type: string \"x\", expected struct "
              "UpsertMcpProfileArgs");
    EXPECT_EQ(file_state(s.file()), before);
}
