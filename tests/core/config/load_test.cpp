/*
 * Runs load_config, save and update_config on real files in a temporary folder and checks both the
 * value in memory and what is left on disk. A ConfigHome gives each case its own folder and a
 * cleared environment; loaded() then reads the settings, and a log capture counts saves and
 * migrations. Data flows from the config file, or the legacy file one level up, through migrations
 * and repairs that are written back, to environment overrides that stay in memory. Variables and
 * files must be in place before the load that is to see them.
 */
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "config_test_support.hpp"

using namespace tavrin::config;
using tavrin::config::test::ConfigHome;
using tavrin::testing::mode_of;
namespace fs = std::filesystem;

namespace {

// A failed load is reported with EXPECT because ASSERT returns without a value and so works only
// in void functions. The test then goes on with a default TavrinConfig, and later checks may fail
// as a result of the same error.
TavrinConfig loaded()
{
    auto r = load_config();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : TavrinConfig{};
}

// Counts lines, not occurrences: a message that holds the needle twice still adds one.
size_t count_lines(const tavrin::log::Capture& capture, std::string_view needle)
{
    size_t n = 0;
    for (const auto& line : capture.lines())
        if (line.message.find(needle) != std::string::npos)
            ++n;
    return n;
}

TEST(LoadConfig, NoFileGivesTheDefaultsWithDefaultProfilesAndWritesNothing)
{
    ConfigHome home;
    auto c = loaded();
    // Not even the folder may appear: the default profiles checked below are added in memory only.
    EXPECT_FALSE(fs::exists(home.dir));
    ASSERT_EQ(c.llm_profiles.size(), 1u);
    EXPECT_EQ(c.llm_profiles[0], (LlmProfile{"default", "DeepSeek", "deepseek", "https://api.deepseek.com",
                                             std::nullopt, "deepseek-v4-flash"}));
    EXPECT_EQ(c.active_profile_id, "default");
    ASSERT_EQ(c.mcp_profiles.size(), 1u);
    EXPECT_EQ(c.mcp_profiles[0], (McpProfile{"default", "Orbelwright", "https://www.orbelwright.com", std::nullopt}));
    EXPECT_EQ(c.active_mcp_id, "default");
    // Takes over just the profiles and active ids checked above, so the comparison shows that
    // every other compared setting still has its default.
    TavrinConfig expected;
    expected.llm_profiles = c.llm_profiles;
    expected.mcp_profiles = c.mcp_profiles;
    expected.active_profile_id = expected.active_mcp_id = "default";
    EXPECT_EQ(c, expected);
}

TEST(LoadConfig, SavesCreateSecretFileAndFolder)
{
    ConfigHome home;
    // The folder does not exist yet, so the save has to create it together with its parent. The
    // file can hold keys and tokens, hence modes that shut out group and others.
    ASSERT_TRUE(loaded().save());
    EXPECT_EQ(mode_of(home.dir), 0700u);
    EXPECT_EQ(mode_of(home.file()), 0600u);
    EXPECT_FALSE(fs::exists(home.dir / "config.toml.tmp"));
    // A migrated file loads without further changes: nothing is written again.
    std::string before = home.read();
    // Created after the first save, so the count below covers the second load alone.
    tavrin::log::Capture capture;
    auto again = loaded();
    EXPECT_EQ(count_lines(capture, "config saved"), 0u);
    EXPECT_EQ(home.read(), before);
}

TEST(LoadConfig, MigrationsRewriteRetiredValuesAndSaveOnce)
{
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const TavrinConfig&)> check;
        size_t info_lines; // migration events logged
    };
    // A row with 0 expects no "migrated" line although the file is still saved: rewritten server
    // urls and repaired active ids change the settings without that message. Where an active id is
    // dangling or absent, the first profile in file order takes its place.
    const std::vector<Case>
        cases =
            {
                {"retired model at top and in profiles",
                 "llm_model = \"deepseek-reasoner\"\nactive_profile_id = \"a\"\n"
                 "[[llm_profiles]]\nid = \"a\"\nmodel = \"deepseek-chat\"\n[[llm_profiles]]\nid = \"b\"\nmodel = \"deepseek-reasoner\"\n"
                 "[[mcp_profiles]]\nid = \"x\"\n",
                 [](const TavrinConfig& c) {
        // Both retired names lead to the same model. The top level and the two profiles are
        // changed in one pass that logs a single line.
        EXPECT_EQ(c.llm_model, "deepseek-v4-flash");
        EXPECT_EQ(c.llm_profiles[0].model, "deepseek-v4-flash");
        EXPECT_EQ(c.llm_profiles[1].model, "deepseek-v4-flash");
                 },
                 1},
                {"DeepSeek /v1 base in capitals with blanks", "llm_api_base = \"  HTTPS://API.DEEPSEEK.COM/V1/ \"\n",
                 [](const TavrinConfig& c) {
        // Blanks, letter case and the closing slash do not hinder the match, and the result is the
        // plain address without /v1.
        EXPECT_EQ(c.llm_api_base, "https://api.deepseek.com");
                 },
                 1},
        {"account base of the http form",
         "api_base = \" HTTP://Orbelwright.com// \"\n[[mcp_profiles]]\nid = \"a\"\napi_base = \"https://orbelwright.com\"\n",
         [](const TavrinConfig& c) {
        // The http form with capitals and two closing slashes and the https form without www end
        // up as the same address, at the top level and in the profile alike.
        EXPECT_EQ(c.api_base, "https://www.orbelwright.com");
        EXPECT_EQ(c.mcp_profiles[0].api_base, "https://www.orbelwright.com");
         },
         1},
        {"server urls of the other site forms",
         "[[mcp_servers]]\nid = \"a\"\nurl = \" http://orbelwright.com/mcp/ \"\n"
         "[[mcp_servers]]\nid = \"b\"\nurl = \"http://www.orbelwright.com\"\n"
         "[[mcp_servers]]\nid = \"c\"\nurl = \"https://www.orbelwright.com/mcp/\"\n"
         "[[mcp_servers]]\nid = \"d\"\nurl = \"HTTP://ORBELWRIGHT.COM/mcp\"\n",
         [](const TavrinConfig& c) {
        EXPECT_EQ(c.mcp_servers[0].url, "https://www.orbelwright.com/mcp");
        EXPECT_EQ(c.mcp_servers[1].url, "https://www.orbelwright.com");
        EXPECT_EQ(c.mcp_servers[2].url, "https://www.orbelwright.com/mcp/"); // untouched, untrimmed
        EXPECT_EQ(c.mcp_servers[3].url, "HTTP://ORBELWRIGHT.COM/mcp");       // the test is case-sensitive
         },
         0},
        {"dangling active model profile",
         "active_profile_id = \"gone\"\n[[llm_profiles]]\nid = \"first\"\n[[llm_profiles]]\nid = \"second\"\n",
         [](const TavrinConfig& c) { EXPECT_EQ(c.active_profile_id, "first"); }, 0},
        {"absent active account among two", "[[mcp_profiles]]\nid = \"one\"\n[[mcp_profiles]]\nid = \"two\"\n",
         [](const TavrinConfig& c) { EXPECT_EQ(c.active_mcp_id, "one"); }, 0},
        };
    for (const auto& c : cases) {
        ConfigHome home;
        home.write(c.file);
        tavrin::log::Capture capture;
        auto config = loaded();
        c.check(config);
        // One save for the whole load, however many values were migrated or repaired on the way.
        EXPECT_EQ(count_lines(capture, "config saved"), 1u) << c.name;
        EXPECT_EQ(count_lines(capture, "migrated"), c.info_lines) << c.name;
        // Parses the file anew and compares it with the loaded value; a migration done in memory
        // but not written back would fail here.
        auto saved = parse_config(home.read());
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(*saved, config) << c.name;
    }
}

