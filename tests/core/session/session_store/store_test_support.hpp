#pragma once
// Shared pieces of the checkpoint, load, flusher and rollback tests, beside those of
// the store's file tests.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/session_test_support.hpp"
#include "session/agent_session.hpp"
#include "session/manifest.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::persist::test {

// A work directory, the folder of its session "abc" (not made yet) and that session's
// manifest at the fixed time.
class StoredSessionTest : public ::testing::Test {
protected:
    tavrin::testing::TempDir dir;
    std::filesystem::path session = dir.path() / ".tavrin" / "sessions" / "abc";
    ManualClock clock = fixed_clock();
    Manifest manifest = Manifest::create("abc", dir.path(), clock);
};

inline AgentSession session_of(std::vector<llm::ChatMessage> messages, std::uint32_t epoch = 0)
{
    AgentSession s;
    s.messages = std::move(messages);
    s.epoch = epoch;
    return s;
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
        std::string value =
            std::to_string(static_cast<int>(st.type())) + ":" + std::to_string(static_cast<unsigned>(st.permissions()));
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
