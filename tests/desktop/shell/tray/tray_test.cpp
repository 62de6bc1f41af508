#include <gtest/gtest.h>

#include "shell/tray/tray.hpp"

namespace tavrin::shell {
namespace {

TEST(TrayIcon, OnlyAReleasedLeftClickToggles)
{
    using K = TrayIconEvent::Kind;
    using B = TrayIconEvent::Button;
    struct Case {
        TrayIconEvent event;
        bool toggles;
    };
    const Case cases[] = {
        {{K::click, B::left, true}, true},         {{K::click, B::left, false}, false},
        {{K::click, B::right, true}, false},       {{K::click, B::middle, true}, false},
        {{K::double_click, B::left, true}, false}, {{K::enter, B::left, true}, false},
        {{K::move, B::left, true}, false},         {{K::leave, B::left, true}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray_icon_toggles(c.event), c.toggles)
            << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button) << " " << c.event.released;
}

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