TEST(LoadConfig, NothingToMigrateKeepsTheFileAsItIs)
{
    ConfigHome home;
    // Nothing here calls for a change: the base goes on after /v1 and so is not the migrated form,
    // and both active ids name existing profiles. The bytes are compared, comment line included,
    // so a rewrite in another layout would show even with equal values.
    const std::string text =
        "# my notes\nllm_api_base = \"https://api.deepseek.com/v1/extra\"\nactive_profile_id = \"a\"\n"
        "active_mcp_id = \"m\"\n[[llm_profiles]]\nid = \"a\"\n[[mcp_profiles]]\nid = \"m\"\n";
    home.write(text);
    auto c = loaded();
    EXPECT_EQ(c.llm_api_base, "https://api.deepseek.com/v1/extra");
    EXPECT_EQ(home.read(), text);
}

TEST(LoadConfig, BadFilesFailAndStayUntouched)
{
    // Each row builds its faulty path in a fresh ConfigHome. Only the start of the message is
    // compared, which lets the first row leave the column open.
    struct Case {
        const char* name;
        std::function<void(ConfigHome&)> arrange;
        std::string message_start;
    };
    // In the wrong type row, "api_key = " fills columns 1 to 10 of the third line, so the value 5
    // is reported at column 11.
    const std::vector<Case> cases =
        {
            {"syntax error", [](ConfigHome& h) { h.write("llm_model = \"x\nmax_iterations = 3\n"); },
             "TOML parse error at line 1, column "},
            {"wrong type", [](ConfigHome& h) { h.write("[[llm_profiles]]\nid = \"a\"\napi_key = 5\n"); },
             "TOML parse error at line 3, column 11"},
            {"not UTF-8", [](ConfigHome& h) { h.write("llm_model = \"\xff\"\n"); },
             "stream did not contain valid UTF-8"},
            {"config.toml is a folder", [](ConfigHome& h) { fs::create_directories(h.file()); }, "Is a directory"},
            // Exists, but every read fails (also for root, unlike a permission bit).
            {"read error",
             [](ConfigHome& h) {
        // The folder must exist before a link can be put in it. The link's target counts as a
        // regular file, so a check of the file type lets it pass; the read itself then fails,
        // because nothing is mapped at address 0.
        fs::create_directories(h.dir);
        fs::create_symlink("/proc/self/mem", h.file());
             },
             "Input/output error (os error 5)"},
            // Never waited on, never read without end.
            {"FIFO",
             [](ConfigHome& h) {
        fs::create_directories(h.dir);
        // Opening a FIFO for reading normally blocks until a writer comes, and none comes here, so
        // a plain open would hang the test instead of failing it. ASSERT leaves only this lambda,
        // not the test around it.
        ASSERT_EQ(::mkfifo(h.file().c_str(), 0600), 0);
             },
             "not a regular file"},
                            {"link to /dev/zero",
                             [](ConfigHome& h) {
        fs::create_directories(h.dir);
        // The device yields zero bytes without end, so a loader that read up to the end of the
        // file would not return.
        fs::create_symlink("/dev/zero", h.file());
                             },
                             "not a regular file"},
        {"larger than any settings file",
         [](ConfigHome& h) {
        h.write("llm_model = \"mine\"\n");
        // One byte over the limit is enough to be refused. The added space reads as zero bytes, so
        // the test need not write a large text itself.
        fs::resize_file(h.file(), tavrin::small_file_limit + 1);
         },
         "File too large (os error 27)"},
        };
    for (const auto& c : cases) {
        ConfigHome home;
        c.arrange(home);
        // Only regular files are read here: the FIFO would block and /dev/zero would never end. A
        // folder or special file leaves the text empty, which skips the comparison below.
        std::string before = fs::is_regular_file(home.file()) ? home.read() : "";
        auto r = load_config();
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.name << ": " << r.error().message;
        // An edit (what every settings command does) refuses too, and writes nothing.
        auto edited = update_config([](TavrinConfig& config) -> tavrin::Result<void> {
            // Must not reach the disk: the edit needs a loaded config to work on, and the load
            // fails first.
            config.llm_model = "edited";
            return {};
        });
        ASSERT_FALSE(edited) << c.name;
        EXPECT_EQ(edited.error().message, r.error().message) << c.name;
        // is_regular_file follows links, so the link to /proc/self/mem gets past the check above;
        // it is kept out of the comparison here.
        if (!before.empty() && !fs::is_symlink(home.file())) {
            EXPECT_EQ(home.read(), before) << c.name;
        }
        // The faulty entry itself must still be there, neither removed nor replaced by a file of
        // defaults.
        EXPECT_TRUE(fs::exists(home.file())) << c.name;
        EXPECT_FALSE(fs::exists(home.dir / "config.toml.tmp")) << c.name;
    }
}

