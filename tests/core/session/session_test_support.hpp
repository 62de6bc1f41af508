#pragma once
// Shared pieces of the session store tests (this folder's and session_store's): a
// fixed clock, golden files, messages, logged warnings and a guard that clears
// injected file failures.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "llm/message.hpp"
#include "session/flusher_journal.hpp"
#include "store/store_folder.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::persist::test {

// 2025-03-01T08:15:42Z
inline std::chrono::system_clock::time_point fixed_time()
{
    return std::chrono::system_clock::time_point{std::chrono::seconds{1740816942}};
}

inline ManualClock fixed_clock()
{
    return ManualClock(fixed_time());
}

// Only the tests of this folder have golden files.
#ifdef TAVRIN_SESSION_GOLDEN_DIR
inline std::string golden(const std::string& name)
{
    return tavrin::testing::read_text(std::filesystem::path(TAVRIN_SESSION_GOLDEN_DIR) / name);
}
#endif

// Clears injected failures (of the file layer and of the journal appender) before and
// after the test, whatever happened.
struct FaultGuard {
    FaultGuard()
    {
        store::clear_fs_failures();
        clear_append_failures();
    }
    ~FaultGuard()
    {
        store::clear_fs_failures();
        clear_append_failures();
    }
};

inline llm::ChatMessage msg(llm::Role role, std::string text)
{
    return llm::ChatMessage::text(role, std::move(text));
}

inline llm::ChatMessage tool_result(std::string id, std::string text)
{
    return llm::ChatMessage::text(llm::Role::tool, std::move(text), std::move(id));
}

// An assistant message with only tool calls (id, name), all with the same arguments.
inline llm::ChatMessage assistant_calls(std::vector<std::pair<std::string, std::string>> calls,
                                        std::string arguments = "{}")
{
    llm::ChatMessage m = llm::ChatMessage::text(llm::Role::assistant, "");
    m.tool_calls = std::vector<llm::ToolCall>{};
    for (auto& [id, name] : calls)
        m.tool_calls->push_back(llm::ToolCall{id, "function", {name, arguments}});
    return m;
}

// Messages of one level and target, as logged.
inline std::vector<std::string> logged(const log::Capture& capture, std::string_view target,
                                       log::Level level = log::Level::warn)
{
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
        if (line.target == target && line.level == level)
            out.push_back(line.message);
    return out;
}

// The warnings of the store's target, as logged.
inline std::vector<std::string> store_warnings(const log::Capture& capture)
{
    return logged(capture, "tavrin::agent::persist");
}

using tavrin::testing::present;

inline unsigned mode_of(const std::filesystem::path& p)
{
    return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions()) & 0777u;
}

} // namespace tavrin::persist::test
