// A call the client gives up (a stop request or its time-out) is cancelled towards the
// server, whose tool then stops, over both transports; the session is still ended.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/texts.hpp"
#include "mcp_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mcp;
using namespace tavrin::mcp_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Cancel : public McpTest {};

// Waits for a file the server writes, then returns its text ("" when it never came).
std::string await_file(const fs::path& path)
{
    auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Cancel, AGivenUpCallIsCancelledTowardsTheServer)
{
    auto* peer = peers.emplace_back(HttpPeer::fixture("catalogue.mjs")).get();
    ASSERT_TRUE(peer);
    for (bool http : {false, true}) {
        for (bool by_stop : {false, true}) {
            std::string what = std::string(http ? "http" : "stdio") + (by_stop ? ", stopped" : ", timed out");
            tavrin::testing::TempDir dir;
            auto mark = dir / "pending";
            auto profile = http ? http_profile("cat", peer->url()) : stdio_profile("cat", fixture("catalogue.mjs"));
            // The time-out comes after the call was sent; the server gets the request first.
            auto options = short_bounds(120s, by_stop ? 120s : 500ms);
            options.limits.close = 20s; // the child ends by itself at the end of its input
            std::stop_source stop;
            options.stop = stop.get_token();
            std::jthread canceller([&](std::stop_token gone) {
                if (!by_stop)
                    return;
                auto give_up = std::chrono::steady_clock::now() + 120s;
                while (!fs::exists(mark) && !gone.stop_requested() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(10ms);
                stop.request_stop();
            });
            auto outcome = call_mcp_tool(profile, "hang", Json{{"mark", mark.string()}}, options);
            canceller.request_stop();
            canceller.join();
            EXPECT_EQ(outcome,
                      (McpCallOutcome{false, by_stop ? "tools/call 失败: cancelled"
                                                     : "tools/call 失败: no answer from the server within 500 ms"}))
                << what;
            std::string reason = by_stop ? texts::cancel_reason_stopped : "the client stopped waiting after 500 ms";
            EXPECT_EQ(await_file(fs::path(mark.string() + ".cancelled")), reason) << what;

            if (http) {
                // initialize, initialized, the call, its cancellation, the end of the session.
                Json log = peer->log();
                ASSERT_TRUE(log.is_array()) << what;
                ASSERT_GE(log.size(), 5u) << what;
                const auto& tail = std::vector<Json>(log.end() - 3, log.end());
                EXPECT_EQ(tail[0]["rpc"], "tools/call") << what;
                EXPECT_EQ(tail[1]["rpc"], "notifications/cancelled") << what;
                EXPECT_EQ(tail[1]["cancelled"], (Json{{"requestId", 2}, {"reason", reason}})) << what;
                EXPECT_EQ(tail[1]["session"], tail[0]["session"]) << what;
                EXPECT_EQ(tail[2]["http"], "DELETE") << what;
                EXPECT_EQ(tail[2]["session"], tail[0]["session"]) << what;
            }
        }
    }
}

} // namespace
