// The browser tool's screen actions on a visible chromium on the X test server, through
// the real input and text recognition; what they did is read back over DevTools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "chromium.hpp"
#include "testing/temp_dir.hpp"
#include "tools/browser/browser.hpp"
#include "x_harness.hpp"

namespace tavrin::tools {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Clock = std::chrono::steady_clock;

// Sizes the recogniser reads well (it passes over letters much taller than these).
const char* const labels_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Labels</title>
<style>body { margin: 40px; background: white; font: bold 32px sans-serif; }
button { font: bold 28px sans-serif; padding: 10px 30px; margin-top: 40px; }</style></head>
<body><div>APPLE</div><div>BANANA 确定</div><button onclick="document.title = 'pressed'">PRESS</button></body></html>
)";

std::string outcome(const Result<ToolResult>& r)
{
    if (!r)
        return "error: " + r.error().message;
    return (r->success ? "ok: " : "failure: ") + r->output;
}

class BrowserScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
        auto page = m_work.write("labels.html", labels_page);
        m_browser.emplace(peers::Chromium::Options{
            .headless = false,
            .args = {"--disable-gpu", "--window-position=0,0", "--window-size=1200,800",
                     "--force-device-scale-factor=1", "--app=file://" + page.string()},
        });
        m_deps = real_browser();
        m_deps.cdp.port = static_cast<std::uint16_t>(m_browser->port());
        m_deps.cdp.chrome_locations = {m_work / "no-browser-here"};
        m_deps.cdp.chrome_names.clear();
        m_deps.cdp.profile_folder = m_work / "cdp-profile";
    }
    void TearDown() override
    {
        m_browser.reset();
        // Each screenshot went into the work directory's cache and is gone again.
        EXPECT_TRUE(std::filesystem::is_empty(m_work.path() / ".tavrin" / "cache"));
    }

    Result<ToolResult> run(std::string_view action, const Json& args)
    {
        return run_browser_action(action, args, ToolContext{m_work.path()}, m_deps);
    }

    testing::TempDir m_work;
    std::optional<peers::Chromium> m_browser;
    BrowserDeps m_deps;
};

TEST_F(BrowserScreen, ReadPageListsTheLabelsAndClickTextPressesTheButton)
{
    // The window paints a while after the browser lists its page; a loaded machine
    // slows both down.
    std::string read;
    for (auto deadline = Clock::now() + 120s; Clock::now() < deadline;) {
        read = outcome(run("read_page", Json::object()));
        if (read.find("\"PRESS\" bbox=(") != std::string::npos)
            break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_THAT(read, MatchesRegex("ok: --- OCR Text ---\n(.|\n)*APPLE(.|\n)*"));
    EXPECT_THAT(read,
                MatchesRegex("(.|\n)*\n\"APPLE\" bbox=\\([0-9]+,[0-9]+,[0-9]+,[0-9]+\\) center=\\([0-9]+,[0-9]+\\)"
                             "(.|\n)*"));
    EXPECT_THAT(read, HasSubstr("\"PRESS\" bbox=("));
    EXPECT_THAT(read, HasSubstr("\"确定\" bbox=("));

    EXPECT_THAT(outcome(run("click_text", Json{{"text", "press"}})),
                MatchesRegex(
                    "ok: Clicked \"PRESS\" at center=\\([0-9]+,[0-9]+\\), bbox=\\([0-9]+,[0-9]+,[0-9]+,[0-9]+\\)"));
    std::string title;
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && title != "ok: \"pressed\"";) {
        title = outcome(run("cdp_evaluate", Json{{"js", "document.title"}}));
        if (title != "ok: \"pressed\"")
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(title, "ok: \"pressed\"");
    EXPECT_FALSE(std::filesystem::is_empty(m_work.path())); // the screenshots stay behind
}

} // namespace
} // namespace tavrin::tools
