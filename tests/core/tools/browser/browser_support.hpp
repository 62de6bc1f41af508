#pragma once
// Helpers of the browser tool tests: recording input, scripted screenshots whose labels
// go into the same log as the input, and DevTools settings aimed at one port.

#include <deque>
#include <string>
#include <vector>

#include "platform/recording_input.hpp"
#include "testing/temp_dir.hpp"
#include "tools/browser/browser.hpp"

namespace tavrin::browser_test {

// Recognised words: {text, x, y, width, height}.
platform::OcrWord word(std::string text, std::uint32_t x, std::uint32_t y, std::uint32_t width = 10,
                       std::uint32_t height = 10);

class Desk {
public:
    // Deps over the recording input; DevTools at `cdp_port` (no browser to start).
    explicit Desk(int cdp_port = 9);

    tools::BrowserDeps deps;
    platform::RecordingInput rec;
    // Answers of the coming screenshots, in order; with none left a screenshot fails.
    std::deque<Result<platform::OcrResult>> shots;
    int inputs_opened = 0;
    bool display = true;

    // The input's log with "shot LABEL" where each screenshot was taken.
    [[nodiscard]] std::vector<std::string> steps() const;
    // run_browser_action on `json` (parsed).
    Result<tools::ToolResult> run(std::string_view action, const std::string& json, const tools::ToolContext& ctx = {});

private:
    testing::TempDir m_dir;
    std::vector<std::pair<size_t, std::string>> m_shots; // position in rec.log(), label
};

} // namespace tavrin::browser_test
