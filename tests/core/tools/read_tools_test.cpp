/*
 * Runs the directory listing and the file reading tool on temporary directories and compares their
 * complete text. call_text puts "ok: ", "failure: " or "error: " before the text, and the tests
 * keep the last two apart, so moving a case from one to the other breaks them. Where the outcome
 * and the output are looked at separately, test::call hands over the result itself. The helpers
 * size_text and number_lines are also tested directly, for the rounding and line-end cases.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tool_test_support.hpp"
#include "tools/files/file_tools.hpp"

namespace tavrin::tools {
namespace {

using test::call_text;
using testing::TempDir;
namespace fs = std::filesystem;

// Carries no scope mark, so calls made with it are held to the work directory.
Json path_arg(const std::string& p)
{
    return Json{{"path", p}};
}

TEST(ListDirectory, FoldersFirstThenByteOrderWithSizes)
{
    TempDir dir;
    fs::create_directory(dir / "src");
    dir.write("b.txt", std::string(10, 'x'));
    dir.write("a.md", std::string(2048, 'x'));
    fs::create_directory(dir / "Zdir");
    fs::create_symlink(dir / "a.md", dir / "link.md");
    // "Zdir" comes before "src" because capitals have lower byte values. Folders and links show no
    // size, but the space that would stand before it remains at the end of their lines.
    EXPECT_EQ(call_text(ToolKind::list_directory, Json::object(), dir.path()),
              "ok: ./\n[dir] Zdir \n[dir] src \n[file] a.md (2.0 KB)\n[file] b.txt (10 B)\n[file] link.md ");
    // A blank path lists the work directory. Seven characters cover "ok: ./" and its line feed.
    EXPECT_EQ(call_text(ToolKind::list_directory, path_arg("   "), dir.path()).substr(0, 7), "ok: ./\n");
    fs::create_directory(dir / "src" / "lib");
    EXPECT_EQ(call_text(ToolKind::list_directory, path_arg("src"), dir.path()), "ok: src/\n[dir] lib ");
    EXPECT_EQ(call_text(ToolKind::list_directory, path_arg("src/lib"), dir.path()), "ok: src/lib/ (empty)");
}

TEST(ListDirectory, SizeTexts)
{
    // A unit holds 1024 of the one below, and one decimal is shown. 1280 bytes are exactly 1.25 KB
    // and give 1.2, the even digit. 1048575 is below one MB, so it rounds to 1024.0 KB and does
    // not move up a unit. A twentieth of a MB is 52428.8 bytes, so the last two cases lie on
    // either side of 5.05 MB.
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "(0 B)"},
        {1023, "(1023 B)"},
        {1024, "(1.0 KB)"},
        {1280, "(1.2 KB)"},
        {1536, "(1.5 KB)"},
        {1048575, "(1024.0 KB)"},
        {1048576, "(1.0 MB)"},
        {5u * 1048576 + 52428, "(5.0 MB)"},
        {5u * 1048576 + 52429, "(5.1 MB)"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(ListDirectory, StopsAtOneHundredEntriesWithTheNote)
{
    // The three folders come on top, so both rounds exceed the limit, with 103 and 153 entries.
    for (int count : {100, 150}) {
        TempDir dir;
        for (int i = 0; i < count; ++i)
            dir.write(fmt::format("f{:03}.txt", i), "x");
        for (int i = 0; i < 3; ++i)
            fs::create_directory(dir / fmt::format("d{}", i));
        auto r = test::call(ToolKind::list_directory, Json::object(), dir.path());
        ASSERT_TRUE(r && r->success);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = r->output.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(r->output.substr(start, nl - start));
        // The output has no line feed at its end, so the loop leaves the last line over.
        lines.push_back(r->output.substr(start));
        ASSERT_EQ(lines.size(), 102u) << count; // directory line, 100 entries, the note
        // Index 0 is the directory line, which leaves zero free to mean that no note was found.
        size_t note = 0;
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i] == "... truncated at 100 entries")
                note = i;
        ASSERT_NE(note, 0u);
        // The note stands between folders and files: each line before it is a folder, and none is
        // from the note on. If all three folders are among the 100 entries, the note is at index 4
        // and 97 files follow. How many folders get in is not checked.
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].starts_with("[dir]"), i < note) << lines[i];
    }
}

TEST(ListDirectory, FailuresAndRefusals)
{
    TempDir dir;
    dir.write("f.txt", "x");
    EXPECT_EQ(call_text(ToolKind::list_directory, path_arg("f.txt"), dir.path()),
              "failure: Cannot list directory: Not a directory (os error 20)");
    EXPECT_EQ(call_text(ToolKind::list_directory, path_arg("nope"), dir.path()),
              "failure: Cannot list directory: No such file or directory (os error 2)");
    EXPECT_EQ(call_text(ToolKind::list_directory, path_arg("/"), dir.path()),
              "error: Path must be relative to the working directory: /");
    Json scoped{{"path", "/"}, {"__tavrin_scoped", true}};
    // The scope mark lifts the refusal seen above. The heading is the path plus a slash, hence
    // "//".
    EXPECT_TRUE(call_text(ToolKind::list_directory, scoped, dir.path()).starts_with("ok: //\n"));
}

TEST(ReadFile, NumbersLines)
{
    // Numbers fill six columns and a tab follows. CR LF ends a line and is dropped whole, while a
    // lone carriage return stays in the text. A final line feed opens no further line, so "\n\n"
    // has two empty lines.
    const std::pair<const char*, const char*> cases[] = {
        {"a\r\nb\nc", "     1\ta\n     2\tb\n     3\tc"},
        {"a\n", "     1\ta"},
        {"\n\n", "     1\t\n     2\t"},
        {"x\ry", "     1\tx\ry"},
        {"", ""},
    };
    for (const auto& [text, numbered] : cases)
        EXPECT_EQ(number_lines(text), numbered) << text;
    TempDir dir;
    dir.write("e.txt", "");
    EXPECT_EQ(call_text(ToolKind::read_file, path_arg("e.txt"), dir.path()), "ok: ");
}

TEST(ReadFile, CutsAtFiftyThousandBytesOnACharacterBoundary)
{
    TempDir dir;
    // A file of exactly the limit is returned whole and numbered. One byte more, and the text
    // comes back cut and without line numbers.
    dir.write("exact.txt", std::string(50'000, 'a'));
    auto exact = test::call(ToolKind::read_file, path_arg("exact.txt"), dir.path());
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->output.starts_with("     1\taaa"));

    dir.write("over.txt", std::string(50'001, 'a'));
    auto over = test::call(ToolKind::read_file, path_arg("over.txt"), dir.path());
    ASSERT_TRUE(over && over->success);
    EXPECT_EQ(over->output, std::string(50'000, 'a') + "\n\n[... file truncated at 50000 bytes, total 50001 bytes]");

    // "é" is two bytes; the cut falls inside the last one and moves back before it.
    dir.write("wide.txt", std::string(49'999, 'a') + "é" + "tail");
    auto wide = test::call(ToolKind::read_file, path_arg("wide.txt"), dir.path());
    ASSERT_TRUE(wide);
    // The note names the limit, not the 49,999 bytes kept. The total is 49,999 + 2 + 4 = 50,005.
    EXPECT_EQ(wide->output, std::string(49'999, 'a') + "\n\n[... file truncated at 50000 bytes, total 50005 bytes]");
}

TEST(ReadFile, FailuresErrorsAndScope)
{
    TempDir outside;
    TempDir dir;
    fs::create_directory(dir / "sub");
    dir.write("latin1.txt", "caf\xe9");
    // Messages quote the path untrimmed, hence the two spaces before "missing.txt". The lone byte
    // E9 is not valid UTF-8, and that is an error, not a failure.
    const std::pair<const char*, const char*> cases[] = {
        {"sub", "failure: sub is not a file"},
        {" missing.txt", "failure: Cannot read  missing.txt: No such file or directory (os error 2)"},
        {"latin1.txt", "error: stream did not contain valid UTF-8"},
        {"../x.txt", "error: Path traversal denied: ../x.txt"},
    };
    for (const auto& [p, text] : cases)
        EXPECT_EQ(call_text(ToolKind::read_file, path_arg(p), dir.path()), text) << p;

    outside.write("beside.txt", "hello");
    // Works because both temporary directories have the same parent.
    auto rel = "../" + outside.path().filename().string() + "/beside.txt";
    Json scoped{{"path", rel}, {"__tavrin_scoped", true}};
    EXPECT_EQ(call_text(ToolKind::read_file, scoped, dir.path()), "ok:      1\thello");
    // The same path is refused again once the mark is a string instead of the boolean.
    scoped["__tavrin_scoped"] = "true";
    EXPECT_EQ(call_text(ToolKind::read_file, scoped, dir.path()), "error: Path traversal denied: " + rel);
}

} // namespace
} // namespace tavrin::tools
