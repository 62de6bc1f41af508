/*
 * Computes the time left in a wait and builds the errors for one that ran out or was stopped.
 */
#include "mcp/transport.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavrin::mcp {

std::chrono::milliseconds Wait::remaining() const
{
    // Rounds up, so 0.3 ms left gives 1; a deadline already past also gives 1.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds{1});
}

Error timed_out_error(const Wait& wait)
{
    return Error(fmt::format("no answer from the server within {} ms", wait.bound.count()), error_code::timed_out);
}

Error cancelled_error()
{
    return Error("cancelled", error_code::cancelled);
}

} // namespace tavrin::mcp
