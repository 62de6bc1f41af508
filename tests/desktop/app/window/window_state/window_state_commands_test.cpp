// The three geometry commands as the interface calls them: decoded arguments, null or
// the error's text, and the file in the configuration folder.
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "fake_window.hpp"
#include "geometry_ops.hpp"

namespace tavrin::app {
namespace {

TEST(WindowStateCommands, AnswersAndTheFileBesideTheSettings)
{
    test::TestApp app;
    auto window = std::make_shared<test::FakeWindow>();
    bool has_window = true;
    CompactSlot slot;
    // The lambda reads has_window and window by reference, so changing them later affects the next
    // command. The path function itself is passed, not a path worked out beforehand.
    auto geometry = std::make_shared<MainWindowGeometry>(
        [&]() -> std::shared_ptr<NativeWindow> { return has_window ? window : nullptr; },
        MainWindowGeometry::default_state_path, slot);
    // From here a command runs through GeometryOps and MainWindowGeometry down to the fake window.
    app.context->window = std::make_shared<test::GeometryOps>(geometry);
    const auto state_file = app.config_dir() / "window-state.json";
    const Json null_answer = Json{{"ok", nullptr}};

    // No configuration folder yet: the system's text, and nothing is created.
    EXPECT_EQ(app("save_window_state", R"({"maximized":false})").to_json(),
              (Json{{"err", "No such file or directory (os error 2)"}}));
    EXPECT_FALSE(std::filesystem::exists(app.config_dir()));

    std::filesystem::create_directories(app.config_dir());
    EXPECT_EQ(app("save_window_state", R"({"maximized":true})").to_json(), null_answer);
    // The true comes from the command's argument; the fake window is not maximized.
    EXPECT_EQ(testing::read_text(state_file), R"({"width":1200,"height":800,"x":100,"y":50,"maximized":true})");

    EXPECT_EQ(app("set_compact_mode", R"({"compact":true})").to_json(), null_answer);
    EXPECT_EQ(window->size, (Size{420, 64}));
    EXPECT_EQ(app("save_window_state", R"({"maximized":false})").to_json(), null_answer);
    // Saving while compact answers null like a real save, but the file keeps the normal geometry
    // and the earlier flag.
    EXPECT_EQ(testing::read_text(state_file), R"({"width":1200,"height":800,"x":100,"y":50,"maximized":true})");
    window->position = {200, 900};
    EXPECT_EQ(app("snap_compact_window").to_json(), null_answer);
    // The centre, 200 + 210 = 410, is left of the middle at 960, so the overlay goes to the left
    // edge plus 8.
    EXPECT_EQ(window->position, (Point{8, 900}));
    EXPECT_EQ(app("set_compact_mode", R"({"compact":false})").to_json(), null_answer);
    // The place comes from the record made on entering, so the snap in between does not matter.
    EXPECT_EQ(window->position, (Point{100, 50}));

    window->failing = {"set_always_on_top"};
    EXPECT_EQ(app("set_compact_mode", R"({"compact":true})").to_json(),
              Json::parse(R"({"err":"set_always_on_top failed"})"));

    for (const auto& [command, args] :
         std::vector<std::pair<std::string, std::string>>{{"set_compact_mode", R"({"compact":true})"},
                                                          {"snap_compact_window", "{}"},
                                                          {"save_window_state", R"({"maximized":false})"}}) {
        has_window = false;
        // The failed entry above left a record in the slot, and saving while compact would answer
        // null. The error shows that the window is looked up first.
        EXPECT_EQ(app(command, args).to_json(), Json::parse(R"({"err":"main window not found"})")) << command;
    }

    // Arguments are checked before the body runs.
    has_window = true;
    window->ops.clear();
    EXPECT_EQ(app("save_window_state", "{}").value,
              "invalid args `maximized` for command `save_window_state`: command save_window_state missing required "
              "key maximized");
    // A string is not converted to a boolean; the call is refused.
    EXPECT_FALSE(app("set_compact_mode", R"({"compact":"yes"})").ok);
    EXPECT_TRUE(window->ops.empty());
}

} // namespace
} // namespace tavrin::app
