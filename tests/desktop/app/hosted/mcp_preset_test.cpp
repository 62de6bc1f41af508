// add_orbelwright_mcp_preset: the server it adds, and that it adds it only once.
#include <gtest/gtest.h>

#include "app/hosted/mcp_preset.hpp"
#include "app_test_support.hpp"
#include "base/log.hpp"
#include "config/load.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::TestApp;

namespace {

// Checks the server profile that orbelwright_mcp_preset derives from the top-level api_base and
// api_token, and the command that stores that profile among the configured servers. The first test
// calls the function on settings held in memory. The other two write a config.toml with
// save_top_level, run the command through TestApp and compare its answer with the stored file.
// Saving takes no path and the tests look for the file under app.config_dir(), so the TestApp is
// created before anything is saved.
void save_top_level(const std::string& base, std::optional<std::string> token,
                    std::vector<config::McpServerProfile> servers = {})
{
    config::TavrinConfig c;
    c.api_base = base;
    c.api_token = token;
    c.mcp_servers = std::move(servers);
    ASSERT_TRUE(c.save().has_value());
}

} // namespace

TEST(McpPreset, AddressAndHeaderFollowTheTopLevelAccount)
{
    // An authorization of nullopt means that the server has no headers at all, not an empty
    // Authorization value.
    struct Case {
        std::string base;
        std::optional<std::string> token;
        std::string url;
        std::optional<std::string> authorization;
    };
    const std::string site(config::DEFAULT_SITE_BASE);
    const std::vector<Case> cases{
        {"http://127.0.0.1:9/base//", " tok-1 \n", "http://127.0.0.1:9/base/mcp", "Bearer tok-1"},
        {"", std::nullopt, site + "/mcp", std::nullopt},
        {" \t", "bearer x", site + "/mcp", "bearer x"},
        {"/", " BEARER  abc ", site + "/mcp", "BEARER  abc"},
        {"https://h.test", "Bearerabc", "https://h.test/mcp", "Bearer Bearerabc"},
        {"https://h.test", "  ", "https://h.test/mcp", std::nullopt},
        {"https://h.test", "", "https://h.test/mcp", std::nullopt},
        // Not brought to the canonical spelling here.
        {" https://orbelwright.com/ ", "t", "https://orbelwright.com/mcp", "Bearer t"},
    };
    for (const auto& c : cases) {
        config::TavrinConfig settings;
        settings.api_base = c.base;
        settings.api_token = c.token;
        config::McpServerProfile server = orbelwright_mcp_preset(settings);
        EXPECT_EQ(server.id, "orbelwright");
        EXPECT_EQ(server.label, "Orbelwright");
        EXPECT_EQ(server.transport, "http");
        EXPECT_FALSE(server.enabled);
        EXPECT_EQ(server.command, std::nullopt);
        EXPECT_TRUE(server.args.empty() && server.env.empty());
        EXPECT_EQ(server.url, c.url) << c.base;
        if (c.authorization) {
            // The whole map is compared, so an extra header would fail the case as well.
            EXPECT_EQ(server.headers, (config::StringMap{{"Authorization", *c.authorization}})) << c.base;
        } else {
            EXPECT_TRUE(server.headers.empty()) << c.base;
        }
    }
}

TEST(McpPreset, AddedOnceAndNeverChangedAfterwards)
{
    TestApp app;
    save_top_level("http://127.0.0.1:9/", "ow_secret_token_abcdef");
    // Starts after save_top_level, so the message it finds comes from the command. The optional
    // lets the capture end before the second one begins.
    std::optional<log::Capture> saves(std::in_place);
    auto first = app("add_orbelwright_mcp_preset");
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_TRUE(saves->contains("config saved"));
    saves.reset();
    ASSERT_EQ(first.value["mcp_servers"].size(), 1u);
    const Json& view = first.value["mcp_servers"][0];
    EXPECT_EQ(view["id"], "orbelwright");
    EXPECT_EQ(view["enabled"], false);
    EXPECT_EQ(view["url"], "http://127.0.0.1:9/mcp");
    EXPECT_EQ(view["auth_set"], true);
    // The mask is taken over the whole header value, scheme included, so masking the bare token
    // would not be the same input.
    EXPECT_EQ(view["auth_masked"], mask_secret("Bearer ow_secret_token_abcdef"));
    EXPECT_EQ(dump_json(first.value).find("ow_secret_token_abcdef"), std::string::npos);

    // The token changes and the preset runs again: the server stays as it was, unsaved.
    auto stored = config::load_config();
    ASSERT_TRUE(stored.has_value());
    stored->api_token = "ow_newer_token_000000";
    ASSERT_TRUE(stored->save().has_value());
    // Read after the test's own save, so the text already holds the newer token; a difference
    // later can only come from the second run.
    std::string before = tavrin::testing::read_text(app.config_dir() / "config.toml");
    log::Capture capture;
    auto second = app("add_orbelwright_mcp_preset");
    ASSERT_TRUE(second.ok) << second.value.dump();
    EXPECT_EQ(second.value["mcp_servers"].size(), 1u);
    // The header was fixed when the server was added, so the mask is still that of the first
    // token.
    EXPECT_EQ(second.value["mcp_servers"][0]["auth_masked"], mask_secret("Bearer ow_secret_token_abcdef"));
    EXPECT_EQ(tavrin::testing::read_text(app.config_dir() / "config.toml"), before);
    EXPECT_FALSE(capture.contains("config saved"));
}

TEST(McpPreset, OnlyTheExactIdCountsAsThePresetsServer)
{
    TestApp app;
    config::McpServerProfile look_alike;
    // Differs from the preset's id only in its capital O. Ids are compared with case, so the
    // preset is appended behind this server and leaves it in place.
    look_alike.id = "Orbelwright";
    look_alike.transport = "stdio";
    look_alike.command = "run-it";
    save_top_level("", std::nullopt, {look_alike});
    auto answer = app("add_orbelwright_mcp_preset");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_EQ(answer.value["mcp_servers"].size(), 2u);
    EXPECT_EQ(answer.value["mcp_servers"][0]["id"], "Orbelwright");
    EXPECT_EQ(answer.value["mcp_servers"][1]["id"], "orbelwright");
    EXPECT_EQ(answer.value["mcp_servers"][1]["url"], std::string(config::DEFAULT_SITE_BASE) + "/mcp");
    EXPECT_EQ(answer.value["mcp_servers"][1]["auth_set"], false);

    // An unreadable config.toml is the store's error, and nothing is written.
    std::filesystem::remove(app.config_dir() / "config.toml");
    // A directory under the file's name makes the load fail without relying on file permissions,
    // which would not stop a root user.
    std::filesystem::create_directory(app.config_dir() / "config.toml");
    auto broken = app("add_orbelwright_mcp_preset");
    EXPECT_FALSE(broken.ok);
    auto load_error = config::load_config();
    ASSERT_FALSE(load_error.has_value());
    // The expected text is taken from load_config itself, so the test does not depend on the
    // wording of the system's error.
    EXPECT_EQ(broken.value, Json(load_error.error().message));
}