TEST(LoadConfig, UnreadableFileFailsInsteadOfGivingDefaults)
{
    // Root may read a file of mode 0, so the load would succeed and the test would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    ConfigHome home;
    home.write("llm_model = \"mine\"\n");
    ::chmod(home.file().c_str(), 0);
    auto r = load_config();
    ::chmod(home.file().c_str(), 0600);
    // The mode is put back before this check, because a failed ASSERT leaves the test at once and
    // read() below needs a readable file.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Permission denied (os error 13)");
    EXPECT_EQ(home.read(), "llm_model = \"mine\"\n");
}

TEST(LoadConfig, ParentIsARegularFile)
{
    ConfigHome home;
    // Replaces the value set by ConfigHome. The path now runs through a regular file, which the
    // system reports as error 20 and not as error 2, "no such file".
    home.env.set("TAVRIN_CONFIG_DIR", (home.root / "plain-file" / "config").string());
    auto plain = home.root.write("plain-file", "not a folder");
    // Not "absent": a load must not turn this into defaults that a save writes over.
    auto r = load_config();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Not a directory (os error 20)");
    // A save cannot create the folder: its message, and nothing written.
    auto saved = TavrinConfig{}.save();
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().message.empty());
    EXPECT_EQ(tavrin::testing::read_text(plain), "not a folder");
}

