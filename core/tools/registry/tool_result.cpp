/*
 * Turns a tool's result into JSON and records how long the call took. The two-argument
 * with_duration only reads the clock; the three-argument one does the arithmetic on the times it
 * is given.
 */
#include "tools/registry/tool_result.hpp"

#include "base/json_object.hpp"

namespace tavrin::tools {

Json to_json(const ToolResult& result)
{
    Json out = Json::object();
    out["success"] = result.success;
    out["output"] = result.output;
    if (result.metrics) {
        // Starting from an object makes a present but empty map come out as {} and not as null.
        Json metrics = Json::object();
        for (const auto& [name, value] : *result.metrics)
            append_member(metrics, name, value); // a std::map's keys
        out["metrics"] = std::move(metrics);
    }
    return out;
}

ToolResult with_duration(ToolResult result, std::chrono::steady_clock::time_point started,
                         std::chrono::steady_clock::time_point now)
{
    if (!result.metrics)
        result.metrics.emplace();
    auto elapsed = now > started ? now - started : std::chrono::steady_clock::duration::zero();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // Whole seconds and the remainder are converted apart, then scaled: 1,500,000,000 ns is 1 +
    // 0.5 seconds, so 1500.0 ms.
    double ms =
        (static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1'000'000'000.0) *
        1000.0;
    (*result.metrics)[duration_ms_key] = ms;
    return result;
}

ToolResult with_duration(ToolResult result, std::chrono::steady_clock::time_point started)
{
    return with_duration(std::move(result), started, std::chrono::steady_clock::now());
}

} // namespace tavrin::tools
