#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "config_test_support.hpp"
#include "platform/known_folders.hpp"

using namespace tavrin::config;
using tavrin::config::test::CleanEnv;
using tavrin::testing::ScopedEnv;
namespace fs = std::filesystem;

namespace {

struct FakeFolders final : tavrin::platform::KnownFolders {
    std::optional<fs::path> roaming, local, cache_folder;
    std::optional<fs::path> roaming_app_data() const override { return roaming; }
    std::optional<fs::path> local_app_data() const override { return local; }
    std::optional<fs::path> cache() const override { return cache_folder; }
};

std::shared_ptr<FakeFolders> folders(std::optional<fs::path> roaming, std::optional<fs::path> local)
{
    auto f = std::make_shared<FakeFolders>();
    f->roaming = std::move(roaming);
    f->local = std::move(local);
    return f;
}

TEST(ConfigDir, FirstRuleThatApplies)
{
    struct Case {
        const char* name;
        std::optional<std::string> override_dir;
        std::optional<std::string> appdata;
        bool roaming, local;
        fs::path expected;
    };
    const Case cases[] = {
        {"override wins", "/cfg", std::nullopt, true, true, "/cfg"},
        {"override kept untrimmed", "  /cfg  ", std::nullopt, true, true, "  /cfg  "},
        {"blank override ignored", "   ", std::nullopt, true, true, "/home/u/.config/orbelwright/tavrin/config"},
        {"empty override ignored", "", std::nullopt, true, true, "/home/u/.config/orbelwright/tavrin/config"},
        {"override not UTF-8 ignored", "/c\xff", std::nullopt, true, true, "/home/u/.config/orbelwright/tavrin/config"},
        {"local folder missing: fallback", std::nullopt, std::nullopt, true, false, "./.config/tavrin"},
        {"roaming folder missing: fallback", std::nullopt, "/ad", false, true, "/ad/.config/tavrin"},
        {"APPDATA empty", std::nullopt, "", false, false, ".config/tavrin"},
    };
    for (const auto& c : cases) {
        CleanEnv env;
        env.set("TAVRIN_CONFIG_DIR", c.override_dir);
        env.set("APPDATA", c.appdata);
        auto f = folders(c.roaming ? std::optional<fs::path>("/home/u/.config") : std::nullopt,
                         c.local ? std::optional<fs::path>("/home/u/.local/share") : std::nullopt);
        EXPECT_EQ(config_dir(*f), c.expected) << c.name;
        tavrin::platform::ScopedKnownFolders scoped(f);
        EXPECT_EQ(config_path(), c.expected / "config.toml") << c.name;
    }
}

TEST(ConfigDir, LegacyPathIsOneLevelAboveTheFolder)
{
    struct Case {
        fs::path config_file;
        fs::path legacy;
    };
    const Case cases[] = {
        {"/cfg/config.toml", "/config.toml"},
        {"/home/u/.config/orbelwright/tavrin/config/config.toml", "/home/u/.config/orbelwright/tavrin/config.toml"},
        {"/config.toml", "/config.toml"}, // a root folder has no parent: the same path
        {"cfg/config.toml", "config.toml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(legacy_config_path(c.config_file), c.legacy) << c.config_file;

    CleanEnv env;
    env.set("TAVRIN_CONFIG_DIR", "/");
    EXPECT_EQ(legacy_config_path(), config_path());
}

TEST(KnownFolders, XdgVariablesThenHome)
{
    tavrin::platform::XdgKnownFolders xdg;
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/x/conf");
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
        ScopedEnv home("HOME", "/home/t");
        EXPECT_EQ(xdg.roaming_app_data(), fs::path("/x/conf"));
        EXPECT_EQ(xdg.local_app_data(), fs::path("/home/t/.local/share"));
        EXPECT_EQ(xdg.cache(), fs::path("/home/t/.cache"));
    }
}

TEST(KnownFolders, DataAndCacheFoldersFollowTheKnownFolders)
{
    CleanEnv env;
    auto f = folders("/r", "/l");
    f->cache_folder = "/c";
    {
        tavrin::platform::ScopedKnownFolders scoped(f);
        EXPECT_EQ(data_dir(), fs::path("/l/orbelwright/tavrin"));
        EXPECT_EQ(cache_dir(), fs::path("/c/orbelwright/tavrin"));
    }
    env.set("TAVRIN_CONFIG_DIR", "/cfg");
    tavrin::platform::ScopedKnownFolders none(folders(std::nullopt, std::nullopt));
    EXPECT_EQ(data_dir(), fs::path("/cfg/data"));
    EXPECT_EQ(cache_dir(), fs::path("/cfg/cache"));
}

} // namespace
