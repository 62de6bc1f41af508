// The system prompt of a run in a work directory, with the built-in tools, as the chat
// command builds it. --now fixes the clock (RFC 3339) so the output can be compared.
#include <charconv>
#include <chrono>

#include "agent/workspace/workspace.hpp"
#include "base/clock.hpp"
#include "probe.hpp"
#include "tools/registry/tool_definition.hpp"
#include "tools/registry/tool_entry.hpp"

namespace {

using namespace tavrin::probe;

// Prints the system prompt for a work directory, at a fixed time if one is given. The time is read
// at fixed positions with read_number, then past an optional fraction and the offset, and becomes
// a UTC instant. That instant sets a ManualClock which the workspace environment points to while
// the prompt is built with the built-in tools.
bool read_number(std::string_view s, size_t pos, size_t len, int& out)
{
    if (pos + len > s.size())
        return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    // The whole field must be used up: `9:` in a two-character field parses as 9 but stops early
    // and fails.
    return ec == std::errc() && p == s.data() + pos + len;
}

// "2025-03-01T09:05:59Z", "2025-03-01 09:05:59.25+08:00".
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s)
{
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // Twenty characters is the shortest form, 19 up to the seconds plus `Z`, so the length test
    // also covers the fixed indexes after it.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    if (!read_number(s, 0, 4, y) || !read_number(s, 5, 2, mo) || !read_number(s, 8, 2, d) ||
        !read_number(s, 11, 2, h) || !read_number(s, 14, 2, mi) || !read_number(s, 17, 2, se))
        return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as 2025-02-30. Second 60 is let through for leap seconds and rolls
    // over: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    size_t pos = 19;
    // The fraction is checked but not kept, so `59.25` gives second 59; a point without digits is
    // an error.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        if (pos == start)
            return std::nullopt;
    }
    minutes offset{0};
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh = 0, om = 0;
        if (!read_number(s, pos + 1, 2, oh) || s.size() <= pos + 3 || s[pos + 3] != ':' ||
            !read_number(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = hours{oh} + minutes{om};
        // The sign is read while pos still stands on it, before the six characters of `+08:00` are
        // skipped.
        if (s[pos] == '-')
            offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Text after the offset makes the time invalid.
    if (pos != s.size())
        return std::nullopt;
    // Local time minus offset gives UTC: 09:05:59+08:00 becomes 01:05:59Z.
    return sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - offset;
}

Registration prompt({"prompt", "--work-dir D [--now RFC3339]", {}, [](const Args& a) {
                         auto work_dir = a.opt("--work-dir");
                         if (!work_dir || !a.positional.empty())
                             return fail("usage: tavrin-probe prompt --work-dir D [--now RFC3339]");
                         // Declared outside the branch because env keeps a pointer to it until the
                         // prompt is built.
                         std::optional<tavrin::ManualClock> fixed;
                         if (auto now = a.opt("--now")) {
                             auto at = parse_rfc3339(*now);
                             if (!at)
                                 return fail("invalid --now time (expected RFC 3339): " + *now);
                             fixed.emplace(*at);
                         }
                         auto registry = tavrin::tools::builtin_registry(*work_dir);
                         tavrin::agent::WorkspaceEnvironment env;
                         // Without --now the environment keeps the clock it was created with.
                         if (fixed)
                             env.clock = &*fixed;
                         auto text = tavrin::agent::build_workspace_context(*work_dir, registry, env);
                         emit(tavrin::Json{{"prompt", text}});
                         return 0;
                     }});

} // namespace
