// window-state.json: what the reader accepts, the bytes the writer leaves, and where
// the file lives.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "app/window/window_state.hpp"
#include "app/window/window_theme.hpp"
#include "base/atomic_file.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::app {
namespace {

using testing::read_text;
using testing::TempDir;

// An accepted record with no known key gives a default snapshot, which is not the same as nothing:
// "{}" expects WindowStateSnapshot{} while "" expects std::nullopt.
struct ReadCase {
    const char* text;
    std::optional<WindowStateSnapshot> expected; // nothing: invalid
};

// Unknown keys are skipped whatever they hold, and a known key that is absent keeps its default. A
// repeated known key, a wrong type, text after the object or bytes that are not UTF-8 reject the
// whole record, so no half-read snapshot comes out.
TEST(WindowStateFile, ReaderTakesOnlyWellFormedRecords)
{
    // Width and height span an unsigned 32-bit integer and x and y a signed one: 4294967295 is
    // taken as a width and 4294967296 is not. Only x and y may be null. A fraction or an exponent
    // is refused even when its value is whole, as with 1200.0 and 12e2. A vertical tab is not JSON
    // white space, so "{}\v" fails where trailing spaces, tabs and line ends pass.
    const std::vector<ReadCase> cases{
        {"{}", WindowStateSnapshot{}},
        {R"({"width":1200,"height":800})", WindowStateSnapshot{1200, 800}},
        {R"({"width": 1200, "width": 900})", std::nullopt},
        {R"({"Width":1200})", WindowStateSnapshot{}},
        {R"({"other":[1,{"a":"b"}],"maximized":true})", WindowStateSnapshot{.maximized = true}},
        {R"({"x": null, "y": 5, "width": 1000, "height": 700})", WindowStateSnapshot{1000, 700, std::nullopt, 5}},
        {R"({"width":1200,"height":800,"x":-1920,"y":0,"maximized":false})",
         WindowStateSnapshot{1200, 800, -1920, 0, false}},
        {R"({"width":4294967295,"x":-2147483648,"y":2147483647})",
         WindowStateSnapshot{4294967295u, 0, INT32_MIN, INT32_MAX}},
        {" \t\r\n{\"height\":3}\n \t\r", WindowStateSnapshot{0, 3}},
        {R"({"width":-1})", std::nullopt},
        {R"({"width":1200.0})", std::nullopt},
        {R"({"width":12e2})", std::nullopt},
        {R"({"width":"1200"})", std::nullopt},
        {R"({"width":4294967296})", std::nullopt},
        {R"({"width":null})", std::nullopt},
        {R"({"x":2147483648})", std::nullopt},
        {R"({"y":-2147483649})", std::nullopt},
        {R"({"x":1.5})", std::nullopt},
        {R"({"maximized":1})", std::nullopt},
        {R"({"maximized":null})", std::nullopt},
        {R"({"width":1200}x)", std::nullopt},
        {R"({"width":1200}{})", std::nullopt},
        {"{}\v", std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"[1200,800,null,null,false]", std::nullopt},
        {"null", std::nullopt},
        {"\xff{}", std::nullopt},
        {"{\"\xc3\x28\":1}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_window_state(c.text), c.expected);
    }
}

// The bytes are compared as text, so key order and the absence of spaces are part of what is
// checked, not just the values that come back.
TEST(WindowStateFile, WriterLeavesCompactBytesThatReadBack)
{
    TempDir dir;
    const auto path = dir.path() / "window-state.json";
    const WindowStateSnapshot state{1200, 800, -1920, 0, false};
    const std::string text = serialize_window_state(state);
    EXPECT_EQ(text, R"({"width":1200,"height":800,"x":-1920,"y":0,"maximized":false})");
    // Unset positions are written as null rather than left out, and the reader takes null for x
    // and y as unset, so a default snapshot survives the round trip.
    EXPECT_EQ(serialize_window_state({}), R"({"width":0,"height":0,"x":null,"y":null,"maximized":false})");

    ASSERT_TRUE(write_window_state(path, text));
    EXPECT_EQ(read_text(path), text);
    // Owner may read and write, nobody else; the mode is read from the finished file.
    EXPECT_EQ(testing::mode_of(path), 0600u);
    EXPECT_EQ(read_window_state(path), state);
    // The second save meets an existing file, which has to be readable before it is replaced; the
    // same text must leave the same bytes.
    ASSERT_TRUE(write_window_state(path, text));
    EXPECT_EQ(read_text(path), text);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The writer does not create the parent folder: the save fails with the text of errno 2, and the
// reader answers nothing for the same path, with no error of its own.
TEST(WindowStateFile, MissingFolderIsTheSystemsErrorAndNothingIsCreated)
{
    TempDir dir;
    const auto path = dir.path() / "config" / "window-state.json";
    auto written = write_window_state(path, "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));
    EXPECT_EQ(read_window_state(path), std::nullopt);
}

// Each case puts something at the path that cannot be read as a small file. The reader must return
// nothing, and the writer must refuse and leave what is there, since replacing it could destroy a
// state that was merely unreadable at that moment.
TEST(WindowStateFile, WhatCouldNotBeReadIsNeverWaitedOnNorWrittenOver)
{
    const std::string saved = R"({"width":1000,"height":700,"x":30,"y":40,"maximized":false})";
    namespace fs = std::filesystem;
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends,
    // so a plain read would hang on the first two. The last case is a valid record followed by
    // small_file_limit spaces: the reader allows trailing spaces, so its length alone,
    // saved.size() + small_file_limit, makes it fail.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        const char* reason;
    } cases[] = {
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "not a regular file"},
        {"read error", [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); }, "Input/output error"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "Is a directory"},
        {"past the size bound",
         [&](const fs::path& f) { std::ofstream(f) << saved << std::string(small_file_limit, ' '); }, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "window-state.json";
        c.arrange(path);
        // symlink_status looks at the link itself. If a save swapped the link for a regular file,
        // the type compared after the write would differ.
        const auto type = fs::symlink_status(path).type();
        // Only a regular file has a size worth comparing here; the FIFO, links and folder use 0
        // and are checked by type alone.
        const auto size = type == fs::file_type::regular ? fs::file_size(path) : 0;
        EXPECT_EQ(read_window_state(path), std::nullopt);
        auto written = write_window_state(path, saved);
        ASSERT_FALSE(written);
        // The message opens with the path and the cause; only its beginning is compared, so more
        // text may follow the reason.
        EXPECT_TRUE(written.error().message.starts_with(path.string() +
                                                        " could not be read, so it is not written over: " + c.reason))
            << written.error().message;
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(path), size);
        }
        // A refused save must not leave its temporary sibling behind either.
        EXPECT_FALSE(testing::present(path.string() + ".tmp"));
    }