TEST(LoadConfig, FailedWriteBackIsLoggedAndKeepsTheOldFile)
{
    ConfigHome home;
    home.write("llm_model = \"deepseek-chat\"\n");
    tavrin::log::Capture capture;
    // The retired model makes the load write the file back, and that write now fails at its rename
    // step. The load still succeeds with the migrated value, since the write-back is not needed to
    // use the settings.
    tavrin::inject_atomic_write_failure(tavrin::AtomicStep::rename);
    auto r = load_config();
    // Switched off before the first assertion, so that a failed ASSERT cannot leave the fault
    // active for later tests.
    tavrin::inject_atomic_write_failure(std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->llm_model, "deepseek-v4-flash");
    EXPECT_EQ(count_lines(capture, "failed to persist migrated config error="), 1u);
    EXPECT_EQ(home.read(), "llm_model = \"deepseek-chat\"\n");
}

TEST(LoadConfig, SaveThatCannotSerialiseLeavesTheFile)
{
    ConfigHome home;
    home.write("max_iterations = 3\n");
    TavrinConfig c = loaded();
    // Read after the load, which may itself have written the file to add the default profiles.
    std::string before = home.read();
    // One more than 9223372036854775807, the largest signed 64-bit integer. It fits the unsigned
    // field but not a TOML integer, so the save has to fail while turning the settings into text,
    // before the file is touched.
    c.max_iterations = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    auto r = c.save();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "out-of-range value for u64 type");
    EXPECT_EQ(home.read(), before);
}

TEST(LoadConfig, LegacyFileIsAdoptedWhenThereIsNoConfig)
{
    ConfigHome home;
    const std::string legacy = "api_base = \"http://orbelwright.com\"\napi_token = \"legacy-tok\"\n"
                               "llm_model = \"deepseek-chat\"\n";
    // Only the legacy file exists at this point; the config folder has not been created.
    home.write_legacy(legacy);
    auto c = loaded();
    EXPECT_EQ(c.llm_model, "deepseek-v4-flash");
    // The legacy file has no profiles, so one is made from its top-level base and token, with the
    // base already migrated.
    ASSERT_EQ(c.mcp_profiles.size(), 1u);
    EXPECT_EQ(c.mcp_profiles[0].api_base, "https://www.orbelwright.com");
    EXPECT_EQ(c.mcp_profiles[0].api_token, "legacy-tok");
    ASSERT_TRUE(fs::exists(home.file()));
    EXPECT_EQ(*parse_config(home.read()), c);
    // The legacy file is copied from, not moved: its bytes stay, including the retired model name.
    EXPECT_EQ(tavrin::testing::read_text(home.legacy()), legacy);
}

