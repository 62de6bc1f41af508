/*
 * Turns an event into its tagged JSON payload. members() writes the fields of the alternative the
 * variant holds, agent_event_type() finds the tag by that alternative's index, and
 * serialize_agent_event() joins the two and sorts the keys last. The order of the assignments in
 * between therefore has no effect on the output.
 */
#include "agent/events.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "base/json_object.hpp"

namespace tavrin::agent {
namespace {

// Gathers the call operators of its lambdas into one overload set, from which std::visit picks by
// type. There is no catch-all, so an alternative added to the variant without a lambda of its own
// does not compile.
template<class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the braces deduce the lambdas' types, which have no names to write out.
template<class... F>
Overloaded(F...) -> Overloaded<F...>;

Json metrics_json(const std::map<std::string, double>& metrics)
{
    Json out = Json::object();
    // JSON has no form for NaN or infinity, so such a value turns into null while its name stays
    // visible to the reader.
    for (const auto& [name, value] : metrics) // std::map: already in byte order
        append_member(out, name, std::isfinite(value) ? Json(value) : Json(nullptr));
    return out;
}

Json members(const AgentEvent& event)
{
    using E = AgentEvent;
    Json o = Json::object();
    std::visit(
        Overloaded{
            [&](const E::Token& e) { o["text"] = e.text; },
            [&](const E::ToolStart& e) {
        o["name"] = e.name;
        o["call_id"] = e.call_id;
            },
            [&](const E::ToolOutput& e) {
        o["name"] = e.name;
        o["call_id"] = e.call_id;
        o["text"] = e.text;
        },
        [&](const E::ToolDone& e) {
        o["name"] = e.name;
        o["call_id"] = e.call_id;
        o["success"] = e.success;
        o["summary"] = e.summary;
        // An absent map leaves the member out, whereas a present but empty one is written as an
        // empty object.
        if (e.metrics)
            o["metrics"] = metrics_json(*e.metrics);
        },
        [&](const E::ConfirmRequest& e) {
        o["id"] = e.id;
        o["tool"] = e.tool;
        o["message"] = e.message;
        if (e.place)
            o["place"] = *e.place;
        if (e.mcp_tool)
            o["mcp_tool"] = *e.mcp_tool;
        if (e.mcp_server)
            o["mcp_server"] = *e.mcp_server;
    },
        [&](const E::PlanProposed& e) {
        o["id"] = e.id;
        o["plan"] = plan_json(e.plan);
        }, [&](const E::PlanApproved&) {}, [&](const E::PlanRejected&) {},
        [&](const E::PlanStepStart& e) {
        o["index"] = e.index;
        o["description"] = e.description;
        },
        [&](const E::PlanStepDone& e) {
        o["index"] = e.index;
        o["description"] = e.description;
        },
        [&](const E::Usage& e) {
        o["iteration"] = e.iteration;
        o["input_tokens"] = e.input_tokens;
        o["output_tokens"] = e.output_tokens;
        o["context_tokens"] = e.context_tokens;
        o["context_limit"] = e.context_limit;
        o["compacted"] = e.compacted;
        if (e.layers)
            o["layers"] = layer_stats_json(*e.layers);
        },
        [&](const E::Done& e) {
        o["response"] = e.response;
        o["iterations"] = e.iterations;
        o["input_tokens"] = e.input_tokens;
        o["output_tokens"] = e.output_tokens;
        o["context_tokens"] = e.context_tokens;
        o["context_limit"] = e.context_limit;
        o["hit_iteration_cap"] = e.hit_iteration_cap;
        }, [&](const E::Error& e) { o["message"] = e.message; }, [&](const E::Notice& e) { o["message"] = e.message; },
        }, event.value);
    return o;
}

} // namespace

std::string_view agent_event_type(const AgentEvent& event)
{
    // Position is the only link between a tag and its type, so this list must follow the variant's
    // order: Token has index 0 and gives "token", ConfirmRequest has index 4 and gives
    // "confirm_request".
    static constexpr std::string_view tags[] = {
        "token",         "tool_start",    "tool_output",   "tool_done",       "confirm_request",
        "plan_proposed", "plan_approved", "plan_rejected", "plan_step_start", "plan_step_done",
        "usage",         "done",          "error",         "notice",
    };
    // Compares the lengths alone; two tags in swapped places would still compile.
    static_assert(std::size(tags) == std::variant_size_v<decltype(event.value)>);
    return tags[event.value.index()];
}

Json serialize_agent_event(const AgentEvent& event)
{
    Json payload = members(event);
    payload["type"] = std::string(agent_event_type(event));
    // Sorting has to come after "type" is added, or the tag would stand out of order. A tool_start
    // event comes out as call_id, name, type.
    return sorted_keys(std::move(payload));
}

} // namespace tavrin::agent
