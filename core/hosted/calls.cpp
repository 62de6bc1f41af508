/*
 * Maps each platform operation to one request: log, build the path, send, read the reply. The
 * reading calls use get_data, so the client's checks and the "data" envelope decide their errors,
 * while track_usage calls send directly because it needs only the status. Paths and most log
 * formats come from texts.hpp; fmt::runtime checks them only when they run, so their placeholders
 * must fit the arguments passed here.
 */
#include "hosted/calls.hpp"

#include "base/log.hpp"
#include "config/credentials.hpp"
#include "hosted/platform_error.hpp"
#include "hosted/texts.hpp"
#include "hosted/url_encode.hpp"

namespace tavrin::hosted {

namespace {

constexpr std::int64_t default_page = 1;
constexpr std::int64_t default_limit = 50;

// Passes the page first and the limit second. Only absent values are replaced: no page with limit
// 20 gives 1 and 20, while a given 0 goes through unchanged.
std::string page_path(std::string_view templ, std::optional<std::int64_t> page, std::optional<std::int64_t> limit)
{
    return fmt::format(fmt::runtime(templ), page.value_or(default_page), limit.value_or(default_limit));
}

} // namespace

void log_platform_call(std::string_view name)
{
    log::get(texts::log_target)->info("mcp {}", name);
}

Result<std::vector<SuiteSummary>> list_suites(const PlatformClient& client, std::optional<std::int64_t> page,
                                              std::optional<std::int64_t> limit)
{
    log_platform_call("list_suites");
    return client.get_data<std::vector<SuiteSummary>>(page_path(texts::suites_path, page, limit));
}

Result<std::vector<AgentSummary>> list_agents(const PlatformClient& client, std::optional<std::int64_t> page,
                                              std::optional<std::int64_t> limit)
{
    log_platform_call("list_agents");
    return client.get_data<std::vector<AgentSummary>>(page_path(texts::agents_path, page, limit));
}

Result<SuiteDetail> get_suite(const PlatformClient& client, std::string_view id)
{
    log::get(texts::log_target)->info(fmt::runtime(texts::log_get_suite), id);
    // An id that cannot be encoded fails here, after the log line but before any request.
    std::string segment = TRY(path_segment(id));
    return client.get_data<SuiteDetail>(fmt::format(fmt::runtime(texts::suite_path), segment));
}

Result<Json> run_agent_by_name(const PlatformClient& client, std::string_view name,
                               std::optional<std::string_view> context)
{
    log::get(texts::log_target)->info(fmt::runtime(texts::log_run_agent_by_name), name);
    Query query{{"name", std::string(name)}};
    // A context that is given but empty is still added to the query.
    if (context)
        query.emplace_back("context", std::string(*context));
    return client.get_data<Json>(with_query(texts::agent_run_path, query));
}

Result<void> track_usage(const PlatformClient& client, std::string_view action, std::optional<Json> context)
{
    // The empty token needs its own test, because send refuses only an absent one.
    if (!client.api_token() || client.api_token()->empty())
        return fail(std::string(texts::usage_not_authenticated));
    Json body = Json::object();
    body["action"] = std::string(action);
    if (context)
        body["context"] = std::move(*context);
    // In this mode the body is kept only for a failure status, where it becomes part of the error
    // below.
    auto reply = TRY(client.send(Method::post, texts::usage_path, &body, ReplyBody::only_on_failure));
    if (reply.status >= 200 && reply.status <= 299)
        return {};
    return std::unexpected(PlatformError::api(reply.status, std::move(reply.body)).to_error());
}

Result<PlatformClient> load_platform_client(const config::TavrinConfig& config)
{
    auto credentials = TRY(config::resolve_account_credentials(config, std::nullopt));
    // A failure to create the HTTP client does not show here; the constructor stores it and the
    // first send that gets that far returns it.
    return PlatformClient(std::move(credentials.api_base), std::move(credentials.api_token));
}

} // namespace tavrin::hosted