    // Once it reads, even as no record, the save replaces it.
    TempDir dir;
    const auto path = dir.write("window-state.json", "not a record");
    ASSERT_TRUE(write_window_state(path, saved));
    EXPECT_EQ(read_text(path), saved);
}

// The file name replaces the last component of the configuration path, so both files share a
// folder. A bare "config.toml" has no folder and gives "./window-state.json".
TEST(WindowStateFile, LivesBesideConfigToml)
{
    EXPECT_EQ(window_state_path("/home/u/.config/tavrin/config.toml"), "/home/u/.config/tavrin/window-state.json");
    EXPECT_EQ(window_state_path("config.toml"), "./window-state.json");
    TempDir dir;
    testing::ScopedEnv env("TAVRIN_CONFIG_DIR", (dir.path() / "a").string());
    // The folder "a" is never created: the path is worked out from the variable without needing
    // anything on disk.
    EXPECT_EQ(window_state_path(), dir.path() / "a" / "window-state.json");
    // Computed afresh: a new configuration folder moves the file with it.
    testing::ScopedEnv moved("TAVRIN_CONFIG_DIR", (dir.path() / "b").string());
    EXPECT_EQ(window_state_path(), dir.path() / "b" / "window-state.json");
}

} // namespace
} // namespace tavrin::app

namespace tavrin::app {
namespace {

TEST(WindowThemeFile, KeepsTheLastThemeAndReadsNothingElse)
{
    testing::TempDir dir;
    const auto file = dir.path() / "window-theme.json";
    // A missing file means no remembered theme, which is distinct from a remembered false.
    EXPECT_EQ(read_window_theme(file), std::nullopt);
    ASSERT_TRUE(write_window_theme(file, true));
    EXPECT_EQ(read_window_theme(file), true);
    EXPECT_EQ(testing::mode_of(file), 0600u); // private, as every file of the profile
    ASSERT_TRUE(write_window_theme(file, false));
    // An empty optional does not compare equal to false, so this also proves that a value was
    // found.
    EXPECT_EQ(read_window_theme(file), false);
    // Near misses: empty text, a bare word, a missing key, a number in place of a boolean, an
    // array and an object that is never closed. Each reads as no theme.
    for (const char* text : {"", "dark", "{}", "{\"dark\":1}", "[true]", "{\"dark\":true"}) {
        SCOPED_TRACE(text);
        // The text goes in through write_atomic because write_window_theme takes a boolean and
        // could not produce these contents.
        ASSERT_TRUE(write_atomic(file, text));
        EXPECT_EQ(read_window_theme(file), std::nullopt);
    }
}

} // namespace
} // namespace tavrin::app