TEST(LoadConfig, LegacyFileThatIsNoRegularFileCountsAsNone)
{
    for (const char* kind : {"FIFO", "device"}) {
        // A new home for each kind, since the second half of the round writes a config file that
        // would hide the "no config" case from the next one.
        ConfigHome home;
        fs::create_directories(home.dir);
        if (std::string_view(kind) == "FIFO")
            ASSERT_EQ(::mkfifo(home.legacy().c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", home.legacy());
        auto c = loaded();
        EXPECT_FALSE(c.api_token) << kind;
        // With the legacy file counted as none, the load ends in defaults, and defaults alone are
        // not written.
        EXPECT_FALSE(fs::exists(home.file())) << kind;
        // With a file of its own, the takeover looks at the legacy file too.
        home.write("llm_model = \"mine\"\n");
        EXPECT_EQ(loaded().llm_model, "mine") << kind;
    }
}

TEST(LoadConfig, LegacyTokenTakeover)
{
    // The two tokens are the values expected after the load, at the top level and in the active
    // account profile. The flag tells whether the takeover is logged.
    struct Case {
        const char* name;
        std::string config;
        std::string legacy;
        std::optional<std::string> top_token, active_token;
        bool taken;
    };
    // A blank top token is replaced by the legacy one, which then also overwrites the profile's
    // own. In the third row the top token is set and the profile's is missing: the profile gets
    // "top-tok", the legacy token is not used, and the line is logged all the same. Rows without
    // an account profile get a default one that carries the empty top token.
    const Case cases[] = {
        {"blank top token takes the legacy one, over a profile's",
         "api_token = \" \"\nactive_mcp_id = \"a\"\n[[mcp_profiles]]\nid = \"a\"\napi_token = \"profile-tok\"\n",
         "api_token = \"legacy-tok\"\n", "legacy-tok", "legacy-tok", true},
        {"legacy token of blanks: nothing", "api_token = \"\"\n", "api_token = \"   \"\n", "", "", false},
        {"top token but no profile token: the active profile gets the top token",
         "api_token = \"top-tok\"\nactive_mcp_id = \"a\"\n[[mcp_profiles]]\nid = \"a\"\n",
         "api_token = \"legacy-tok\"\n", "top-tok", "top-tok", true},
        {"top and profile tokens set: skipped",
         "api_token = \"top-tok\"\nactive_mcp_id = \"a\"\n[[mcp_profiles]]\nid = \"a\"\napi_token = \"p\"\n",
         "api_token = \"legacy-tok\"\n", "top-tok", "p", false},
        {"unparsable legacy file: skipped", "api_token = \"\"\n", "api_token = \n", "", "", false},
    };
    for (const auto& c : cases) {
        ConfigHome home;
        home.write(c.config);
        home.write_legacy(c.legacy);
        tavrin::log::Capture capture;
        auto config = loaded();
        EXPECT_EQ(config.api_token, c.top_token) << c.name;
        const McpProfile* active = find_account_profile(config.mcp_profiles, config.active_mcp_id.value_or(""));
        ASSERT_NE(active, nullptr) << c.name;
        EXPECT_EQ(active->api_token, c.active_token) << c.name;
        EXPECT_EQ(count_lines(capture, "migrated api_token from legacy provision path"), c.taken ? 1u : 0u) << c.name;
        // The takeover only reads the legacy file, even when that file cannot be parsed.
        EXPECT_EQ(tavrin::testing::read_text(home.legacy()), c.legacy) << c.name;
    }
}

TEST(LoadConfig, LegacyBaseIsTakenOnlyForABlankTopBase)
{
    ConfigHome home;
    // Neither the top level nor profile "a" has a usable base or token, so both values have to
    // come from the legacy file and reach the profile too.
    home.write("api_base = \"\"\n[[mcp_profiles]]\nid = \"a\"\n");
    home.write_legacy("api_base = \"https://legacy.example\"\napi_token = \"t\"\n");
    auto c = loaded();
    EXPECT_EQ(c.api_base, "https://legacy.example");
    EXPECT_EQ(c.mcp_profiles[0].api_base, "https://legacy.example");
    EXPECT_EQ(c.mcp_profiles[0].api_token, "t");
}

TEST(LoadConfig, EnvironmentOverridesTheModelSettings)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::optional<std::string> key;
        std::string base, model;
    };
    const std::string not_utf8 = "bad\xff";
    // For key and base, the TAVRIN variable wins over the OPENAI one. An empty value counts as
    // set, so it hides the fallback "k2" and yields an empty key; a value that is not UTF-8 is
    // passed over, and "k2" is used.
    const Case cases[] = {
        {"none", {}, "file-key", "https://file.example", "file-model"},
        {"primary variables",
         {{"TAVRIN_LLM_API_KEY", "k1"},
          {"TAVRIN_LLM_API_BASE", "https://b1"},
          {"TAVRIN_LLM_MODEL", "m1"},
          {"OPENAI_API_KEY", "k2"},
          {"OPENAI_API_BASE", "https://b2"}},
         "k1",
         "https://b1",
         "m1"},
        {"fallback variables",
         {{"OPENAI_API_KEY", "k2"}, {"OPENAI_API_BASE", "https://b2"}},
         "k2",
         "https://b2",
         "file-model"},
        {"empty values count",
         {{"TAVRIN_LLM_API_KEY", ""}, {"OPENAI_API_KEY", "k2"}, {"TAVRIN_LLM_MODEL", ""}},
         "",
         "https://file.example",
         ""},
        {"not UTF-8 counts as unset",
         {{"TAVRIN_LLM_API_KEY", not_utf8}, {"OPENAI_API_KEY", "k2"}},
         "k2",
         "https://file.example",
         "file-model"},
        {"an overridden retired model is migrated",
         {{"TAVRIN_LLM_MODEL", "deepseek-chat"}},
         "file-key",
         "https://file.example",
         "deepseek-v4-flash"},
        {"values are taken untrimmed",
         {{"TAVRIN_LLM_API_BASE", " https://spaced/ "}},
         "file-key",
         " https://spaced/ ",
         "file-model"},
    };
    for (const auto& c : cases) {
        ConfigHome home;
        // The top level and the active profile hold the same values and both active ids are valid,
        // so a difference seen below comes from the environment.
        home.write("llm_api_key = \"file-key\"\nllm_api_base = \"https://file.example\"\nllm_model = \"file-model\"\n"
                   "active_profile_id = \"p\"\nactive_mcp_id = \"a\"\n[[mcp_profiles]]\nid = \"a\"\n"
                   "[[llm_profiles]]\nid = \"p\"\napi_key = \"file-key\"\napi_base = \"https://file.example\"\n"
                   "model = \"file-model\"\n");
        for (const auto& [k, v] : c.env)
            home.env.set(k, v);
        auto config = loaded();
        EXPECT_EQ(config.llm_api_key, c.key) << c.name;
        EXPECT_EQ(config.llm_api_base, c.base) << c.name;
        EXPECT_EQ(config.llm_model, c.model) << c.name;
        // Only the top level changes; the profile keeps the file's values.
        EXPECT_EQ(config.llm_profiles[0].api_key, "file-key") << c.name;
    }
}

