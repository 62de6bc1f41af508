#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "link_tree.hpp"
#include "tool_test_support.hpp"
#include "tools/files/edit_history.hpp"

namespace tavrin::tools {
namespace {

using test::call;
using test::in_both_modes;
using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr int rounds = 1000; // some five thousand writes per mode, about a second each

// Trades the places of two entries, atomically, until stopped.
class Exchanger {
public:
    Exchanger(const fs::path& a, const fs::path& b)
        : m_thread([this, a = a.string(), b = b.string()](std::stop_token stop) {
              while (!stop.stop_requested())
                  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                      m_swaps.fetch_add(1);
          })
    {
    }
    long stop()
    {
        m_thread.request_stop();
        m_thread.join();
        return m_swaps.load();
    }

private:
    std::atomic<long> m_swaps{0};
    std::jthread m_thread;
};

std::string outcome_of(ToolKind kind, const Json& args, const fs::path& dir)
{
    return test::outcome(call(kind, args, dir));
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder inside and a link to a folder outside trade places all the time while every
// file tool works below the folder's name: nothing outside may be created, changed,
// removed or shown, and no temporary file may be left anywhere.
TEST(LinkRace, AFolderSwappedForALinkNeverLeadsOutside)
{
    in_both_modes([](const char* mode) {
        clear_edit_history();
        TempDir outside;
        TempDir dir;
        outside.write("victim.txt", "original");
        outside.write("keep/k.txt", "outside");
        outside.write("only_outside.txt", "o");
        dir.write("sub/victim.txt", "inside");
        dir.write("sub/keep/k.txt", "inside");
        fs::create_directory_symlink(outside.path(), dir / "swap");
        const auto before = names_in(outside.path());

        Exchanger exchanger(dir / "sub", dir / "swap");
        int leaks = 0;
        for (int i = 0; i < rounds; ++i) {
            auto file = fmt::format("sub/w{}.txt", i % 4);
            (void)call(ToolKind::write_file, Json{{"path", file}, {"content", "A"}}, dir.path());
            Json edit{{"path", file}, {"edits", Json::array({Json{{"old_text", "A"}, {"new_text", "B"}}})}};
            (void)call(ToolKind::edit_file, edit, dir.path());
            (void)call(ToolKind::write_file, Json{{"path", "sub/victim.txt"}, {"content", "inside"}}, dir.path());
            (void)call(ToolKind::create_directory, Json{{"path", fmt::format("sub/d{}", i)}}, dir.path());
            (void)call(ToolKind::copy_path, Json{{"source_path", file}, {"destination_path", "sub/c.txt"}}, dir.path());
            (void)call(ToolKind::delete_path, Json{{"path", "sub/c.txt"}}, dir.path());
            (void)call(ToolKind::delete_path, Json{{"path", "sub/keep"}}, dir.path());
            (void)call(ToolKind::write_file, Json{{"path", "sub/keep/k.txt"}, {"content", "inside"}}, dir.path());
            auto read = outcome_of(ToolKind::read_file, Json{{"path", "sub/victim.txt"}}, dir.path());
            auto listed = outcome_of(ToolKind::list_directory, Json{{"path", "sub"}}, dir.path());
            if (read.find("original") != std::string::npos || listed.find("only_outside") != std::string::npos)
                ++leaks;
        }
        long swaps = exchanger.stop();

        EXPECT_GT(swaps, 100) << mode; // the race did run
        EXPECT_EQ(leaks, 0) << mode;
        EXPECT_EQ(names_in(outside.path()), before) << mode;
        EXPECT_EQ(read_text(outside / "victim.txt"), "original") << mode;
        EXPECT_EQ(read_text(outside / "keep/k.txt"), "outside") << mode;
        // No temporary file inside either (they are hidden, named ".tavrin-…").
        fs::path real_sub = fs::is_symlink(dir / "sub") ? dir / "swap" : dir / "sub";
        for (const auto& name : names_in(real_sub))
            EXPECT_FALSE(name.find(".tavrin-") != std::string::npos) << name << " by " << mode;
        clear_edit_history();
    });
}

// The same race under the code search, by each of its three searchers: rg and grep are
// started in the folder opened beneath the work directory and their lines are checked
// against the files really inside, the walk reads from it, so no line of a file outside
// ever comes back, whether the swapped folder is the one searched or one below it.
TEST(LinkRace, SearchCodeNeverShowsAFileOutside)
{
    TempDir bins[3];
    fs::create_symlink("/usr/bin/rg", bins[0] / "rg");
    fs::create_symlink("/usr/bin/grep", bins[0] / "grep");
    fs::create_symlink("/usr/bin/grep", bins[1] / "grep");
    const std::pair<const char*, fs::path> searchers[] = {{"rg", bins[0].path()},
                                                          {"grep", bins[1].path()},
                                                          {"walk", bins[2].path()}};
    in_both_modes([&](const char* mode) {
        TempDir outside;
        TempDir dir;
        outside.write("victim.txt", "original outside\n");
        outside.write("deep/victim.txt", "original outside\n");
        dir.write("sub/victim.txt", "original inside\n");
        dir.write("sub/deep/victim.txt", "original inside\n");
        fs::create_directory_symlink(outside.path(), dir / "swap");

        for (const auto& [searcher, bin] : searchers) {
            testing::ScopedEnv path("PATH", bin.string());
            Exchanger exchanger(dir / "sub", dir / "swap");
            int leaks = 0, inside = 0;
            for (int i = 0; i < 150; ++i) {
                for (const char* where : {"sub", "sub/victim.txt", "sub/deep", "."}) {
                    auto out =
                        outcome_of(ToolKind::search_code, Json{{"pattern", "original"}, {"path", where}}, dir.path());
                    if (out.find("outside") != std::string::npos) {
                        ++leaks;
                        ADD_FAILURE() << searcher << " in " << where << " by " << mode << ": " << out;
                    }
                    if (out.find("original inside") != std::string::npos)
                        ++inside;
                }
            }
            long swaps = exchanger.stop();
            EXPECT_GT(swaps, 100) << searcher << " by " << mode;
            EXPECT_EQ(leaks, 0) << searcher << " by " << mode;
            EXPECT_GT(inside, 0) << searcher << " by " << mode; // the searches did find lines
        }
    });
}

} // namespace
} // namespace tavrin::tools
