// Admission of tool calls: canonical argument texts, the duplicate guard's window and
// streak, the rejection objects and the reserved scoped member.
#include <gtest/gtest.h>

#include "agent/events.hpp"
#include "agent/loop/agent_admission.hpp"

namespace tavrin::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CanonicalArguments, EqualValuesGiveEqualTexts)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Object members are compared without regard to order at every depth, but array order counts,
    // and a member set to null differs from one left out. Text that is not JSON is compared after
    // trimming, so blank input equals empty input.
    const Case cases[] = {
        {R"({"b":1,"a":{"y":[1,{"d":2,"c":3}],"x":"s"}})", R"(  { "a" : { "x":"s", "y":[1, {"c":3,"d":2}] }, "b":1 } )",
         true},
        {R"({"a":1})", R"({"a":2})", false},
        {R"([1,2])", R"([2,1])", false},
        {R"("text")", R"( "text" )", true},
        {"not json {", "  not json {  ", true},
        {"", "   ", true},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonical_arguments(c.a) == canonical_arguments(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(canonical_arguments(R"({"b":1,"a":[true]})"), R"({"a":[true],"b":1})");
    EXPECT_EQ(canonical_arguments(""), "");
    // The zero byte keeps tool name and arguments apart, so that moving characters from one to the
    // other cannot give the same key. It is appended as a char because a C string literal would
    // end there.
    EXPECT_EQ(duplicate_key("read_file", "{}"), std::string("read_file") + '\0' + "{}");
}

// Runs a sequence of keys through one guard; 'x' marks a blocked call.
std::string run_guard(DuplicateGuard& guard, const std::vector<std::pair<std::string, std::chrono::seconds>>& calls)
{
    std::string out;
    // Times are offsets from a fixed start handed to the guard, so the 15 s window is tested
    // without sleeping.
    Clock::time_point start{};
    for (const auto& [key, at] : calls)
        out += guard.check(key, "t", start + at) ? 'x' : '.';
    return out;
}

TEST(DuplicateGuard, BlocksRepeatsInsideTheWindow)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::chrono::seconds>> calls;
        const char* expected;
    };
    std::vector<std::pair<std::string, std::chrono::seconds>> nine;
    // Fills nine calls at 0 s, A and then K1 to K8; the A added below is the tenth, only one
    // second later.
    for (int i = 0; i < 9; ++i)
        nine.emplace_back(i == 0 ? "A" : "K" + std::to_string(i), 0s);
    nine.emplace_back("A", 1s);
    // An immediate repeat is blocked at once, while A taking turns with B passes twice and is
    // stopped at its third call. The limit is inclusive: 15 s apart still blocks, 16 s does not.
    const Case cases[] = {
        {"same call twice", {{"A", 0s}, {"A", 1s}}, ".x"},
        {"alternating passes twice then blocks", {{"A", 0s}, {"B", 0s}, {"A", 0s}, {"B", 0s}, {"A", 0s}}, "....x"},
        {"A B A all admitted", {{"A", 0s}, {"B", 0s}, {"A", 0s}}, "..."},
        {"exactly 15 s later still blocked", {{"A", 0s}, {"A", 15s}}, ".x"},
        {"more than 15 s later passes", {{"A", 0s}, {"A", 16s}}, ".."},
        {"left the window after eight others", nine, ".........."},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh guard, or calls remembered from the row before would count.
        DuplicateGuard guard;
        EXPECT_EQ(run_guard(guard, c.calls), c.expected) << c.name;
    }
}

TEST(DuplicateGuard, SecondBlockInARowDemandsAFinalAnswer)
{
    DuplicateGuard guard;
    // All calls share one instant, so no entry can age out of the window during the test.
    Clock::time_point t{};
    EXPECT_FALSE(guard.check("A", "t", t));
    EXPECT_TRUE(guard.check("A", "t", t));
    // One block brings the streak to 1, which is not yet enough for the demand; the second brings
    // it to 2.
    EXPECT_FALSE(guard.demand_final_answer());
    guard.clear_demand(); // a new reply: the streak goes on across replies
    EXPECT_TRUE(guard.check("A", "t", t));
    EXPECT_TRUE(guard.demand_final_answer());
    EXPECT_EQ(guard.streak(), 2u);
    EXPECT_FALSE(guard.check("B", "t", t)); // a passing call resets the streak, not the demand
    EXPECT_EQ(guard.streak(), 0u);
    EXPECT_TRUE(guard.demand_final_answer());
}

TEST(Admission, RejectionObjectsAndPreparedArguments)
{
    // Keys are sorted first so that the comparison does not depend on the order in which the
    // object was built.
    EXPECT_EQ(dump_json(sorted_keys(duplicate_object("read_file"))),
              "{\"output\":\"[Agent hint] Duplicate identical `read_file` call with the same arguments was blocked. "
              "Do not repeat it. Change path/args, use a different tool, or write the final answer now.\","
              "\"success\":false}");
    EXPECT_EQ(dump_json(unknown_tool_object("nope")), R"({"error":"Unknown tool: nope"})");
    EXPECT_EQ(dump_json(invalid_arguments_object("why")), R"({"error":"Invalid arguments: why"})");
    // Blank arguments are an error here and are not read as an empty object.
    for (const char* blank : {"", "   "})
        EXPECT_FALSE(parse_arguments(blank).has_value()) << '"' << blank << '"';
    // The reserved member is dropped even when the caller supplies it, so a tool call cannot set
    // it for itself.
    EXPECT_EQ(dump_json(prepare_arguments(*parse_json(R"({"path":"a","__tavrin_scoped":true})"))), R"({"path":"a"})");
    // Nor can it name the place a confirmed call must land on.
    EXPECT_EQ(dump_json(prepare_arguments(*parse_json(R"({"path":"a","__tavrin_place":{"path":"b"}})"))),
              R"({"path":"a"})");
    // Only members of the top-level object are removed; the same name inside an array element is
    // ordinary data and stays.
    EXPECT_EQ(dump_json(prepare_arguments(*parse_json(R"([1,{"__tavrin_scoped":true}])"))),
              R"([1,{"__tavrin_scoped":true}])");
}

} // namespace
} // namespace tavrin::agent
