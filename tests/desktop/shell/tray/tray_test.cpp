#include <gtest/gtest.h>

#include "shell/tray/tray.hpp"

namespace tavrin::shell {
namespace {

TEST(TrayMenu, EntriesInTheirOrder)
{
    ASSERT_EQ(tray_menu_entries.size(), 4u);
    EXPECT_EQ(tray_menu_entries[0].id, "show");
    EXPECT_EQ(tray_menu_entries[0].label, "显示 Tavrin");
    EXPECT_EQ(tray_menu_entries[1].id, "hide");
    EXPECT_EQ(tray_menu_entries[1].label, "隐藏到托盘");
    EXPECT_EQ(tray_menu_entries[2].id, "");
    EXPECT_EQ(tray_menu_entries[3].id, "quit");
    EXPECT_EQ(tray_menu_entries[3].label, "退出");
}

} // namespace
} // namespace tavrin::shell
