// The application context: identity, the main window's definition, the policy, the
// capability, the updater's plugin settings and the window icon.
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "page/assets/assets.hpp"
#include "page/context/generated_context.hpp"
#include "page/context/texts.hpp"
#include "process/capture.hpp"
#include "testing/temp_dir.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace tavrin::shell {
namespace {

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// context is returned. The calling test then fails on its own checks instead of reading a value
// that is not there.
ApplicationContext context()
{
    auto ctx = generated_context();
    EXPECT_TRUE(ctx) << ctx.error().message;
    return ctx ? std::move(*ctx) : ApplicationContext{};
}

TEST(Context, IdentityIsTheVersionTheUpdaterCompares)
{
    auto ctx = context();
    EXPECT_EQ(ctx.identity.identifier, "com.orbelwright.tavrin");
    EXPECT_EQ(ctx.identity.product_name, "Tavrin");
    EXPECT_EQ(ctx.identity.version, "0.2.3");
    // The updater's settings carry their own version; if the two drifted apart, updates would be
    // judged against a version other than the one the program reports.
    EXPECT_EQ(ctx.identity.version, update::build_updater_settings().current_version);
    // The parsed parts must agree with the text: "0.2.3" gives 0, 2 and 3.
    EXPECT_EQ(ctx.identity.semver.major, 0u);
    EXPECT_EQ(ctx.identity.semver.minor, 2u);
    EXPECT_EQ(ctx.identity.semver.patch, 3u);
    EXPECT_FALSE(ctx.identity.description.empty());
    EXPECT_EQ(ctx.identity.description.find('\n'), std::string::npos);
    EXPECT_TRUE(ctx.identity.authors.empty());
    // Compares addresses: the context refers to the one embedded asset set, not to a copy.
    EXPECT_EQ(ctx.assets, &embedded_assets());
}

// Fixes the window's whole starting definition. Several checks join flags with && or ||, so a
// failure there says that one of the group changed without saying which.
TEST(Context, MainWindowIsCreatedHiddenCentredWithItsMinimum)
{
    auto ctx = context();
    ASSERT_EQ(ctx.windows.size(), 1u);
    const WindowConfig* w = ctx.window("main");
    ASSERT_NE(w, nullptr);
    // An unknown label gives a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(ctx.window("other"), nullptr);
    EXPECT_EQ(w->title, "Tavrin — Orbelwright Agent");
    EXPECT_EQ(w->url, "index.html");
    EXPECT_TRUE(w->create);
    EXPECT_FALSE(w->visible);
    EXPECT_TRUE(w->center);
    EXPECT_EQ(w->width, 1120);
    EXPECT_EQ(w->height, 740);
    EXPECT_EQ(w->min_width, 960);
    EXPECT_EQ(w->min_height, 640);
    // These limits and positions are expected to be absent; the position is left to centring.
    EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y);
    EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
    EXPECT_TRUE(w->decorations && w->shadow && w->focus && w->focusable);
    EXPECT_TRUE(w->transparent);
    EXPECT_FALSE(w->fullscreen || w->maximized || w->always_on_top || w->always_on_bottom || w->skip_taskbar);
    EXPECT_FALSE(w->drag_drop_enabled);
    ASSERT_TRUE(w->background_color);
    // The three channels add up to 0 and alpha is 255, which is opaque black, even though the
    // window itself is marked transparent.
    EXPECT_EQ(w->background_color->r + w->background_color->g + w->background_color->b, 0);
    EXPECT_EQ(w->background_color->a, 255);
    EXPECT_EQ(w->title_bar_style, TitleBarStyle::visible);
    EXPECT_FALSE(w->devtools || w->theme || w->user_agent || w->data_directory);
}

TEST(Context, PolicyIsTheConfiguredText)
{
    auto ctx = context();
    EXPECT_EQ(ctx.csp, texts::content_security_policy);
    // The length is fixed as well as the text, so an edit to the shared constant still shows up
    // here. The probe's context test expects the same 260, and both have to change together.
    EXPECT_EQ(ctx.csp.size(), 260u);
}

