/*
 * Checks how the hosted records are read from JSON and written back, and which exact error text a
 * bad value gives. Most tests feed literal JSON through read_text, which parses it and then
 * converts it to the record type. The suite and agent records are accepted either as an object
 * with named keys or as an array with values by position, and both forms are exercised. Error
 * messages are compared word for word, so a change of wording in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include "hosted/envelope.hpp"
#include "hosted/records.hpp"

using namespace tavrin;
using namespace tavrin::hosted;

namespace {

// T appears only in the return type, so callers must name it. A parse error is passed on in the
// same Result as a conversion error, so a test sees whichever stage failed first.
template<class T>
Result<T> read_text(const char* json)
{
    auto value = parse_json(json);
    if (!value)
        return std::unexpected(value.error());
    return read_json<T>(*value);
}

} // namespace

TEST(SuiteSummary, ReadsEachFieldsForms)
{
    struct Case {
        const char* json;
        std::string written; // the record written back
    };
    // Ids come in several forms: a plain string is kept, a record object is joined as tb:id,
    // giving "task_suite:x1", and null becomes the text "null". A missing step_count reads as 0,
    // and negative values up to the largest signed 64-bit integer are kept. The array row gives
    // the fields in the same order as they are written back.
    const Case cases[] = {
        {R"({"id": "s1", "title": "T"})",
         R"({"id":"s1","title":"T","description":null,"tags":null,"step_count":0,"updated_at":null})"},
        {R"({"id": {"tb": "task_suite", "id": "x1"}, "title": "T", "description": "D", "tags": ["a", "b"],
             "step_count": 3, "updated_at": "2025-01-02T03:04:05Z", "owner": {"ignored": true}})",
         R"({"id":"task_suite:x1","title":"T","description":"D","tags":["a","b"],"step_count":3,"updated_at":"2025-01-02T03:04:05Z"})"},
        {R"({"id": null, "title": "T", "description": null, "tags": null, "updated_at": null, "step_count": -2})",
         R"({"id":"null","title":"T","description":null,"tags":null,"step_count":-2,"updated_at":null})"},
        {R"(["s2", "T", null, [], 9223372036854775807, null])",
         R"({"id":"s2","title":"T","description":null,"tags":[],"step_count":9223372036854775807,"updated_at":null})"},
    };
    for (const auto& c : cases) {
        auto got = read_text<SuiteSummary>(c.json);
        ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
        // Comparing the written text also shows that unknown keys such as "owner" are dropped and
        // that unset optional fields come out as null instead of disappearing.
        EXPECT_EQ(dump_json(to_json(*got)), c.written);
    }
}

TEST(SuiteSummary, RejectsWhatTheReaderRejects)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // Leaving step_count out is allowed, but an explicit null is not, and 3.0 is refused although
    // its value is whole. 9223372036854775808 is one above the signed 64-bit maximum. Arrays get
    // no defaults: five elements fail even though the sixth, updated_at, may be missing from an
    // object, and a seventh element fails too.
    const Case cases[] = {
        {R"({"title": "T"})", "missing field `id`"},
        {R"({"id": "s"})", "missing field `title`"},
        {R"({"id": "s", "title": null})", "invalid type: null, expected a string"},
        {R"({"id": "s", "title": "T", "step_count": null})", "invalid type: null, expected i64"},
        {R"({"id": "s", "title": "T", "step_count": 3.0})", "invalid type: floating point `3.0`, expected i64"},
        {R"({"id": "s", "title": "T", "step_count": "3"})", "invalid type: string \"3\", expected i64"},
        {R"({"id": "s", "title": "T", "step_count": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id": "s", "title": "T", "tags": ["a", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"id": "s", "title": "T", "tags": "a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"id": {"tb": "t"}, "title": "T"})", "Thing missing id"},
        {R"({"id": "s", "title": "T", "id": "again"})", "duplicate field `id`"},
        {R"(["s", "T", null, null, 1])", "invalid length 5, expected struct SuiteSummary with 6 elements"},
        {R"(["s", "T", null, null, 1, null, 7])", "invalid length 7, expected fewer elements in array"},
        {R"("s")", "invalid type: string \"s\", expected struct SuiteSummary"},
    };
    for (const auto& c : cases) {
        auto got = read_text<SuiteSummary>(c.json);
        ASSERT_FALSE(got.has_value()) << c.json;
        EXPECT_EQ(got.error().message, c.error) << c.json;
    }
}

// The first entry is valid, yet no partial list is returned. The reader's own message is kept
// behind the prefix that the envelope parser adds.
TEST(SuiteSummary, OneBadEntryFailsTheWholeList)
{
    auto got = parse_data_envelope<std::vector<SuiteSummary>>(
        200, R"({"data": [{"id": "a", "title": "A"}, {"id": "b", "title": "B", "step_count": null}]})");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "failed to deserialize API response: invalid type: null, expected i64");
}

TEST(AgentSummary, ReadsAndWritesEveryKey)
{
    // The numeric id 12 is joined as text to "task_agent:12". The suite title is null and
    // updated_at is absent, and both are written back as null.
    auto got = read_text<AgentSummary>(R"({
        "id": {"tb": "task_agent", "id": 12}, "name": "nightly", "task_suite_id": "task_suite:s1",
        "task_suite_title": null, "trigger_mode": "manual", "file_write_permission": "ask",
        "step_strategy": "sequential", "failure_policy": "stop", "description": "ignored"})");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(dump_json(to_json(*got)),
              R"({"id":"task_agent:12","name":"nightly","task_suite_id":"task_suite:s1","task_suite_title":null,)"
              R"("trigger_mode":"manual","file_write_permission":"ask","step_strategy":"sequential",)"
              R"("failure_policy":"stop","updated_at":null})");

    auto array = read_text<AgentSummary>(R"(["a", "n", {"id": "s"}, "Suite", "m", "w", "s", "f", "2025"])");
    ASSERT_TRUE(array.has_value()) << array.error().message;
    // A record object without "tb" gets "record" as its table name, whereas one without "id" is an
    // error, as the suite cases show.
    EXPECT_EQ(array->task_suite_id, "record:s");
    EXPECT_EQ(array->task_suite_title, "Suite");
    EXPECT_EQ(array->updated_at, "2025");
}

TEST(AgentSummary, RejectsWhatTheReaderRejects)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // The first row spells the key write_permission: it is ignored as unknown, so the required
    // file_write_permission counts as missing. The eight-element array lacks only updated_at,
    // which an object may omit but an array may not.
    const Case cases[] = {
        {R"({"id": "a", "name": "n", "task_suite_id": "s", "trigger_mode": "m", "write_permission": "w",
             "step_strategy": "s", "failure_policy": "f"})",
         "missing field `file_write_permission`"},
        {R"({"id": "a", "name": 1, "task_suite_id": "s", "trigger_mode": "m", "file_write_permission": "w",
             "step_strategy": "s", "failure_policy": "f"})",
         "invalid type: integer `1`, expected a string"},
        {R"(["a", "n", "s", null, "m", "w", "s", "f"])",
         "invalid length 8, expected struct AgentSummary with 9 elements"},
        {"true", "invalid type: boolean `true`, expected struct AgentSummary"},
    };
    for (const auto& c : cases) {
        auto got = read_text<AgentSummary>(c.json);
        ASSERT_FALSE(got.has_value()) << c.json;
        EXPECT_EQ(got.error().message, c.error) << c.json;
    }
}

// These arguments are all optional, so JSON null stands for an empty set of them; any other scalar
// is still an error.
TEST(TestOrbelwrightArgs, NullMissingAndWrongTypes)
{
    auto none = read_test_orbelwright_args(Json(nullptr));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, TestOrbelwrightArgs{});

    auto some = read_test_orbelwright_args(*parse_json(R"({"api_base": null, "api_token": " t ", "extra": 1})"));
    ASSERT_TRUE(some.has_value());
    // The null api_base and the absent profile_id both read as nullopt, while the token keeps its
    // surrounding spaces: reading does not trim.
    EXPECT_EQ(*some, (TestOrbelwrightArgs{std::nullopt, " t ", std::nullopt}));
    EXPECT_EQ(dump_json(to_json(*some)), R"({"api_base":null,"api_token":" t ","profile_id":null})");

    auto bad = read_test_orbelwright_args(*parse_json(R"({"profile_id": 5})"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid type: integer `5`, expected a string");
    auto scalar = read_test_orbelwright_args(Json("x"));
    ASSERT_FALSE(scalar.has_value());
    EXPECT_EQ(scalar.error().message, "invalid type: string \"x\", expected struct TestOrbelwrightArgs");
}

TEST(SuiteDetail, ReadsObjectsAndArraysWithTheirSteps)
{
    // Object and array forms may be mixed in one list: the first step is an object with a null
    // prompt_id, the second an array. The positions -2 and 9223372036854775807 show that the field
    // is signed and 64 bits wide.
    auto got = read_text<SuiteDetail>(R"({"id": "s1", "title": "T", "description": null, "tags": null,
        "step_count": 5, "owner": "ignored", "steps": [
        {"position": -2, "step_title": "A", "prompt_type": "text", "prompt_id": null, "title_snapshot": "a",
         "content_preview": "p", "content": "c"},
        [9223372036854775807, "B", "text", "pid", "b", "p2", "c2"]]})");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->description, std::nullopt);
    // The count says 5 while two steps follow; the reader takes the number as given and does not
    // compare it with the list.
    EXPECT_EQ(got->step_count, 5u);
    ASSERT_EQ(got->steps.size(), 2u);
    EXPECT_EQ(got->steps[0], (SuiteStep{-2, "A", "text", std::nullopt, "a", "p", "c"}));
    EXPECT_EQ(got->steps[1], (SuiteStep{9223372036854775807, "B", "text", "pid", "b", "p2", "c2"}));

    auto array = read_text<SuiteDetail>(R"(["s2", "T", "", ["x"], 0, []])");
    ASSERT_TRUE(array.has_value()) << array.error().message;
    // An empty description stays a set, empty string, distinct from the null one above, which
    // reads as nullopt.
    EXPECT_EQ(array->description, "");
    EXPECT_EQ(array->tags, (std::vector<std::string>{"x"}));
    EXPECT_TRUE(array->steps.empty());
}

TEST(SuiteDetail, RejectsWhatTheReaderRejects)
{
    // A complete step apart from prompt_id, which may be left out. The duplicate-title case uses
    // it so that the repeated key is the only fault in that input.
    const std::string step = R"({"position": 1, "step_title": "A", "prompt_type": "t", "title_snapshot": "a",
                                 "content_preview": "p", "content": "c"})";
    // Builds a suite from its steps and an optional replacement for the other keys, so that a case
    // can spoil one part and keep the rest valid. In the format string the doubled braces are
    // literal ones: "[]" with the default head gives {"id": "s", "title": "T", "step_count": 1,
    // "steps": []}.
    auto suite = [](const std::string& steps, const char* head = R"("id": "s", "title": "T", "step_count": 1)") {
        return fmt::format(R"({{{}, "steps": {}}})", head, steps);
    };
    struct Case {
        std::string json;
        const char* error;
    };
    // The detail record is stricter than the summary: its id must be a string, not a record
    // object, and step_count is required and unsigned, so -1 fails as an invalid value while 1.5
    // fails as an invalid type. Errors inside a step surface with the step's own message, without
    // naming its index. The last row passes a lone object where the list of steps belongs.
    const Case cases[] = {
        {suite(
             R"([{"position": 1, "step_title": "A", "prompt_type": "t", "title_snapshot": "a", "content_preview": "p"}])"),
         "missing field `content`"},
        {R"({"id": "s", "title": "T", "step_count": 1})", "missing field `steps`"},
        {suite("[]", R"("id": "s", "title": "T")"), "missing field `step_count`"},
        {suite("[]", R"("id": {"tb": "task_suite", "id": "s"}, "title": "T", "step_count": 1)"),
         "invalid type: map, expected a string"},
        {suite("[]", R"("id": "s", "title": "T", "step_count": -1)"), "invalid value: integer `-1`, expected u64"},
        {suite("[]", R"("id": "s", "title": "T", "step_count": 1.5)"),
         "invalid type: floating point `1.5`, expected u64"},
        {suite(R"([{"position": 1.5, "step_title": "A", "prompt_type": "t", "title_snapshot": "a",
                    "content_preview": "p", "content": "c"}])"),
         "invalid type: floating point `1.5`, expected i64"},
        {suite(R"([{"position": 9223372036854775808, "step_title": "A", "prompt_type": "t", "title_snapshot": "a",
                    "content_preview": "p", "content": "c"}])"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {suite(R"([{"position": 1, "step_title": null, "prompt_type": "t", "title_snapshot": "a",
                    "content_preview": "p", "content": "c"}])"),
         "invalid type: null, expected a string"},
        {suite("[" + step + "]", R"("id": "s", "title": "T", "step_count": 1, "title": "again")"),
         "duplicate field `title`"},
        {suite(R"([[1, "A", "t", null, "a", "p"]])"), "invalid length 6, expected struct SuiteStep with 7 elements"},
        {R"(["s", "T", null, null, 1])", "invalid length 5, expected struct SuiteDetail with 6 elements"},
        {suite(R"({"position": 1})"), "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto got = read_text<SuiteDetail>(c.json.c_str());
        ASSERT_FALSE(got.has_value()) << c.json;
        EXPECT_EQ(got.error().message, c.error) << c.json;
    }
}
