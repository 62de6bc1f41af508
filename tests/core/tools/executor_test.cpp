/*
 * Checks how tool calls deal with their JSON arguments and how results become JSON. The first
 * tests go through call_text or the argument readers: a value of the wrong type counts as missing,
 * and arguments that are not an object count as having no keys. The last ones build ToolResult
 * values by hand and check the dumped text and the duration metric, with fixed time points in
 * place of a running clock.
 */
#include <gtest/gtest.h>

#include "tool_test_support.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/tool_result.hpp"

namespace tavrin::tools {
namespace {

using test::call_text;
using testing::TempDir;

struct MissingCase {
    ToolKind kind;
    const char* args;
    const char* expected;
};

TEST(Executor, MissingOrMistypedArgumentsGiveTheFixedTexts)
{
    TempDir dir;
    // The rows also fix the order of the checks: with both arguments absent, write_file names
    // 'path' and copy_path names 'source_path'. An edit_file call with only 'edits' is told about
    // 'path'.
    const MissingCase cases[] = {
        {ToolKind::read_file, R"({"path": 42})", "error: Missing 'path' argument"},
        {ToolKind::read_file, R"(["a.txt"])", "error: Missing 'path' argument"},
        {ToolKind::read_file, R"({"path": null})", "error: Missing 'path' argument"},
        {ToolKind::write_file, R"({})", "error: Missing 'path' argument"},
        {ToolKind::write_file, R"({"path": "a.txt"})", "error: Missing 'content' argument"},
        {ToolKind::write_file, R"({"path": "a.txt", "content": 5})", "error: Missing 'content' argument"},
        {ToolKind::edit_file, R"({"path": "a.txt"})", "error: Missing 'edits' array"},
        {ToolKind::edit_file, R"({"path": "a.txt", "edits": {"old_text": "a"}})", "error: Missing 'edits' array"},
        {ToolKind::edit_file, R"({"edits": []})", "error: Missing 'path' argument"},
        {ToolKind::create_directory, R"({"path": {}})", "error: Missing 'path' argument"},
        {ToolKind::delete_path, R"("x")", "error: Missing 'path' argument"},
        {ToolKind::copy_path, R"({})", "error: Missing 'source_path' argument"},
        {ToolKind::copy_path, R"({"source_path": "a"})", "error: Missing 'destination_path' argument"},
        {ToolKind::copy_path, R"({"destination_path": "a"})", "error: Missing 'source_path' argument"},
    };
    for (const auto& c : cases) {
        // Parsed separately from the call, so a typing slip in a row fails here and is not taken
        // for a tool error.
        auto args = parse_json(c.args);
        ASSERT_TRUE(args) << c.args;
        EXPECT_EQ(call_text(c.kind, *args, dir.path()), c.expected) << tool_kind_name(c.kind) << " " << c.args;
    }
    // The write_file and edit_file rows that name a.txt must stop before they touch the disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
}

TEST(Executor, ArgumentReadersTreatOtherTypesAsMissing)
{
    auto args = *parse_json(R"({"s": "x", "n": 5, "u": 18446744073709551615, "f": 1.5, "b": true, "a": [1]})");
    EXPECT_EQ(opt_string(args, "s"), "x");
    EXPECT_FALSE(opt_string(args, "n"));
    EXPECT_EQ(opt_integer(args, "n"), 5);
    // 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit integer. It counts as
    // missing and does not wrap to -1.
    EXPECT_FALSE(opt_integer(args, "u"));
    // A fraction is not cut down to 1 either.
    EXPECT_FALSE(opt_integer(args, "f"));
    EXPECT_EQ(opt_bool(args, "b"), true);
    EXPECT_FALSE(opt_bool(args, "s"));
    // The result is a pointer, with null for a missing or mistyped array.
    EXPECT_NE(opt_array(args, "a"), nullptr);
    EXPECT_EQ(require_array(args, "s").error().message, "Missing 's' array");
    EXPECT_EQ(require_string(Json::array(), "s").error().message, "Missing 's' argument");
}

TEST(Executor, ToolsWithoutRequiredArgumentsRunWithDefaults)
{
    TempDir dir;
    EXPECT_EQ(call_text(ToolKind::list_directory, Json::object(), dir.path()), "ok: ./ (empty)");
    // A bare string has no 'path' to read, so the default applies just as with an empty object.
    EXPECT_EQ(call_text(ToolKind::list_directory, Json("not an object"), dir.path()), "ok: ./ (empty)");
}

TEST(ToolResultJson, KeysInOrderAndMetricsOnlyWhenPresent)
{
    // The text is compared as a whole, so success must stay ahead of output, and without metrics
    // the key is left out and not written as null.
    EXPECT_EQ(dump_json(to_json(ToolResult::ok("hi"))), R"({"success":true,"output":"hi"})");
    ToolResult r{false, "no", std::map<std::string, double>{{"duration_ms", 2.5}}};
    EXPECT_EQ(dump_json(to_json(r)), R"({"success":false,"output":"no","metrics":{"duration_ms":2.5}})");
}

TEST(ToolResultJson, WithDurationSetsMillisecondsAndKeepsOtherNames)
{
    using namespace std::chrono;
    auto start = steady_clock::time_point(seconds(100));
    // 1500 ms plus 250000 ns, which is 0.25 ms, gives 1500.25: the part below a millisecond is
    // kept.
    auto r = with_duration(ToolResult::ok("x"), start, start + milliseconds(1500) + nanoseconds(250'000));
    ASSERT_TRUE(r.metrics);
    EXPECT_EQ(r.metrics->size(), 1u);
    EXPECT_DOUBLE_EQ(r.metrics->at("duration_ms"), 1500.25);

    ToolResult prior{true, "x", std::map<std::string, double>{{"duration_ms", 9.0}, {"other", 1.0}}};
    // An older duration of 9.0 is replaced by the new 3.0, while the other metric stays.
    auto again = with_duration(prior, start, start + milliseconds(3));
    EXPECT_DOUBLE_EQ(again.metrics->at("duration_ms"), 3.0);
    EXPECT_DOUBLE_EQ(again.metrics->at("other"), 1.0);

    // The end lies one second before the start here. The duration is held at 0 and does not become
    // -1000.
    auto future = with_duration(ToolResult::ok("x"), start + seconds(1), start);
    EXPECT_DOUBLE_EQ(future.metrics->at("duration_ms"), 0.0);
}

} // namespace
} // namespace tavrin::tools
