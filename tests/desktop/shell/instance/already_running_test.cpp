#include <gtest/gtest.h>

#include "shell/instance/already_running.hpp"

namespace tavrin::shell {
namespace {

TEST(AlreadyRunning, TheNotePointsAtTheTrayOnlyWhenOneShows)
{
    EXPECT_EQ(already_running_text(process_setup::Presence::tray), "Tavrin 已在运行中，请查看系统托盘。");
    EXPECT_EQ(already_running_text(process_setup::Presence::window), "Tavrin 已在运行中。");
    // The running instance did not answer: nothing is known of a tray.
    EXPECT_EQ(already_running_text(fail("no answer from the running instance")), "Tavrin 已在运行中。");
}

} // namespace
} // namespace tavrin::shell
