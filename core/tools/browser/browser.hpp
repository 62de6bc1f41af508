#pragma once
// The browser tool: one action per call, on the window that has the keyboard focus
// (keys, mouse and text recognition of the screen) or on the first page of a browser
// over DevTools. The action names and their outputs are the model's; they are matched
// exactly. An unknown action is the failure result "Unknown browser action: {}"; a
// missing argument is an error before anything is sent; an error of an input event, a
// screenshot or a DevTools command ends the call with that error unchanged (what was
// already pressed stays pressed).
//
// Threads: blocking on the calling thread. The keyboard and screen actions sleep their
// fixed pauses through the sleeper and are not cut short; the DevTools actions end at
// once with "cancelled" when ctx.stop is requested, during any of their waits.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "cdp/cdp_session.hpp"
#include "platform/ocr.hpp"
#include "tools/desktop/desktop.hpp"
#include "tools/desktop/screenshot.hpp"
#include "tools/registry/tool_context.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

namespace browser_texts {
inline constexpr const char* unknown_action = "Unknown browser action: {}";
inline constexpr const char* missing = "Missing '{}' for {}";
inline constexpr const char* missing_coordinate = "Missing '{}' coordinate for hover";
inline constexpr const char* ocr_heading = "--- OCR Text ---";
// DevTools
inline constexpr const char* no_root = "No root nodeId";
inline constexpr const char* no_element = "No element matching selector: {}";
inline constexpr const char* no_node_info = "No node info";
inline constexpr const char* no_box_model = "No box model — element may be invisible";
// With the element's label, the point, the viewport's width and height and the selector.
inline constexpr const char* outside_viewport =
    "Element <{}> is outside the viewport at ({:.0f}, {:.0f}) of {:.0f}×{:.0f} even after scrolling; nothing was clicked, "
    "selector=\"{}\"";
inline constexpr const char* page_text_heading = "--- Page DOM Text ---";
inline constexpr const char* empty_page = "(empty)";
inline constexpr const char* truncated = "{}... [truncated at {} chars, total {}]";
} // namespace browser_texts

// The waits of cdp_navigate: a pause after the navigation command, then (when the
// command started a new document) reading the page's events until its load event, for
// at most `load`.
struct NavigationWaits {
    std::chrono::milliseconds pause{2000};
    std::chrono::milliseconds load{10000};
};

// What the actions work through; tests hand in recording input, scripted screenshots,
// a fake DevTools endpoint and short waits.
struct BrowserDeps {
    // Input and the pauses of the keyboard and screen actions (open_input, sleeper).
    DesktopDeps desktop;
    // Captures the screen to "tavrin_{label}_….bmp" in the work directory's cache and
    // recognises it.
    std::function<Result<Screenshot>(std::string_view label, const std::filesystem::path& work_dir)> screenshot;
    CdpSettings cdp;
    NavigationWaits waits;
};

// The X11 input, real sleeps, the real screen and recognizer, the browser on port 9222.
BrowserDeps real_browser();

// One action. `action` is the call's "action" string ("" when it had none).
Result<ToolResult> run_browser_action(std::string_view action, const Json& args, const ToolContext& ctx,
                                      const BrowserDeps& deps);

// Whether `action` is one of the five DevTools actions, and running one of them.
bool is_cdp_action(std::string_view action);
Result<ToolResult> run_cdp_action(std::string_view action, const Json& args, const ToolContext& ctx,
                                  const BrowserDeps& deps);

// Word search on the recognised words: the target and each word are lower-cased in
// full; exact-first takes the first equal word, else the first that contains the
// target; contains-only takes the first that contains it.
const platform::OcrWord* find_word(const std::vector<platform::OcrWord>& words, std::string_view target,
                                   bool exact_first);

// The element label of a DOM.describeNode reply's node: "<tag> \"text\"" or "<tag>".
std::string element_label(const Json& node);

// The click and focus scripts with the selector as a JSON string literal.
std::string click_script(std::string_view selector);
std::string focus_script(std::string_view selector);

} // namespace tavrin::tools
