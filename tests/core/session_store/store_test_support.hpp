/*
 * Builds the messages, sessions and clock that persist tests start from, and turns what a store
 * left behind into plain strings and maps that compare directly. Inputs come from small message
 * builders and a fixture with a fixed time; results come back as captured log messages, split
 * lines or a snapshot of a folder tree. The helpers keep no state of their own, but the injected
 * failures that the guard clears are global and would outlast a test.
 */
#pragma once
// Shared pieces of the checkpoint, load, flusher and rollback tests.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/persist/agent_session.hpp"
#include "agent/persist/flusher_journal.hpp"
#include "agent/persist/manifest.hpp"
#include "agent/persist/store_folder.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "llm/session.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::persist::test {

// 2025-03-01T08:15:42Z
inline ManualClock fixed_clock()
{
    return ManualClock(std::chrono::system_clock::time_point{std::chrono::seconds{1740816942}});
}

// A work directory, the folder of its session "abc" (not made yet) and that session's
// manifest at the fixed time.
class StoredSessionTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and the path and manifest below are built from
    // this directory and the clock, so both must stay declared before them.
    tavrin::testing::TempDir dir;
    std::filesystem::path session = dir.path() / ".tavrin" / "sessions" / "abc";
    ManualClock clock = fixed_clock();
    Manifest manifest = Manifest::create("abc", dir.path(), clock);
};

// Clears injected failures before and after the test.
struct FaultGuard {
    FaultGuard()
    {
        clear_fs_failures();
        clear_append_failures();
    }
    // Runs also when a failed ASSERT returns from the test early, so a failure set for one test
    // can't hit the next.
    ~FaultGuard()
    {
        clear_fs_failures();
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

inline llm::ChatMessage assistant_calls(std::vector<std::pair<std::string, std::string>> calls,
                                        std::string arguments = "{}")
{
    llm::ChatMessage m = llm::ChatMessage::text(llm::Role::assistant, "");
    // An empty `calls` still gives a present, empty list, which differs from a message without
    // tool_calls.
    m.tool_calls = std::vector<llm::ToolCall>{};
    for (auto& [id, name] : calls)
        m.tool_calls->push_back(llm::ToolCall{id, "function", {name, arguments}});
    return m;
}

inline AgentSession session_of(std::vector<llm::ChatMessage> messages, std::uint32_t epoch = 0)
{
    AgentSession s;
    s.messages = std::move(messages);
    s.epoch = epoch;
    return s;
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

inline std::vector<std::string> store_warnings(const log::Capture& capture)
{
    return logged(capture, "tavrin::agent::persist");
}

inline bool present(const std::filesystem::path& p)
{
    // Looking at the link itself makes a dangling link count as present; an error is taken as
    // absent instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// Every entry under `root` (links not followed) with its kind, size, mode, time and
// content: equal snapshots mean nothing was written, renamed or deleted.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto st = it->symlink_status();
        std::string rel = fs::relative(it->path(), root).string();
        std::string value = std::to_string(static_cast<int>(st.type())) + ":" +
                            std::to_string(static_cast<unsigned>(st.permissions()));
        // Only regular files add time and content, so a link's target is not read here. The time
        // makes a rewrite with the same bytes show as a change.
        if (st.type() == fs::file_type::regular) {
            value += ":" + std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
            value += ":" + tavrin::testing::read_text(it->path());
        }
        out[rel] = value;
    }
    return out;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives "a" alone: a final LF ends a line and
    // starts no empty one.
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return out;
}

} // namespace tavrin::persist::test