// Overrides live in memory only: whatever a later save writes, the file keeps its own
// model settings and never receives the overriding key.
TEST(LoadConfig, OverridesAreNeverWrittenToTheFile)
{
    ConfigHome home;
    home.write("llm_api_key = \"file-key\"\nllm_model = \"file-model\"\nactive_profile_id = \"p\"\n"
               "active_mcp_id = \"a\"\n[[mcp_profiles]]\nid = \"a\"\n"
               "[[llm_profiles]]\nid = \"p\"\napi_key = \"file-key\"\nmodel = \"file-model\"\n");
    std::string before = home.read();
    home.env.set("TAVRIN_LLM_API_KEY", "env-secret");
    home.env.set("TAVRIN_LLM_MODEL", "env-model");

    auto c = loaded();
    EXPECT_EQ(home.read(), before); // the overrides alone never cause a write

    // A save of the loaded value, then an edit of another key plus a sync of the active profile.
    ASSERT_TRUE(c.save());
    // Both override values begin with "env-", so one search finds the key or the model wherever in
    // the file it might land.
    EXPECT_EQ(home.read().find("env-"), std::string::npos);
    c.max_iterations = 7;
    // The top level in memory still holds the overriding key and model, and a sync could carry
    // them into the profile. The save has to write the file's own values in both places.
    sync_active_llm_profile(c);
    ASSERT_TRUE(c.save());
    auto stored = parse_config(home.read());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->max_iterations, 7u);
    EXPECT_EQ(stored->llm_api_key, "file-key");
    EXPECT_EQ(stored->llm_model, "file-model");
    EXPECT_EQ(stored->llm_profiles[0].api_key, "file-key");
    EXPECT_EQ(home.read().find("env-"), std::string::npos);

    // An explicit choice of the caller is written.
    auto again = loaded();
    // The variables are still set at this point, yet the typed key and model are what the file
    // must receive once "q" is active.
    ASSERT_TRUE(again.upsert_llm_profile(LlmProfile{"q", "", "openai", "https://o.example", "typed-key", "gpt"}));
    ASSERT_TRUE(again.set_active_llm_profile("q"));
    ASSERT_TRUE(again.save());
    stored = parse_config(home.read());
    EXPECT_EQ(stored->llm_api_key, "typed-key");
    EXPECT_EQ(stored->llm_model, "gpt");
}

