/*
 * Converts between JSON and the platform's records. Each reader opens its value through
 * open_record with the field names, then fetches the fields by name and gives up at the first one
 * that fails, so no half-filled record gets out. The writers go the other way and put null where
 * an optional is absent, which keeps the set of keys constant.
 */
#include "hosted/records.hpp"

#include "hosted/envelope.hpp"

namespace tavrin {

namespace {

// Record::open, and in the array form every field must be there: a short array fails
// like the reader's other length errors.
Result<Record> open_record(const Json& v, std::string_view name, std::vector<std::string_view> fields)
{
    // Taken before fields is moved away in the next statement, since the error text needs the
    // count.
    size_t count = fields.size();
    auto rec = TRY(Record::open(v, name, std::move(fields)));
    // An AgentSummary has nine fields, so an array of eight fails with "struct AgentSummary with 9
    // elements". Objects are not checked for completeness here; a missing key shows up when the
    // field is fetched.
    if (v.is_array() && v.size() < count)
        return fail(invalid_length(v.size(), fmt::format("struct {} with {} elements", name, count)));
    return rec;
}

// Fetches the raw JSON because a record id need not be a plain string; record_id_to_string then
// flattens it to text. The key itself is required.
Result<std::string> record_id(const Record& rec, std::string_view field)
{
    Json value = TRY(rec.req<Json>(field));
    return hosted::record_id_to_string(value);
}

Json optional_json(const std::optional<std::string>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

} // namespace

Result<hosted::SuiteSummary> JsonRead<hosted::SuiteSummary>::read(const Json& v)
{
    // The names serve the array form as well, where position decides the field, so their order
    // must follow the struct's. A new field has to be added here, in the struct and in to_json.
    auto rec = TRY(open_record(v, "SuiteSummary", {"id", "title", "description", "tags", "step_count", "updated_at"}));
    hosted::SuiteSummary s;
    s.id = TRY(record_id(rec, "id"));
    s.title = TRY(rec.req<std::string>("title"));
    s.description = TRY(rec.opt<std::string>("description"));
    s.tags = TRY(rec.opt<std::vector<std::string>>("tags"));
    // The only field in these readers with a default: a missing count reads as 0, whereas
    // SuiteDetail requires its count.
    s.step_count = TRY(rec.def<std::int64_t>("step_count", 0));
    s.updated_at = TRY(rec.opt<std::string>("updated_at"));
    return s;
}

Result<hosted::AgentSummary> JsonRead<hosted::AgentSummary>::read(const Json& v)
{
    auto rec = TRY(open_record(v, "AgentSummary",
                               {"id", "name", "task_suite_id", "task_suite_title", "trigger_mode",
                                "file_write_permission", "step_strategy", "failure_policy", "updated_at"}));
    hosted::AgentSummary a;
    a.id = TRY(record_id(rec, "id"));
    a.name = TRY(rec.req<std::string>("name"));
    // The suite reference is flattened in the same way as the agent's own id, so it can be
    // compared with SuiteSummary::id as text.
    a.task_suite_id = TRY(record_id(rec, "task_suite_id"));
    a.task_suite_title = TRY(rec.opt<std::string>("task_suite_title"));
    a.trigger_mode = TRY(rec.req<std::string>("trigger_mode"));
    a.file_write_permission = TRY(rec.req<std::string>("file_write_permission"));
    a.step_strategy = TRY(rec.req<std::string>("step_strategy"));
    a.failure_policy = TRY(rec.req<std::string>("failure_policy"));
    a.updated_at = TRY(rec.opt<std::string>("updated_at"));
    return a;
}

Result<hosted::SuiteStep> JsonRead<hosted::SuiteStep>::read(const Json& v)
{
    auto rec = TRY(open_record(v, "SuiteStep",
                               {"position", "step_title", "prompt_type", "prompt_id", "title_snapshot",
                                "content_preview", "content"}));
    hosted::SuiteStep s;
    // The number is stored as read; it is not checked for range, gaps or duplicates.
    s.position = TRY(rec.req<std::int64_t>("position"));
    s.step_title = TRY(rec.req<std::string>("step_title"));
    s.prompt_type = TRY(rec.req<std::string>("prompt_type"));
    s.prompt_id = TRY(rec.opt<std::string>("prompt_id"));
    s.title_snapshot = TRY(rec.req<std::string>("title_snapshot"));
    s.content_preview = TRY(rec.req<std::string>("content_preview"));
    s.content = TRY(rec.req<std::string>("content"));
    return s;
}

Result<hosted::SuiteDetail> JsonRead<hosted::SuiteDetail>::read(const Json& v)
{
    auto rec = TRY(open_record(v, "SuiteDetail", {"id", "title", "description", "tags", "step_count", "steps"}));
    hosted::SuiteDetail s;
    // Read as a plain string without flattening, so a record object that SuiteSummary would accept
    // fails here.
    s.id = TRY(rec.req<std::string>("id"));
    s.title = TRY(rec.req<std::string>("title"));
    s.description = TRY(rec.opt<std::string>("description"));
    s.tags = TRY(rec.opt<std::vector<std::string>>("tags"));
    // Not compared with the size of steps below, so code that walks the steps should go by the
    // list itself.
    s.step_count = TRY(rec.req<std::uint64_t>("step_count"));
    s.steps = TRY(rec.req<std::vector<hosted::SuiteStep>>("steps"));
    return s;
}

Result<hosted::TestOrbelwrightArgs> JsonRead<hosted::TestOrbelwrightArgs>::read(const Json& v)
{
    // Every member is optional, so {} reads as all absent, yet an array must still have all three
    // entries, with null for those not given.
    auto rec = TRY(open_record(v, "TestOrbelwrightArgs", {"api_base", "api_token", "profile_id"}));
    hosted::TestOrbelwrightArgs a;
    a.api_base = TRY(rec.opt<std::string>("api_base"));
    a.api_token = TRY(rec.opt<std::string>("api_token"));
    a.profile_id = TRY(rec.opt<std::string>("profile_id"));
    return a;
}

} // namespace tavrin

namespace tavrin::hosted {

Json to_json(const SuiteSummary& s)
{
    Json out = Json::object();
    out["id"] = s.id;
    out["title"] = s.title;
    out["description"] = optional_json(s.description);
    // Keeps an absent list (null) apart from an empty one ([]).
    out["tags"] = s.tags ? Json(*s.tags) : Json(nullptr);
    out["step_count"] = s.step_count;
    out["updated_at"] = optional_json(s.updated_at);
    return out;
}

Json to_json(const AgentSummary& a)
{
    Json out = Json::object();
    out["id"] = a.id;
    out["name"] = a.name;
    out["task_suite_id"] = a.task_suite_id;
    out["task_suite_title"] = optional_json(a.task_suite_title);
    out["trigger_mode"] = a.trigger_mode;
    out["file_write_permission"] = a.file_write_permission;
    out["step_strategy"] = a.step_strategy;
    out["failure_policy"] = a.failure_policy;
    out["updated_at"] = optional_json(a.updated_at);
    return out;
}

Json to_json(const TestOrbelwrightArgs& a)
{
    Json out = Json::object();
    out["api_base"] = optional_json(a.api_base);
    // The token is written out in full, so the result is as confidential as the form values
    // themselves.
    out["api_token"] = optional_json(a.api_token);
    out["profile_id"] = optional_json(a.profile_id);
    return out;
}

Result<TestOrbelwrightArgs> read_test_orbelwright_args(const Json& value)
{
    // Null is handled before the strict reader, which expects an object or an array. With all
    // members absent, choose_connection falls back to the stored credentials.
    if (value.is_null())
        return TestOrbelwrightArgs{};
    return read_json<TestOrbelwrightArgs>(value);
}

} // namespace tavrin::hosted
