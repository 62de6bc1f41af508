#pragma once
// Admission of one requested tool call, before the confirmation gate: the duplicate
// guard (a call identical to a recent one is blocked), the result objects of rejected
// calls, and the preparation of the arguments. State lives for one run, on its thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::agent {

inline constexpr std::size_t duplicate_window_entries = 8;
inline constexpr std::chrono::seconds duplicate_window{15};

// Equal JSON values give equal texts whatever their member order and spacing: objects
// compact with keys sorted at every level; other JSON values compact; text that is not
// JSON stays as it is (trimmed); empty after trimming gives "".
std::string canonical_arguments(std::string_view arguments);

// tool name, NUL, canonical arguments.
std::string duplicate_key(std::string_view tool_name, std::string_view arguments);

class DuplicateGuard {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Blocked when the newest passed call has the same key, or two passed calls in the
    // window do. A passing call is recorded; a blocked one raises the streak (the
    // second in a row demands a final answer).
    bool check(const std::string& key, std::string_view tool_name, TimePoint now);

    [[nodiscard]] bool demand_final_answer() const { return m_demand_final_answer; }
    void clear_demand() { m_demand_final_answer = false; }
    [[nodiscard]] std::uint64_t streak() const { return m_streak; }

private:
    struct Recent {
        std::string key;
        TimePoint at;
    };
    std::deque<Recent> m_recent;
    std::uint64_t m_streak = 0;
    bool m_demand_final_answer = false;
};

// {"success": false, "output": the duplicate hint}.
Json duplicate_object(std::string_view tool_name);
// {"error": "Unknown tool: NAME"}.
Json unknown_tool_object(std::string_view tool_name);
// {"error": "Invalid arguments: WHY"}.
Json invalid_arguments_object(std::string_view why);

// The arguments parsed as one JSON value, or why not.
Result<Json> parse_arguments(std::string_view arguments);

// A copy without the model's own "__tavrin_scoped" and "__tavrin_place" members (the
// turn loop's alone); values that are not objects pass unchanged.
Json prepare_arguments(Json arguments);

} // namespace tavrin::agent
