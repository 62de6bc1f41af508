/*
 * Connects the browser tool to recorded input and scripted screenshots, so that a test can run an
 * action and read back what it did. The constructor's callbacks capture the Desk, which must
 * therefore stay where it is while they are in use. After run(), steps() merges the input log and
 * the screenshot labels into one sequence.
 */
#include "browser_support.hpp"

#include <gtest/gtest.h>

namespace tavrin::browser_test {

using namespace std::chrono_literals;

platform::OcrWord word(std::string text, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    return platform::OcrWord{std::move(text), x, y, width, height};
}

Desk::Desk(int cdp_port)
{
    deps.desktop.open_input = [this]() -> Result<std::shared_ptr<platform::InputBackend>> {
        ++inputs_opened;
        if (!display)
            return fail(platform::display_unavailable_text);
        // The deleter does nothing because rec is a member of the Desk.
        return std::shared_ptr<platform::InputBackend>(&rec, [](platform::InputBackend*) {});
    };
    deps.desktop.sleeper = &rec;
    deps.screenshot = [this](std::string_view label, const std::filesystem::path&) -> Result<tools::Screenshot> {
        // Noted before the outcome is known, so failed screenshots appear in steps() too.
        m_shots.emplace_back(rec.log().size(), std::string(label));
        if (shots.empty())
            return fail("no screenshot scripted");
        auto next = std::move(shots.front());
        shots.pop_front();
        if (!next)
            return fail(next.error());
        return tools::Screenshot{m_dir / ("tavrin_" + std::string(label) + ".bmp"), std::move(*next)};
    };
    deps.cdp.port = static_cast<std::uint16_t>(cdp_port);
    deps.cdp.chrome_locations = {m_dir / "no-browser-here"};
    deps.cdp.chrome_names.clear();
    deps.cdp.profile_folder = m_dir / "profile";
    deps.cdp.start_bound = 1s;
    deps.cdp.bounds = {1s, 5s, 5s, 5s};
    deps.waits = {0ms, 3s};
}

std::vector<std::string> Desk::steps() const
{
    std::vector<std::string> out;
    size_t shot = 0;
    const auto& log = rec.log();
    // The extra round at log.size() picks up screenshots taken after the last input.
    for (size_t i = 0; i <= log.size(); ++i) {
        while (shot < m_shots.size() && m_shots[shot].first == i)
            out.push_back("shot " + m_shots[shot++].second);
        if (i < log.size())
            out.push_back(log[i]);
    }
    return out;
}

Result<tools::ToolResult> Desk::run(std::string_view action, const std::string& json, const tools::ToolContext& ctx)
{
    auto args = parse_json(json);
    EXPECT_TRUE(args) << json;
    return tools::run_browser_action(action, args ? *args : Json(), ctx, deps);
}

} // namespace tavrin::browser_test
