#pragma once
// The result object of one tool call and what the turn loop derives from it: the
// hint lines for empty or failed results, the tool message's content (compact JSON,
// keys in byte order), and the summary, metrics and success of the tool_done event.
// Pure; any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::agent {

inline constexpr std::size_t summary_output_bytes = 20000;
inline constexpr std::size_t summary_error_bytes = 2000;

// The object of a failed call, beside tools::to_json of a finished one:
// {"error": the message}.
Json tool_error_object(const Error& error);

// Adds the hint lines the model needs to react to an empty or failed result.
// `name` is the call's function name as the model wrote it.
void shape_result(Json& result, std::string_view name);

// The tool message's content: compact, keys in ascending byte order.
std::string result_content(const Json& result);

// The tool_done summary of a content: the output (its last 20,000 bytes behind a
// marker when longer), else "Error: " and the error (its first 2,000 bytes), else "Done".
std::string done_summary(std::string_view content);

// The metrics map when every entry is a number; nothing otherwise.
std::optional<std::map<std::string, double>> done_metrics(const Json& result);

// Whether the content reports success (or a denial).
bool done_success(std::string_view content);

} // namespace tavrin::agent
