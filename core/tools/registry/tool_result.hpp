#pragma once
// The outcome of one tool call that ran. A call either gives a ToolResult (success
// true: the tool's answer; success false: a condition the tool explains in its own
// words) or an Error (a missing or wrongly typed argument, a refused path, an
// operating-system failure of the tool's own operation).

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tavrin::tools {

// The only name tools record.
inline constexpr const char* duration_ms_key = "duration_ms";

struct ToolResult {
    bool success = false;
    std::string output;
    std::optional<std::map<std::string, double>> metrics;

    static ToolResult ok(std::string output) { return {true, std::move(output), std::nullopt}; }
    static ToolResult failure(std::string output) { return {false, std::move(output), std::nullopt}; }

    bool operator==(const ToolResult&) const = default;
};

// {"success", "output", "metrics"} in this order; "metrics" left out when absent.
Json to_json(const ToolResult& result);

// The same result with "duration_ms" set to the milliseconds (with fraction) since
// `started`; a map is created when absent, other names stay. A start in the future
// counts as zero.
ToolResult with_duration(ToolResult result, std::chrono::steady_clock::time_point started);
ToolResult with_duration(ToolResult result, std::chrono::steady_clock::time_point started,
                         std::chrono::steady_clock::time_point now);

} // namespace tavrin::tools
