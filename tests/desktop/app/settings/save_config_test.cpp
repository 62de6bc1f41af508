/*
 * Sends save_config through the dispatcher of a test application and compares three things: the
 * value parsed for a key, the content of config.toml afterwards, and the answer. A SettingsApp
 * starts from a file text written into its own folder, and the outcome is read back with
 * config::load_config or as raw text, so the stored state is checked and not just the reply.
 * Refusals and failures are bracketed by two file_state snapshots, because a save that fails must
 * leave the file as it was. Most cases start from base_config, whose active profile and account
 * also appear as top-level fields that must stay in step with their entries.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/settings/settings_texts.hpp"
#include "app/settings/settings_view.hpp"
#include "config/config.hpp"
#include "settings_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using config::TavrinConfig;
using tavrin::app::test::file_state;
using tavrin::app::test::SettingsApp;

namespace {

// Two model profiles and two accounts, the second of each active, already in the form
// a load leaves it (so a load writes nothing back).
const std::string base_config = R"(api_base = "https://acct-b.example"
api_token = "token-of-account-b-0001"
active_mcp_id = "b"
llm_provider = "openai"
llm_api_base = "https://llm-b.example/v1"
llm_api_key = "key-of-profile-b-0001"
llm_model = "gpt-b"
active_profile_id = "pb"
max_iterations = 25
work_dir = "/old/work"
sediment_visibility = "explore"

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

[local_vision]
enabled = true
api_base = "http://127.0.0.1:11434/v1"
model = "qwen3-vl:8b"
timeout_secs = 30
)";

// Builds the payload save_config takes. Values are strings even for numbers and booleans, so the
// parsing under test happens inside the command.
Json updates(std::initializer_list<std::pair<const char*, std::string>> entries)
{
    // Starts as an object, because an empty list would otherwise leave null under "updates".
    Json map = Json::object();
    for (const auto& [k, v] : entries)
        map[k] = v;
    return Json{{"updates", map}};
}

// Looks up a model profile by id and dereferences the result unchecked, so the id must be in the
// config: with base_config that means "pa" or "pb".
const config::LlmProfile& profile(const TavrinConfig& c, const std::string& id)
{
    return *config::find_llm_profile(c.llm_profiles, id);
}

// The same lookup for accounts, which have ids of their own ("a" and "b" in base_config). The id
// must exist here too.
const config::McpProfile& account(const TavrinConfig& c, const std::string& id)
{
    return *config::find_account_profile(c.mcp_profiles, id);
}

} // namespace

// Saves one key per case and checks the config loaded back from disk. Since "pb" and "b" are
// active in base_config, an llm_ key must land both at the top level and in "pb", and api_base or
// api_token both at the top level and in "b", while "pa" and "a" keep their values.
TEST(SaveConfig, EachKeyParsesByItsOwnRule)
{
    using Check = std::function<void(const TavrinConfig&)>;
    struct Case {
        const char* key;
        std::string value;
        // Receives the config read back from the file, not the JSON answer.
        Check check;
    };
    // Trimming depends on the key. Addresses, tokens, keys and work_dir lose outer white space,
    // while llm_model and llm_provider keep it. local_vision_enabled is true only for the trimmed
    // text "true", so "TRUE" and "yes" switch it off. max_iterations takes an optional plus sign
    // and leading zeros: "+7" gives 7 and "0009" gives 9.
    const Case cases[] =
        {
            {"max_iterations", "30", [](auto& c) { EXPECT_EQ(c.max_iterations, 30u); }},
            {"max_iterations", "+7", [](auto& c) { EXPECT_EQ(c.max_iterations, 7u); }},
            {"max_iterations", "0", [](auto& c) { EXPECT_EQ(c.max_iterations, 0u); }},
            {"max_iterations", "0009", [](auto& c) { EXPECT_EQ(c.max_iterations, 9u); }},
            {"sediment_visibility", "  PUBLIC ", [](auto& c) { EXPECT_EQ(c.sediment_visibility, "explore"); }},
            {"sediment_visibility", "PERSONAL", [](auto& c) { EXPECT_EQ(c.sediment_visibility, "personal"); }},
            {"sediment_visibility", "Explore", [](auto& c) { EXPECT_EQ(c.sediment_visibility, "explore"); }},
            {"llm_model", "deepseek-chat",
             [](auto& c) {
        // The model name is replaced on saving, and the replacement must reach the active profile
        // as well. The match is exact: "deepseek-reasoner" is replaced too, but "DeepSeek-Chat" is
        // stored as typed.
        EXPECT_EQ(c.llm_model, "deepseek-v4-flash");
        EXPECT_EQ(profile(c, "pb").model, "deepseek-v4-flash");
        EXPECT_EQ(profile(c, "pa").model, "kimi-a");
             }},
            {"llm_model", "deepseek-reasoner", [](auto& c) { EXPECT_EQ(c.llm_model, "deepseek-v4-flash"); }},
            {"llm_model", "DeepSeek-Chat", [](auto& c) { EXPECT_EQ(c.llm_model, "DeepSeek-Chat"); }},
            {"llm_model", " gpt-x ",
             [](auto& c) {
        // The spaces survive in both places, so a model name is stored exactly as given.
        EXPECT_EQ(c.llm_model, " gpt-x ");
        EXPECT_EQ(profile(c, "pb").model, " gpt-x ");
             }},
               {"llm_provider", " zhipu ",
                [](auto& c) {
        EXPECT_EQ(c.llm_provider, " zhipu ");
        EXPECT_EQ(profile(c, "pb").provider, " zhipu ");
        // Changing the provider must not rename the profile.
        EXPECT_EQ(profile(c, "pb").label, "PB");
                }},
        {"llm_api_base", " https://api.deepseek.com/V1/chat/completions/ ",
         [](auto& c) {
        // The outer spaces, the last slash, "/chat/completions" and then "/V1" are all cut here.
        // The x.example case below loses "/Completions//" but keeps its "/v1", so the version part
        // is not dropped for every host.
        EXPECT_EQ(c.llm_api_base, "https://api.deepseek.com");
        EXPECT_EQ(profile(c, "pb").api_base, "https://api.deepseek.com");
         }},
        {"llm_api_base", "https://x.example/v1/Completions//",
         [](auto& c) { EXPECT_EQ(c.llm_api_base, "https://x.example/v1"); }},
        {"llm_api_key", "  new-model-key-0123456  ",
         [](auto& c) {
        EXPECT_EQ(c.llm_api_key, "new-model-key-0123456");
        EXPECT_EQ(profile(c, "pb").api_key, "new-model-key-0123456");
        // The inactive profile must keep its own key, or switching back to it would use the wrong
        // one.
        EXPECT_EQ(profile(c, "pa").api_key, "key-of-profile-a-0001");
         }},
        {"llm_api_key", " \t ",
         [](auto& c) {
        // A blank key clears the stored one: the field becomes absent rather than an empty string,
        // at the top level and in the active profile.
        EXPECT_EQ(c.llm_api_key, std::nullopt);
        EXPECT_EQ(profile(c, "pb").api_key, std::nullopt);
         }},
        {"api_base", "   ",
         [](auto& c) {
        // A blank account address falls back to the default site instead of being cleared, and so
        // does a lone "/", which is empty once its slash is cut.
        EXPECT_EQ(c.api_base, config::DEFAULT_SITE_BASE);
        EXPECT_EQ(account(c, "b").api_base, config::DEFAULT_SITE_BASE);
        EXPECT_EQ(account(c, "a").api_base, "https://acct-a.example");
         }},
        {"api_base", "/", [](auto& c) { EXPECT_EQ(c.api_base, config::DEFAULT_SITE_BASE); }},
        {"api_base", " https://self.example/path/// ",
         [](auto& c) {
        // All three trailing slashes go, but the path before them stays.
        EXPECT_EQ(c.api_base, "https://self.example/path");
        EXPECT_EQ(account(c, "b").api_base, "https://self.example/path");
         }},
        {"api_token", "   ",
         [](auto& c) {
        // Unlike the address, a blank token has no default to fall back to, so it is removed from
        // the top level and from account "b".
        EXPECT_EQ(c.api_token, std::nullopt);
        EXPECT_EQ(account(c, "b").api_token, std::nullopt);
        EXPECT_EQ(account(c, "a").api_token, "token-of-account-a-0001");
         }},
        {"api_token", " new-account-token-99 ",
         [](auto& c) {
        EXPECT_EQ(c.api_token, "new-account-token-99");
        EXPECT_EQ(account(c, "b").api_token, "new-account-token-99");
         }},
        {"work_dir", "  /new/work ", [](auto& c) { EXPECT_EQ(c.work_dir, "/new/work"); }},
        {"work_dir", "", [](auto& c) { EXPECT_EQ(c.work_dir, std::nullopt); }},
        {"local_vision_enabled", "TRUE", [](auto& c) { EXPECT_FALSE(c.local_vision.enabled); }},
        {"local_vision_enabled", "yes", [](auto& c) { EXPECT_FALSE(c.local_vision.enabled); }},
        {"local_vision_enabled", " true\n", [](auto& c) { EXPECT_TRUE(c.local_vision.enabled); }},
        {"local_vision_api_base", " http://10.0.0.2:8000/v1/chat/completions/ ",
         [](auto& c) { EXPECT_EQ(c.local_vision.api_base, "http://10.0.0.2:8000/v1"); }},
        {"local_vision_api_base", " / ", [](auto& c) { EXPECT_EQ(c.local_vision.api_base, ""); }},
        {"local_vision_model", "  ", [](auto& c) { EXPECT_EQ(c.local_vision.model, "qwen3-vl:8b"); }},
        {"local_vision_model", " llava:13b ", [](auto& c) { EXPECT_EQ(c.local_vision.model, "llava:13b"); }},
        };
    for (const auto& c : cases) {
        // The brackets make leading and trailing blanks of the value visible in a failure message.
        SCOPED_TRACE(std::string(c.key) + " = [" + c.value + "]");
        // A new application for each case, so that no case sees the edit of the one before.
        SettingsApp s;
        s.write(base_config);
        const Json view = s.ok("save_config", updates({{c.key, c.value}}));
        auto stored = config::load_config();
        // Stops the test here, because the check below dereferences the loaded config.
        ASSERT_TRUE(stored) << stored.error().message;
        c.check(*stored);
        // The answer is the view of what was saved.
        EXPECT_EQ(view, config_view_json(build_config_view(*stored)));
    }
}

// The folder in use is held apart from the saved setting: get_work_dir must answer the same before
// and after the save, while the file already names the new folder.
TEST(SaveConfig, WorkDirChangesTheFileOnlyNotTheLiveFolder)
{
    SettingsApp s;
    s.write(base_config);
    const Json before = s.ok("get_work_dir");
    s.ok("save_config", updates({{"work_dir", "/somewhere/else"}}));
    EXPECT_EQ(s.ok("get_work_dir"), before);
    EXPECT_EQ(config::load_config()->work_dir, "/somewhere/else");
}

// One bad entry refuses the whole update. The message must match exactly and the file must be
// neither changed nor replaced, even when valid keys come along in the same payload.
TEST(SaveConfig, ARefusedKeyWritesNothingAtAll)
{
    // The refused name stands in front of this text untouched. Key names are neither trimmed nor
    // lowercased, so "api_base " with its trailing space and "API_BASE" are both unknown.
    const std::string unknown_tail =
        ". Valid keys: api_base, api_token, llm_provider, llm_api_base, llm_api_key, llm_model, max_iterations, "
        "work_dir, sediment_visibility";
    const std::string not_a_number(texts::max_iterations_not_a_number);
    struct Case {
        Json payload;
        std::string message;
    };
    // max_iterations is not trimmed, so " 30" and "30 " are refused, as are a sign without digits,
    // a fraction and an exponent. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
    // integer holds. The sediment_visibility message quotes the raw value, which is why " Private
    // " leaves two spaces after "got".
    const Case cases[] = {
        // Keys apply in name order; the failure comes after "api_token" and "llm_api_key"
        // were applied in memory, and still nothing is written.
        {updates({{"api_token", "changed-account-token"}, {"llm_api_key", "changed-model-key"}, {"zzz", "1"}}),
         "Unknown config key: zzz" + unknown_tail},
        {updates({{"API_BASE", "https://x.example"}}), "Unknown config key: API_BASE" + unknown_tail},
        {updates({{"api_base ", "https://x.example"}}), "Unknown config key: api_base " + unknown_tail},
        {updates({{"active_profile_id", "pa"}}), "Unknown config key: active_profile_id" + unknown_tail},
        {updates({{"max_iterations", " 30"}}), not_a_number},
        {updates({{"max_iterations", "30 "}}), not_a_number},
        {updates({{"max_iterations", "-1"}}), not_a_number},
        {updates({{"max_iterations", "3.0"}}), not_a_number},
        {updates({{"max_iterations", ""}}), not_a_number},
        {updates({{"max_iterations", "+"}}), not_a_number},
        {updates({{"max_iterations", "++1"}}), not_a_number},
        {updates({{"max_iterations", "1e3"}}), not_a_number},
        {updates({{"max_iterations", "18446744073709551616"}}), not_a_number},
        {updates({{"max_iterations", "\xd9\xa3"}}), not_a_number}, // ARABIC-INDIC DIGIT THREE
        {updates({{"llm_model", "m"}, {"sediment_visibility", " Private "}}),
         "sediment_visibility must be personal or explore (got  Private )"},
        {updates({{"sediment_visibility", ""}}), "sediment_visibility must be personal or explore (got )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        SettingsApp s;
        // Loads the file once before the snapshot, so that a repair written by a load cannot be
        // mistaken for a write by the refused save.
        s.write_settled(base_config);
        const auto before = file_state(s.file());
        EXPECT_EQ(s.err("save_config", c.payload), c.message);
        EXPECT_EQ(file_state(s.file()), before);
    }
}

// 18446744073709551615 is 2^64 - 1, so it passes the parser that refuses 2^64. TOML integers are
// signed 64-bit, at most 9223372036854775807, so the value fails only when the config is turned
// into file text. That failure must come before the old file is touched.
TEST(SaveConfig, AValueAboveTheFilesIntegerRangeFailsWithTheWritersMessage)
{
    SettingsApp s;
    s.write_settled(base_config);
    const auto before = file_state(s.file());
    EXPECT_EQ(s.err("save_config", updates({{"max_iterations", "18446744073709551615"}})),
              "out-of-range value for u64 type");
    EXPECT_EQ(file_state(s.file()), before);
}

// An empty update is still a save. The file starts with a single line and no profiles, so the
// "default" entries found afterwards were added by the load and then written out.
TEST(SaveConfig, EmptyUpdatesRewriteTheFileFromTheLoadedValue)
{
    SettingsApp s;
    s.write("max_iterations = 12\n");
    const Json view = s.ok("save_config", Json{{"updates", Json::object()}});
    EXPECT_EQ(view["max_iterations"], 12);
    // The repairs of the load are in the file now, and in the answer.
    EXPECT_EQ(view["active_profile_id"], "default");
    // The header and the id are searched as one string, so the id must be the first line of its
    // table.
    EXPECT_NE(s.read().find("[[llm_profiles]]\nid = \"default\""), std::string::npos) << s.read();
    EXPECT_NE(s.read().find("[[mcp_profiles]]\nid = \"default\""), std::string::npos) << s.read();
}

// Overrides belong to the effective config that the view shows, while a save must start from the
// file's own values. Otherwise a key from the environment would end up on disk after an unrelated
// edit.
TEST(SaveConfig, EnvironmentOverridesShowInTheViewButAreNeverWritten)
{
    SettingsApp s;
    s.write(base_config);
    s.env.set("TAVRIN_LLM_API_KEY", "override-key-from-the-environment");
    s.env.set("TAVRIN_LLM_MODEL", "override-model");

    const Json view = s.ok("save_config", updates({{"max_iterations", "8"}}));
    EXPECT_EQ(view["llm_model"], "override-model");
    // The mask shows the first four and the last four characters: "over" and "ment" of the
    // override key.
    EXPECT_EQ(view["llm_api_key_masked"], "over••••ment");
    const std::string file = s.read();
    // Both override values begin with "override" and base_config does not contain the word, so one
    // search covers the two.
    EXPECT_EQ(file.find("override"), std::string::npos) << file;
    // Matches the top-level line only, since the profile entries spell the field api_key.
    EXPECT_NE(file.find("llm_api_key = \"key-of-profile-b-0001\""), std::string::npos) << file;
    EXPECT_NE(file.find("max_iterations = 8"), std::string::npos) << file;

    // A key the user types replaces the file's own.
    s.ok("save_config", updates({{"llm_api_key", "typed-by-the-user-0001"}}));
    EXPECT_NE(s.read().find("llm_api_key = \"typed-by-the-user-0001\""), std::string::npos) << s.read();
    EXPECT_EQ(s.read().find("override"), std::string::npos) << s.read();
}

// The quoted "30" is a TOML string where an integer is required, so loading fails. save_config
// must then report the error rather than replace the user's file with defaults plus the new value.
TEST(SaveConfig, AnUnreadableFileIsReportedAndKept)
{
    SettingsApp s;
    s.write("max_iterations = \"30\"\n");
    // Taken straight after the write: a file that cannot be loaded has no repaired form to settle
    // into.
    const auto before = file_state(s.file());
    for (const char* command : {"get_config", "save_config"}) {
        const std::string message = s.err(command, updates({{"max_iterations", "3"}}));
        EXPECT_NE(message.find("invalid type: string \"30\", expected u64"), std::string::npos) << message;
    }
    EXPECT_EQ(file_state(s.file()), before);
}