// Checks the list in three ways: its total, its distribution over the plugins, and the answers
// permits gives for single names.
TEST(Capability, NinetyNineCommandsForTheMainWindowOnly)
{
    auto ctx = context();
    ASSERT_EQ(ctx.capabilities.size(), 1u);
    const Capability& cap = ctx.capabilities[0];
    EXPECT_EQ(cap.name, "default");
    EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
    // A set drops duplicates, so a command listed twice would leave fewer names than list entries.
    std::set<std::string> names;
    std::map<std::string, int> per_plugin;
    for (const auto& c : cap.commands) {
        names.insert(c.name());
        ++per_plugin[std::string(c.plugin)];
    }
    EXPECT_EQ(cap.commands.size(), 99u);
    EXPECT_EQ(names.size(), 99u) << "a command is listed twice";
    // These counts add up to 99. Adding a command means changing its plugin's count, both totals
    // here and the total in the probe's context test.
    std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5},   {"menu", 22},
                                           {"path", 8},    {"resources", 1}, {"tray", 12},   {"webview", 4},
                                           {"window", 29}, {"shell", 1},     {"updater", 4}, {"process", 1}};
    EXPECT_EQ(per_plugin, expected);

    // Window and command must both match exactly. A trailing space, a capital letter, a missing
    // "plugin:" prefix, an empty plugin or a missing command name is refused, and a listed command
    // is refused for a window other than main. A name outside the list, such as get_config, is
    // refused too.
    struct Case {
        std::string window, name;
        bool permitted;
    } cases[] = {
        {"main", "plugin:window|is_maximized", true},
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|internal_toggle_maximize", true},
        {"main", "plugin:shell|open", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:process|exit", false},
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:window|set_position", false},
        {"main", "plugin:window|set_decorations", false},
        {"main", "plugin:window|set_always_on_top", false},
        {"main", "plugin:webview|set_webview_size", false},
        {"main", "plugin:shell|execute", false},
        {"other", "plugin:window|is_maximized", false},
        {"main", "plugin:window|is_maximized ", false},
        {"main", "plugin:Window|is_maximized", false},
        {"main", "window|is_maximized", false},
        {"main", "plugin:window", false},
        {"main", "plugin:|is_maximized", false},
        {"main", "get_config", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctx.permits(c.window, c.name), c.permitted) << c.window << " " << c.name;
}

TEST(PluginSettings, OnlyTheUpdaterWithOneEndpointAndTheBuildsKey)
{
    auto ctx = context();
    // The settings are read back from their JSON text, so the test sees the form that is printed
    // rather than the object behind it.
    auto json = parse_json(ctx.plugins.to_json_text());
    ASSERT_TRUE(json) << json.error().message;
    ASSERT_EQ(json->size(), 1u);
    const Json& updater = json->at("updater");
    // The size check keeps extra keys out; at() below then finds endpoints and pubkey by name.
    ASSERT_EQ(updater.size(), 2u);
    const Json& endpoints = updater.at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u);
    const std::string endpoint = endpoints[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/downloads/tavrin-update.json")) << endpoint;
    EXPECT_EQ(endpoint, update::build_updater_settings().endpoint);

    const std::string build_key = update::build_updater_settings().pubkey;
    ASSERT_FALSE(build_key.empty()) << "the build carries no update key: configure without TAVRIN_UPDATE_PUBKEY "
                                       "set to empty (cmake -U TAVRIN_UPDATE_PUBKEY) to get the committed one";
    const std::string pubkey = updater.at("pubkey").get<std::string>();
    // A public key file has a comment line of 39 characters plus up to 16 hex digits, a key line
    // of 56 and two line ends: 113 bytes. Base64 turns each started group of 3 into 4 characters,
    // so 38 x 4 = 152. An id one digit shorter gives 112 bytes and still 152.
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = update::decode_base64(pubkey);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key ")) << *file;
    // The decoded file must end with the very key the updater was built with, on a line of its
    // own.
    EXPECT_TRUE(file->ends_with("\n" + build_key + "\n")) << *file;
}

// Rebuilds the whole public key file from its key line alone and compares it byte for byte with
// what the real tool wrote. Needs minisign on PATH.
TEST(PluginSettings, KeyFileIsTheOneMinisignWrites)
{
    // Each round makes a new random key in a fresh folder, so the id in the comment line differs
    // from round to round.
    for (int round = 0; round < 3; ++round) {
        testing::TempDir dir;
        // -G makes a key pair, and -W leaves the secret key without a password, so the tool does
        // not stop to ask for one.
        auto made = process::run(
            process::Command{"minisign", {"-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.sec").string()}});
        ASSERT_TRUE(made) << made.error().message;
        ASSERT_TRUE(made->status.success()) << made->err;
        const std::string file = testing::read_text(dir / "k.pub");
        // Takes the text between the first and last line ends. For "A\nB\n" these are at 1 and 3,
        // so it copies 3 - 1 - 1 = 1 character from position 2: "B".
        const std::string line = file.substr(file.find('\n') + 1, file.rfind('\n') - file.find('\n') - 1);
        auto wrapped = pubkey_file_base64(line);
        ASSERT_TRUE(wrapped) << wrapped.error().message;
        EXPECT_EQ(update::decode_base64(*wrapped).value_or(""), file);
    }
    // minisign writes the key id as a number, without its leading zeros (a key made
    // by minisign 0.11).
    auto leading_zero = pubkey_file_base64("RWQWe1UGGa3hCscWJe5fuGQ5JAyDv5xzCDN1sIyo5/Zmx9Py830Pa77N");
    ASSERT_TRUE(leading_zero);
    // The id in this comment line has 15 hex digits, not 16. Padding it with a zero would give a
    // file that differs from the one minisign writes.
    EXPECT_EQ(update::decode_base64(*leading_zero).value_or(""),
              "untrusted comment: minisign public key AE1AD1906557B16\n"
              "RWQWe1UGGa3hCscWJe5fuGQ5JAyDv5xzCDN1sIyo5/Zmx9Py830Pa77N\n");

    // A cut-off key and an empty one are errors; no file is made around them.
    EXPECT_FALSE(pubkey_file_base64("RWQ"));
    EXPECT_FALSE(pubkey_file_base64(""));
}

TEST(Context, DefaultWindowIconIsSixteenSquareRgba)
{
    auto ctx = context();
    const auto& icon = ctx.default_window_icon;
    // 16 x 16 pixels of 4 bytes each make 1024.
    ASSERT_EQ(icon.size(), 1024u);
    // Alpha is the fourth byte of a pixel, and rows follow one another without padding: (8, 8) is
    // at (8 x 16 + 8) x 4 + 3 = 547, and (15, 15) at 1023, the last byte.
    auto alpha = [&](int x, int y) { return icon[(y * icon_side + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "rounded corners";
    EXPECT_EQ(alpha(15, 15), 0);
    EXPECT_EQ(alpha(8, 8), 255);
    std::set<std::array<std::uint8_t, 3>> colours;
    // Only fully opaque pixels are counted, so partly transparent edge pixels do not add blended
    // colours to the three.
    for (int i = 0; i < icon_side * icon_side; ++i)
        if (icon[i * 4 + 3] == 255)
            colours.insert({icon[i * 4], icon[i * 4 + 1], icon[i * 4 + 2]});
    EXPECT_EQ(colours.size(), 3u) << "navy, white and blue";
}

} // namespace
} // namespace tavrin::shell
