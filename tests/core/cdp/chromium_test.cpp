// The client against Debian's chromium, headless: once attached to a running browser,
// once starting the browser itself on a pipe.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <limits>
#include <thread>

#include "cdp_support.hpp"
#include "testing/loopback.hpp"

using namespace tavrin;
using namespace tavrin::tools;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

CdpSettings real_settings(int port, const TempDir& dir)
{
    CdpSettings s;
    s.port = static_cast<std::uint16_t>(port);
    s.chrome_locations = {dir / "not-started"};
    s.chrome_names.clear();
    s.profile_folder = dir / "profile";
    return s;
}

} // namespace

TEST(CdpChromium, CommandsOnAPageOfARunningBrowser)
{
    cdp_test::Chromium chromium;
    TempDir dir;
    auto session = cdp_connect(real_settings(chromium.port(), dir));
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->next_id, 4u);

    auto reply = cdp_send(*session, "Runtime.evaluate", Json{{"expression", "6*7"}, {"returnByValue", true}});
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ((*reply)["id"], 4);
    EXPECT_EQ((*reply)["result"]["result"]["value"], 42);

    struct Row {
        const char* expression;
        std::string text;
    };
    for (const Row& r : {Row{"6*7", "42"}, Row{"'abc'", "\"abc\""}, Row{"undefined", "undefined"},
                         Row{"({b: [1, 'x'], a: null})", "{\n  \"a\": null,\n  \"b\": [\n    1,\n    \"x\"\n  ]\n}"}}) {
        auto text = cdp_runtime_evaluate(*session, r.expression);
        ASSERT_TRUE(text.has_value()) << r.expression << ": " << text.error().message;
        EXPECT_EQ(*text, r.text) << r.expression;
    }
    auto thrown = cdp_runtime_evaluate(*session, "throw new Error('boom')");
    ASSERT_TRUE(thrown.has_value()) << thrown.error().message;
    EXPECT_TRUE(thrown->starts_with("JS error: ")) << *thrown;
    EXPECT_GT(thrown->size(), std::string("JS error: ").size());

    // An unknown method is the browser's error, and the session goes on.
    auto unknown = cdp_send(*session, "Nope.nothing", Json::object());
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "CDP Nope.nothing: 'Nope.nothing' wasn't found");

    cdp_mouse_event(*session, "mouseMoved", std::numeric_limits<double>::quiet_NaN(), 10);
    cdp_mouse_event(*session, "mouseMoved", 5, 10);
    auto after = cdp_send(*session, "Runtime.evaluate", Json{{"expression", "1"}});
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_EQ((*after)["id"], session->next_id - 1);
}

TEST(CdpChromium, StartsTheBrowserOnAPipeWhenThePortIsClosed)
{
    TempDir dir;
    int port = tavrin::testing::unused_loopback_port();
    ASSERT_NE(port, 0);
    // Headless and without the sandbox (tests run as root), otherwise started as the
    // product starts it; the wrapper notes its pid so the test can end it.
    auto wrapper = dir.write("chromium-wrapper", "#!/bin/sh\necho $$ > '" + (dir / "pid").string() +
                                                     "'\nexec /usr/bin/chromium --headless --no-sandbox \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    auto settings = real_settings(port, dir);
    settings.chrome_locations = {wrapper};
    // Far above what a loaded machine needs to start the browser.
    settings.start_bound = 120s;
    settings.bounds.reply = 60s;

    auto session = cdp_connect(settings);
    int pid = fs::exists(dir / "pid") ? std::atoi(tavrin::testing::read_text(dir / "pid").c_str()) : 0;
    struct EndBrowser {
        int pid;
        ~EndBrowser() { cdp_test::end_group(pid); }
    } end{pid};
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->next_id, 4u);
    EXPECT_FALSE(session->link.session_id().empty());
    EXPECT_TRUE(fs::exists(dir / "profile" / "Default") || fs::exists(dir / "profile" / "Local State"));
    // It opened no DevTools port (it would note the port here).
    EXPECT_FALSE(fs::exists(dir / "profile" / "DevToolsActivePort"));

    // A second call finds it running and starts nothing; both sessions work side by side.
    fs::remove(dir / "pid");
    auto second = cdp_connect(settings);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_FALSE(fs::exists(dir / "pid"));
    EXPECT_NE(second->link.session_id(), session->link.session_id());
    for (int round = 0; round < 3; ++round) {
        auto a = cdp_runtime_evaluate(*session, "navigator.userAgent.includes('HeadlessChrome')");
        auto b = cdp_runtime_evaluate(*second, fmt::format("{}*7", round));
        ASSERT_TRUE(a.has_value()) << a.error().message;
        ASSERT_TRUE(b.has_value()) << b.error().message;
        EXPECT_EQ(*a, "true");
        EXPECT_EQ(*b, std::to_string(round * 7));
    }
    auto unknown = cdp_send(*second, "Nope.nothing", Json::object());
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "CDP Nope.nothing: 'Nope.nothing' wasn't found");

    // When the browser is gone, its sessions fail at once and the next call starts anew.
    cdp_test::end_group(pid);
    auto after = cdp_send(*session, "Runtime.evaluate", Json{{"expression", "1"}});
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message, "CDP WebSocket closed");
}