// Two profiles, and an override whose value is the second profile's own. Once the user
// activates that profile, the saved top level is the second profile whole: its base and
// its key side by side, never one of them with the first profile's other value.
TEST(LoadConfig, ActivatingAProfileWhoseValueEqualsTheOverrideSavesThatProfileAtTheTop)
{
    // The two profiles differ in provider, base, key and model, so a mixture of them at the top
    // level would be seen at once.
    const std::string file =
        "llm_provider = \"deepseek\"\nllm_api_base = \"https://a.example\"\nllm_api_key = \"key-a\"\n"
        "llm_model = \"model-a\"\nactive_profile_id = \"a\"\nactive_mcp_id = \"acc\"\n"
        "[[mcp_profiles]]\nid = \"acc\"\n"
        "[[llm_profiles]]\nid = \"a\"\nprovider = \"deepseek\"\napi_base = \"https://a.example\"\n"
        "api_key = \"key-a\"\nmodel = \"model-a\"\n"
        "[[llm_profiles]]\nid = \"b\"\nprovider = \"openai\"\napi_base = \"https://b.example\"\n"
        "api_key = \"key-b\"\nmodel = \"model-b\"\n";
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
    } cases[] = {
        {"the base", "TAVRIN_LLM_API_BASE", "https://b.example"},
        {"the key", "TAVRIN_LLM_API_KEY", "key-b"},
        {"the model", "TAVRIN_LLM_MODEL", "model-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigHome home;
        home.write(file);
        home.env.set(c.variable, c.value);

        // Unchanged, the saved top level is still the first profile's.
        auto config = loaded();
        ASSERT_TRUE(config.save());
        auto stored = parse_config(home.read());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->llm_api_base, "https://a.example");
        EXPECT_EQ(stored->llm_api_key, "key-a");
        EXPECT_EQ(stored->llm_model, "model-a");

        // Uses the value loaded with the override, without a new load in between, so the switch
        // has to work on settings that still carry it.
        ASSERT_TRUE(config.set_active_llm_profile("b"));
        ASSERT_TRUE(config.save());
        stored = parse_config(home.read());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->active_profile_id, "b");
        EXPECT_EQ(stored->llm_provider, "openai");
        EXPECT_EQ(stored->llm_api_base, "https://b.example");
        EXPECT_EQ(stored->llm_api_key, "key-b");
        EXPECT_EQ(stored->llm_model, "model-b");
        // Neither the override nor the switch may alter the stored profiles; only the top level
        // and the active id move.
        EXPECT_EQ(stored->llm_profiles, parse_config(file)->llm_profiles);

        // And back: the first profile again, whole.
        auto again = loaded();
        ASSERT_TRUE(again.set_active_llm_profile("a"));
        ASSERT_TRUE(again.save());
        auto back = parse_config(home.read());
        ASSERT_TRUE(back);
        // The whole config is compared, so going to "b" and back must leave no trace of the
        // override or of the other profile.
        EXPECT_EQ(*back, *parse_config(file));
    }
}

