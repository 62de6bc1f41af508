#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "shell/tray/tray.hpp"
#include "testing/temp_dir.hpp"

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
// The icon's folder may be under the shared temporary folder: it is used only when it
// is ours alone, and the file is the user's alone too.
TEST(TrayIconFile, WrittenPrivatelyIntoAFolderOfOurOwnOnly)
{
    namespace fs = std::filesystem;
    tavrin::testing::TempDir dir;
    const mode_t old_mask = ::umask(0);
    auto written = write_tray_icon(dir / "icons", "png bytes");
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(tavrin::testing::read_text(dir / "icons/tavrin-tray.png"), "png bytes");
    EXPECT_EQ(tavrin::testing::mode_of(dir / "icons/tavrin-tray.png") & 0777, 0600u);
    EXPECT_EQ(tavrin::testing::mode_of(dir / "icons") & 0777, 0700u);
    // Written again over the last start's file.
    EXPECT_TRUE(write_tray_icon(dir / "icons", "png bytes"));

    // A folder someone else could have made or can write to, or a link, is not used.
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms(0777));
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
    for (const char* name : {"open", "linked"}) {
        EXPECT_FALSE(write_tray_icon(dir / name, "png bytes")) << name;
        EXPECT_FALSE(tavrin::testing::present(dir / name / "tavrin-tray.png")) << name;
    }
    EXPECT_FALSE(tavrin::testing::present(dir / "elsewhere/tavrin-tray.png"));
}

} // namespace tavrin::shell
