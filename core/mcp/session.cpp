/*
 * Runs the client side of an MCP session over a transport it owns. The public operations build
 * their parameters and go through request(), which numbers and sends the message, and on an
 * expired session repeats the handshake and sends once more. Raw results then pass through the two
 * readers, which check the shape and fail with a message naming the method. initialize() has to
 * succeed before tools are listed or called. The id counter is shared by all requests, so ids keep
 * rising across repeated handshakes.
 */
#include "mcp/session.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/json.hpp"
#include "mcp/texts.hpp"

namespace tavrin::mcp {

namespace {

Error bad_result(std::string_view method, std::string_view what)
{
    return Error(fmt::format("invalid {} result: {}", method, what));
}

} // namespace

Json empty_object_schema()
{
    return sorted_keys(Json{{"type", "object"}, {"properties", Json::object()}});
}

const std::vector<std::string>& known_protocol_revisions()
{
    // The handshake asks for the first entry but accepts any of them in the answer, so adding one
    // here widens what is accepted.
    static const std::vector<std::string> revisions{texts::protocol_revision, "2025-06-18", "2025-03-26", "2024-11-05"};
    return revisions;
}

Result<std::vector<ListedTool>> read_tool_page(const Json& result, std::optional<std::string>& next_cursor)
{
    constexpr std::string_view method = "tools/list";
    // list_tools() passes in the cursor it has just sent. Without this reset the last page, which
    // carries none, would seem to announce another.
    next_cursor.reset();
    if (!result.is_object())
        return fail(bad_result(method, fmt::format("expected an object, found {}", describe_unexpected(result))));
    auto tools = result.find("tools");
    if (tools == result.end() || !tools->is_array())
        return fail(bad_result(method, "\"tools\" is not a list"));
    std::vector<ListedTool> out;
    out.reserve(tools->size());
    for (const auto& t : *tools) {
        if (!t.is_object())
            return fail(bad_result(method, "a tool is not an object"));
        auto name = t.find("name");
        if (name == t.end() || !name->is_string())
            return fail(bad_result(method, "a tool has no \"name\" text"));
        ListedTool tool;
        tool.name = name->get<std::string>();
        // A null description counts as absent and leaves the text empty. Any other non-text value
        // fails the whole page, unlike an odd schema below.
        if (auto d = t.find("description"); d != t.end() && !d->is_null()) {
            if (!d->is_string())
                return fail(bad_result(method, fmt::format("the description of {} is not a text", tool.name)));
            tool.description = d->get<std::string>();
        }
        // Kept as reported, whatever JSON it is: the catalogue offers it unchanged, and
        // one odd tool must not cost the server its other tools.
        if (auto schema = t.find("inputSchema"); schema != t.end() && !schema->is_null())
            tool.input_schema = sorted_keys(*schema);
        else
            tool.input_schema = empty_object_schema();
        // A missing or oddly shaped "execution" is ignored, which leaves needs_task false and the
        // tool callable.
        if (auto exec = t.find("execution"); exec != t.end() && exec->is_object())
            if (auto task = exec->find("taskSupport"); task != exec->end() && task->is_string())
                tool.needs_task = *task == "required";
        out.push_back(std::move(tool));
    }
    if (auto c = result.find("nextCursor"); c != result.end() && !c->is_null()) {
        if (!c->is_string())
            return fail(bad_result(method, "\"nextCursor\" is not a text"));
        next_cursor = c->get<std::string>();
    }
    return out;
}

Result<CallResult> read_call_result(const Json& result)
{
    constexpr std::string_view method = "tools/call";
    if (!result.is_object())
        return fail(bad_result(method, fmt::format("expected an object, found {}", describe_unexpected(result))));
    CallResult out;
    // Absent and null both mean no error, but a value such as "true" in quotes is refused rather
    // than guessed at.
    if (auto e = result.find("isError"); e != result.end() && !e->is_null()) {
        if (!e->is_boolean())
            return fail(bad_result(method, "\"isError\" is not a boolean"));
        out.is_error = e->get<bool>();
    }
    auto content = result.find("content");
    // A result without content is valid: the list stays empty and the error flag read above is
    // kept.
    if (content == result.end() || content->is_null())
        return out;
    if (!content->is_array())
        return fail(bad_result(method, "\"content\" is not a list"));
    for (const auto& item : *content) {
        if (!item.is_object())
            return fail(bad_result(method, "a content item is not an object"));
        auto type = item.find("type");
        if (type == item.end() || !type->is_string())
            return fail(bad_result(method, "a content item has no \"type\" text"));
        // Only text items are checked beyond their type; other kinds are passed on as sent.
        if (*type == "text") {
            auto text = item.find("text");
            if (text == item.end() || !text->is_string())
                return fail(bad_result(method, "a text item has no \"text\""));
        }
        out.content.push_back(item);
    }
    return out;
}

McpSession::McpSession(std::unique_ptr<Transport> transport, std::chrono::milliseconds cancel_bound)
    : m_transport(std::move(transport)), m_cancel_bound(cancel_bound)
{
}
McpSession::McpSession(McpSession&&) noexcept = default;
McpSession& McpSession::operator=(McpSession&&) noexcept = default;
McpSession::~McpSession() = default;

// Errors other than an expired session come back at once, without a second send.
Result<Json> McpSession::request(std::string_view method, Json params, const Wait& wait)
{
    // Built once: a tool call's arguments may be large, and a second send reuses them.
    Json message = make_request(0, method, std::move(params));
    auto answer = send_request(message, method, wait);
    // A session the server has forgotten is started again once, and the request sent
    // once more; a second refusal is the answer.
    if (!answer && answer.error().code == session_expired && method != "initialize") {
        // initialize() comes back through request(), so the method test above is what stops an
        // expired handshake from calling itself without end. If the new handshake fails, its error
        // is returned and the request is not repeated.
        TRY(initialize(wait));
        answer = send_request(message, method, wait);
    }
    return answer;
}

Result<Json> McpSession::send_request(Json& message, std::string_view method, const Wait& wait)
{
    std::int64_t id = m_next_id++;
    // Replaces the placeholder 0, or the id of the first send. If a call went out as 3 and its
    // session had expired, the new handshake takes 4 and the call is repeated as 5, so an answer
    // to 3 cannot be taken for it.
    message["id"] = id;
    auto answer = m_transport->request(message, Json(id), wait);
    // The server may otherwise work on to the end of a request nobody awaits. The
    // handshake itself is never cancelled.
    if (!answer && method != "initialize" &&
        (answer.error().code == error_code::cancelled || answer.error().code == error_code::timed_out)) {
        // The notice gets its own time limit because the caller's wait is already used up or
        // stopped. Its outcome is dropped, so the caller sees the original error.
        std::string reason = answer.error().code == error_code::cancelled
                                 ? std::string(texts::cancel_reason_stopped)
                                 : fmt::format(fmt::runtime(texts::cancel_reason_timed_out), wait.bound.count());
        (void)m_transport->notify(make_cancelled(Json(id), reason), Wait::within(m_cancel_bound));
    }
    return answer;
}

Result<void> McpSession::initialize(const Wait& wait)
{
    auto done = handshake(wait);
    // The server forgot the session between the two messages (it restarted): one
    // more handshake starts another.
    if (!done && done.error().code == session_expired)
        done = handshake(wait);
    return done;
}

Result<void> McpSession::handshake(const Wait& wait)
{
    // Empty capabilities tell the server that this client offers no optional features.
    Json params = Json::object();
    params["protocolVersion"] = texts::protocol_revision;
    params["capabilities"] = Json::object();
    Json info = Json::object();
    info["name"] = texts::client_name;
    info["version"] = texts::client_version;
    params["clientInfo"] = std::move(info);
    Json result = TRY(request("initialize", std::move(params), wait));

    constexpr std::string_view method = "initialize";
    if (!result.is_object())
        return fail(bad_result(method, fmt::format("expected an object, found {}", describe_unexpected(result))));
    auto version = result.find("protocolVersion");
    if (version == result.end() || !version->is_string())
        return fail(bad_result(method, "\"protocolVersion\" is not a text"));
    auto v = version->get<std::string>();
    const auto& known = known_protocol_revisions();
    // A server may answer with an older revision than the one asked for, for instance
    // "2024-11-05". One outside the list ends the handshake before the server is told that it is
    // complete.
    if (std::find(known.begin(), known.end(), v) == known.end())
        return failf("the server speaks protocol revision {}, which this client does not support", v);
    if (auto caps = result.find("capabilities"); caps == result.end() || !caps->is_object())
        return fail(bad_result(method, "\"capabilities\" is not an object"));
    // Stored only after all checks have passed, and handed to the transport before the
    // notification goes through it.
    m_version = v;
    m_transport->set_protocol_version(m_version);
    // An expired session reported here reaches initialize(), which then runs the handshake a
    // second time.
    TRY(m_transport->notify(make_notification("notifications/initialized"), wait));
    return {};
}

Result<std::vector<ListedTool>> McpSession::list_tools(const Wait& wait)
{
    std::vector<ListedTool> all;
    std::optional<std::string> cursor;
    // Holds each cursor received so far. If the pages return "a", "b" and "a" again, the third
    // page ends the listing with an error and the tools gathered until then are dropped.
    std::set<std::string> seen;
    for (;;) {
        Json params = Json::object();
        if (cursor)
            params["cursor"] = *cursor;
        // Every page uses the same wait, so its deadline covers the whole listing and not each
        // page.
        Json result = TRY(request("tools/list", std::move(params), wait));
        // Overwrites the cursor just sent with the one for the next page, or clears it after the
        // last.
        auto page = TRY(read_tool_page(result, cursor));
        std::move(page.begin(), page.end(), std::back_inserter(all));
        if (!cursor)
            return all;
        // A cursor seen before would page forever.
        if (!seen.insert(*cursor).second)
            return failf("the server repeated the page cursor {}", *cursor);
    }
}

Result<CallResult> McpSession::call_tool(std::string_view name, Json arguments, const Wait& wait)
{
    Json params = Json::object();
    params["name"] = name;
    params["arguments"] = std::move(arguments);
    Json result = TRY(request("tools/call", std::move(params), wait));
    // A tool that reports its own failure still gives a successful Result with is_error set; a
    // failed Result means the exchange itself went wrong.
    return read_call_result(result);
}

void McpSession::close(const Wait& wait)
{
    // A session that has been moved from holds no transport, and closing it does nothing.
    if (m_transport)
        m_transport->close(wait);
}

} // namespace tavrin::mcp
