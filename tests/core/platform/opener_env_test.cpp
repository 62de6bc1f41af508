// What a program started detached (the opener, an app launch) finds in its environment.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/opener.hpp"
#include "process/child_environment.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OpenerEnvironment, TheAppsOwnKeysAndSettingsStayBehind)
{
    TempDir dir;
    ScopedEnv key("TAVRIN_LLM_API_KEY", "sk-app-own-key-0123456789");
    ScopedEnv openai("OPENAI_API_KEY", "sk-openai-key-9876543210");
    ScopedEnv other("TAVRIN_OPENER_TEST_VALUE", "kept");
    // The name has to be absent first: set_own_default leaves a value that is already in the
    // environment, and a value from outside would be passed on as the user's own.
    ScopedEnv own("TAVRIN_OPENER_OWN_SETTING", std::nullopt);
    process::set_own_default("TAVRIN_OPENER_OWN_SETTING", "ours");
    const fs::path out = dir / "env";
    // The shell writes to a temporary name and moves it within the same directory, so the final
    // name appears with its full contents. The loop below tests only for existence and could
    // otherwise read half a file.
    auto started = platform::spawn_detached("/bin/sh", {"-c", "env > '" + out.string() + ".tmp' && mv '" +
                                                                  out.string() + ".tmp' '" + out.string() + "'"});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    // It runs detached; its file appears when it is done.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !fs::exists(out) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(out));
    std::string env = tavrin::testing::read_text(out);
    // An inherited value must get through, or an empty environment would satisfy the absences
    // below.
    EXPECT_NE(env.find("TAVRIN_OPENER_TEST_VALUE=kept\n"), std::string::npos) << env;
    EXPECT_NE(env.find("TAVRIN_DETACHED=1\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("TAVRIN_LLM_API_KEY"), std::string::npos) << env;
    EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos) << env;
    // Catches the value of either key under whatever name it might arrive.
    EXPECT_EQ(env.find("sk-"), std::string::npos) << env;
    EXPECT_EQ(env.find("TAVRIN_OPENER_OWN_SETTING"), std::string::npos) << env;
}
