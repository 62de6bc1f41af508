// The payload form of every AgentEvent variant: tags, members, key order, and the
// optional members left out.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "agent/events.hpp"

namespace tavrin::agent {
namespace {

using E = AgentEvent;

// One row of the table below. The name appears only in a failure message, so the cases can differ
// in nothing but an optional member and still be told apart.
struct PayloadCase {
    const char* name;
    AgentEvent event;
    const char* text;
};

// The serialized event is compared as a whole string, so a moved, added or missing key fails the
// case just as a wrong value does. The type tag takes its place among the sorted keys: in
// tool_start it comes last, after call_id and name, while in usage the warm_tokens key is nested
// inside layers and does not affect the outer order.
TEST(AgentEventPayload, EveryVariantWritesItsMembersInByteOrder)
{
    // Filled by position: 3 hot messages, 1 warm and 2 cold entries, then 40, 5 and 6 tokens for
    // the same three layers, their sum 51, and the limit 64000. The values all differ, so two
    // swapped members would show in the expected text.
    LayerStats layers{3, 1, 2, 40, 5, 6, 51, 64000};
    // A plan without a title still writes the key, as "title":null. That differs from the optional
    // members of the events themselves, whose keys disappear when unset.
    Plan plan{std::nullopt, {PlanStep{"read", StepStatus::pending}, PlanStep{"fix", StepStatus::in_progress}}};
    // Absent and empty are separate cases: metrics set to nullopt drops the key, while an empty
    // map writes "metrics":{}. Infinity and NaN have no JSON number form and come out as null. A
    // confirm_request built from three values omits place, mcp_tool and mcp_server; the one built
    // from six writes them.
    const PayloadCase cases[] = {
        {"token", {E::Token{"hé"}}, R"({"text":"hé","type":"token"})"},
        {"tool_start", {E::ToolStart{"read_file", "c1"}}, R"({"call_id":"c1","name":"read_file","type":"tool_start"})"},
        {"tool_output",
         {E::ToolOutput{"run_command", "c2", "line\n"}},
         R"({"call_id":"c2","name":"run_command","text":"line\n","type":"tool_output"})"},
        {"tool_done without metrics",
         {E::ToolDone{"x", "c3", true, "ok", std::nullopt}},
         R"({"call_id":"c3","name":"x","success":true,"summary":"ok","type":"tool_done"})"},
        {"tool_done with empty metrics",
         {E::ToolDone{"x", "c3", false, "", std::map<std::string, double>{}}},
         R"({"call_id":"c3","metrics":{},"name":"x","success":false,"summary":"","type":"tool_done"})"},
        {"tool_done with metrics",
         {E::ToolDone{"desktop_key", "c4", true, "s",
                      std::map<std::string, double>{{"duration_ms", 12.5},
                                                    {"inf", std::numeric_limits<double>::infinity()},
                                                    {"nan", std::nan("")}}}},
         R"({"call_id":"c4","metrics":{"duration_ms":12.5,"inf":null,"nan":null},"name":"desktop_key","success":true,"summary":"s","type":"tool_done"})"},
        {"confirm_request",
         {E::ConfirmRequest{"confirm-c5", "write_file", "Write to file: a\nAllow?"}},
         R"({"id":"confirm-c5","message":"Write to file: a\nAllow?","tool":"write_file","type":"confirm_request"})"},
        {"confirm_request with its parts",
         {E::ConfirmRequest{"confirm-c6", "mcp__f__r", "Run MCP tool «r» on server «F»?\nAllow?", "src", "r", "F"}},
         R"({"id":"confirm-c6","mcp_server":"F","mcp_tool":"r","message":"Run MCP tool «r» on server «F»?\nAllow?","place":"src","tool":"mcp__f__r","type":"confirm_request"})"},
        {"plan_proposed",
         {E::PlanProposed{"plan-1-2", plan}},
         R"({"id":"plan-1-2","plan":{"steps":[{"description":"read","status":"pending"},{"description":"fix","status":"in_progress"}],"title":null},"type":"plan_proposed"})"},
        {"plan_approved", {E::PlanApproved{}}, R"({"type":"plan_approved"})"},
        {"plan_rejected", {E::PlanRejected{}}, R"({"type":"plan_rejected"})"},
        {"plan_step_start",
         {E::PlanStepStart{0, "read"}},
         R"({"description":"read","index":0,"type":"plan_step_start"})"},
        {"plan_step_done", {E::PlanStepDone{1, "fix"}}, R"({"description":"fix","index":1,"type":"plan_step_done"})"},
        {"usage without layers",
         {E::Usage{1, 10, 2, 10, 64000, false, std::nullopt}},
         R"({"compacted":false,"context_limit":64000,"context_tokens":10,"input_tokens":10,"iteration":1,"output_tokens":2,"type":"usage"})"},
        {"usage with layers",
         {E::Usage{2, 20, 4, 12, 64000, true, layers}},
         R"({"compacted":true,"context_limit":64000,"context_tokens":12,"input_tokens":20,"iteration":2,"layers":{"cold_entries":2,"cold_tokens":6,"hot_msgs":3,"hot_tokens":40,"limit":64000,"total_tokens":51,"warm_entries":1,"warm_tokens":5},"output_tokens":4,"type":"usage"})"},
        {"done",
         {E::Done{"answer", 3, 30, 6, 14, 64000, true}},
         R"({"context_limit":64000,"context_tokens":14,"hit_iteration_cap":true,"input_tokens":30,"iterations":3,"output_tokens":6,"response":"answer","type":"done"})"},
        {"error", {E::Error{"cancelled"}}, R"({"message":"cancelled","type":"error"})"},
        {"notice", {E::Notice{"note"}}, R"({"message":"note","type":"notice"})"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every variant that
    // changed.
    for (const auto& c : cases)
        EXPECT_EQ(dump_json(serialize_agent_event(c.event)), c.text) << c.name;
}

// Counterpart of the null title above, and it covers the two step states the table does not use,
// done and skipped.
TEST(AgentEventPayload, TitledPlanKeepsItsTitle)
{
    Plan plan{std::string("Fix"), {PlanStep{"a", StepStatus::done}, PlanStep{"b", StepStatus::skipped}}};
    EXPECT_EQ(
        dump_json(serialize_agent_event(AgentEvent{E::PlanProposed{"p", plan}})),
        R"({"id":"p","plan":{"steps":[{"description":"a","status":"done"},{"description":"b","status":"skipped"}],"title":"Fix"},"type":"plan_proposed"})");
}

TEST(AgentEventChannel, SendingToAClosedChannelIsDropped)
{
    // Both ends stay in scope until the test returns, so the send below meets a receiver that was
    // closed explicitly and not one that was destroyed.
    auto [tx, rx] = runtime::channel<AgentEvent>();
    rx.close();
    send_event(tx, AgentEvent{E::Token{"x"}}); // must neither block nor throw
    SUCCEED();
}

} // namespace
} // namespace tavrin::agent
