#pragma once
// The platform's records as the client reads them (strict: an object, or an array of
// exactly the fields in declaration order; a repeated key fails at parse time; unknown
// keys are ignored) and as the commands write them back (every key in declaration order,
// an absent optional as null). Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::hosted {

// One entry of the task-suite list.
struct SuiteSummary {
    std::string id; // a record id, flattened (record_id_to_string); null reads as "null"
    std::string title;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> tags;
    std::int64_t step_count = 0; // absent: 0; null or a fraction fails
    std::optional<std::string> updated_at;

    bool operator==(const SuiteSummary&) const = default;
};

// One entry of the task-agent list; texts pass through as the platform sends them.
struct AgentSummary {
    std::string id; // record id, flattened
    std::string name;
    std::string task_suite_id; // record id, flattened
    std::optional<std::string> task_suite_title;
    std::string trigger_mode;
    std::string file_write_permission;
    std::string step_strategy;
    std::string failure_policy;
    std::optional<std::string> updated_at;

    bool operator==(const AgentSummary&) const = default;
};

// One step of a task suite.
struct SuiteStep {
    std::int64_t position = 0; // the platform's own number; runs go in list order
    std::string step_title;
    std::string prompt_type;
    std::optional<std::string> prompt_id;
    std::string title_snapshot;
    std::string content_preview;
    std::string content;

    bool operator==(const SuiteStep&) const = default;
};

// One task suite with its steps, as a run fetches it.
struct SuiteDetail {
    std::string id; // a text here, not a record object
    std::string title;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> tags;
    std::uint64_t step_count = 0;
    std::vector<SuiteStep> steps; // the platform's order

    bool operator==(const SuiteDetail&) const = default;
};

// The connection test's form values; each may be absent (missing or null).
struct TestOrbelwrightArgs {
    std::optional<std::string> api_base;
    std::optional<std::string> api_token;
    std::optional<std::string> profile_id;

    bool operator==(const TestOrbelwrightArgs&) const = default;
};

Json to_json(const SuiteSummary& suite);
Json to_json(const AgentSummary& agent);
Json to_json(const TestOrbelwrightArgs& args);

template<class T>
Json to_json_array(const std::vector<T>& items)
{
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

// The command argument: null means every member absent.
Result<TestOrbelwrightArgs> read_test_orbelwright_args(const Json& value);

} // namespace tavrin::hosted

namespace tavrin {

template<>
struct JsonRead<hosted::SuiteSummary> {
    static Result<hosted::SuiteSummary> read(const Json& v);
};
template<>
struct JsonRead<hosted::AgentSummary> {
    static Result<hosted::AgentSummary> read(const Json& v);
};
template<>
struct JsonRead<hosted::SuiteStep> {
    static Result<hosted::SuiteStep> read(const Json& v);
};
template<>
struct JsonRead<hosted::SuiteDetail> {
    static Result<hosted::SuiteDetail> read(const Json& v);
};
template<>
struct JsonRead<hosted::TestOrbelwrightArgs> {
    static Result<hosted::TestOrbelwrightArgs> read(const Json& v);
};

} // namespace tavrin
