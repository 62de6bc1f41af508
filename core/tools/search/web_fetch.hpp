#pragma once
// The web fetch tool (the arm itself is web_fetch in arms.hpp): one GET of an http or
// https URL, redirects followed, the status, content type and body shown as text.
// Blocking; any thread; nothing is kept between calls.

#include <chrono>
#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {

inline constexpr size_t web_body_limit = 500000;

struct WebFetchSettings {
    // The whole request, from connecting to the end of the body.
    std::chrono::milliseconds time_limit{15000};
};

// The arm with its settings given (tests shorten the time limit).
Result<ToolResult> web_fetch_with(const Json& args, const WebFetchSettings& settings, std::stop_token stop = {});

// "200 OK", "404 Not Found"; "<unknown status code>" after the number when the code
// has no standard reason phrase.
std::string http_status_text(int status);

} // namespace tavrin::tools