TEST(LoadConfig, OverridesWithoutAFileDoNotReachTheDefaultProfileOnDisk)
{
    ConfigHome home;
    home.env.set("TAVRIN_LLM_API_KEY", "env-secret");
    auto c = loaded();
    EXPECT_EQ(c.llm_api_key, "env-secret");
    EXPECT_EQ(c.llm_profiles.at(0).api_key, "env-secret"); // in memory the default profile follows the top level
    // An unrelated edit before the save; the account profile has nothing to do with the overridden
    // key.
    ASSERT_TRUE(c.upsert_mcp_profile(McpProfile{"acc", "", "", "tok"}));
    ASSERT_TRUE(c.save());
    auto stored = parse_config(home.read());
    ASSERT_TRUE(stored);
    // The key must be absent in the file, not empty, at the top level as well as in the default
    // profile.
    EXPECT_FALSE(stored->llm_api_key);
    EXPECT_FALSE(stored->llm_profiles.at(0).api_key);
    EXPECT_EQ(home.read().find("env-secret"), std::string::npos);
}

// Read-modify-write sequences of several threads never lose one another's change.
TEST(LoadConfig, ConcurrentUpdatesAreSerialised)
{
    ConfigHome home;
    // Puts a file with the default profile in place before the threads start; that profile is the
    // 1 in the final count.
    ASSERT_TRUE(loaded().save());
    constexpr int threads = 8, rounds = 5;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is copied, because the loop changes its variable while the threads
        // run. The environment is left alone until they are joined, since changing it while other
        // threads read it would be a race.
        workers.emplace_back([t] {
            for (int r = 0; r < rounds; ++r) {
                auto updated = update_config([&](TavrinConfig& c) -> tavrin::Result<void> {
                    // Ids are unique for each thread and round, such as "p3-2", so no update
                    // replaces another's profile and a lost one lowers the count.
                    return c.upsert_llm_profile(
                        LlmProfile{fmt::format("p{}-{}", t, r), "", "openai", "https://x", "k", "m"});
                });
                EXPECT_TRUE(updated);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // 8 threads with 5 rounds each add 40 profiles, which makes 41 with the default one. The count
    // is taken after all the joins.
    EXPECT_EQ(loaded().llm_profiles.size(), 1u + threads * rounds);
}

TEST(LoadConfig, FailedEditSavesNothing)
{
    ConfigHome home;
    home.write("max_iterations = 3\n[[llm_profiles]]\nid = \"a\"\n[[mcp_profiles]]\nid = \"b\"\n");
    loaded(); // settles the repairs
    std::string before = home.read();
    auto r = update_config([](TavrinConfig& c) -> tavrin::Result<void> {
        // Changed before the failing call, so the test shows that an error drops the whole edit,
        // including the parts that had already succeeded.
        c.max_iterations = 99;
        return c.delete_llm_profile("missing");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "找不到模型配置：missing");
    EXPECT_EQ(home.read(), before);
}

} // namespace
