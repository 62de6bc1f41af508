#pragma once
// Shared pieces of the session store tests: a fixed clock, golden files, messages,
// and a guard that clears injected file failures.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/persist/store_folder.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "llm/session.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::persist::test {

// 2025-03-01T08:15:42Z
inline std::chrono::system_clock::time_point fixed_time()
{
    return std::chrono::system_clock::time_point{std::chrono::seconds{1740816942}};
}

inline std::string golden(const std::string& name)
{
    return tavrin::testing::read_text(std::filesystem::path(TAVRIN_SESSION_GOLDEN_DIR) / name);
}

// Clears injected failures when the test ends, whatever happened.
struct FaultGuard {
    FaultGuard() { clear_fs_failures(); }
    ~FaultGuard() { clear_fs_failures(); }
};

inline llm::ChatMessage text_message(llm::Role role, std::string text)
{
    return llm::ChatMessage::text(role, std::move(text));
}

inline llm::ChatMessage tool_result(std::string id, std::string text)
{
    return llm::ChatMessage::text(llm::Role::tool, std::move(text), std::move(id));
}

inline llm::ChatMessage assistant_call(std::string id, std::string name, std::string arguments)
{
    llm::ChatMessage m = llm::ChatMessage::text(llm::Role::assistant, "");
    m.tool_calls = std::vector<llm::ToolCall>{llm::ToolCall{std::move(id), "function", {std::move(name), std::move(arguments)}}};
    return m;
}

// The warnings of the store's target, as logged.
inline std::vector<std::string> store_warnings(const log::Capture& capture)
{
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
        if (line.target == "tavrin::agent::persist" && line.level == log::Level::warn)
            out.push_back(line.message);
    return out;
}

inline bool present(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

inline unsigned mode_of(const std::filesystem::path& p)
{
    return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions()) & 0777u;
}

} // namespace tavrin::persist::test
