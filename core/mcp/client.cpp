/*
 * Carries out one operation on a configured MCP server: listing its tools or calling one of them.
 * Both get a session with its handshake done from open_mcp_session, which picks the child process
 * or HTTP by the profile's transport, then send their request and close. Errors keep their code on
 * the way up so that end_abandoned can branch on it; call_mcp_tool finally flattens them into a
 * failed outcome. A listing spends one time bound on all its steps up to the result, while a call
 * has separate bounds for connecting and calling.
 */
#include "mcp/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "config/records.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/texts.hpp"
#include "net/http_fields.hpp"
#include "process/child.hpp"

namespace tavrin::mcp {

namespace {

// The error of a failed step with the step's frame around it; the code (time-out,
// cancel) is kept for callers that branch on it.
Error framed(const char* frame, const Error& e)
{
    // fmt::runtime skips the compile-time check, so a frame that asks for more than this one
    // argument would throw when formatted.
    return Error(fmt::format(fmt::runtime(frame), e.message), e.code);
}

// The earlier of `a` and a fresh bound, both under a's stop token. With 10 s left and a bound of 2
// s the result is 2 s; with 500 ms left it is `a`.
Wait min_wait(const Wait& a, std::chrono::milliseconds bound)
{
    Wait b = Wait::within(bound, a.stop);
    return b.deadline < a.deadline ? b : a;
}

// After a request was given up (stopped or timed out, and cancelled towards the
// server) the session is still ended in order, within its own short bound: an HTTP
// session is deleted, a child gets its end of input before it is killed.
void end_abandoned(McpSession& session, const Error& e, const McpOptions& options)
{
    // The stop token is left out on purpose: after a cancel it may already be set and would cut
    // this close short. Other errors get no close here; the caller just drops the session.
    if (e.code == error_code::cancelled || e.code == error_code::timed_out)
        session.close(Wait::within(options.limits.close));
}

} // namespace

Result<HeaderList> checked_http_headers(const config::McpServerProfile& profile)
{
    HeaderList out;
    for (const auto& [name, value] : profile.headers) {
        // The first bad header fails the whole set. The error texts are given the header's name,
        // not its value.
        if (!net::is_http_token(name))
            return failf(fmt::runtime(texts::http_bad_header_name), name, texts::header_name_reason);
        if (!net::is_valid_header_value(value))
            return failf(fmt::runtime(texts::http_bad_header_value), name, texts::header_value_reason);
        // A later name replaces an earlier one in its place, spelling included: "X-Key" followed
        // by "x-key" leaves one entry, "x-key" with the second value.
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& h) { return iequals_ascii(h.first, name); });
        if (same != out.end())
            *same = {name, value};
        else
            out.emplace_back(name, value);
    }
    return out;
}

Result<McpSession> connect_stdio_session(const config::McpServerProfile& profile, const Wait& wait,
                                         const McpOptions& options)
{
    auto host = host_launch_platform();
    // A platform in the options overrides the host's launch rules; a command that cannot be
    // resolved returns here, before a process exists.
    auto launch = TRY(resolve_stdio_command(profile, options.platform ? *options.platform : host));

    process::Command command;
    command.program = launch.program;
    command.args = launch.args;
    if (launch.cwd)
        command.cwd = std::filesystem::path(*launch.cwd);
    // The app's own key reaches the server only when its settings name it
    // (process/child_environment.hpp).
    for (auto& [name, value] : launch.env)
        command.env.emplace_back(name, value);
    command.stdin_mode = process::Stdin::pipe;
    command.stdout_mode = process::Output::pipe;
    // Never read, so never a pipe that could fill up and stall the server.
    command.stderr_mode = process::Output::null;

    auto child = process::Child::spawn(command);
    if (!child)
        return failf(fmt::runtime(texts::stdio_spawn_failed), child.error().message);

    // From here the session owns the transport and, through it, the child, so returning on a
    // failed handshake drops them together.
    McpSession session(make_stdio_transport(std::move(*child), profile.id, options.limits.close), options.limits.close);
    if (auto done = session.initialize(wait); !done)
        return fail(framed(texts::stdio_connect_failed, done.error()));
    return session;
}

Result<McpSession> connect_http_session(const config::McpServerProfile& profile, const Wait& wait,
                                        const McpOptions& options)
{
    // A missing URL and one of only spaces end in the same error.
    std::string url = profile.url ? std::string(trim_ascii_space(*profile.url)) : std::string{};
    if (url.empty())
        return fail(texts::http_missing_url);
    auto headers = TRY(checked_http_headers(profile));
    // "http" and "sse" share one transport; the difference here is the label in the error text.
    const char* label = profile.transport == "sse" ? texts::label_sse : texts::label_http;
    // Shared by a transport that cannot be made and a failed handshake; keeps the code as framed()
    // does.
    auto handshake_failed = [&](const Error& e) {
        return Error(fmt::format(fmt::runtime(texts::http_connect_failed), label, e.message), e.code);
    };

    auto transport = make_http_transport(std::move(url), std::move(headers), profile.id);
    if (!transport)
        return fail(handshake_failed(transport.error()));
    McpSession session(std::move(*transport), options.limits.close);
    if (auto done = session.initialize(wait); !done)
        return fail(handshake_failed(done.error()));
    return session;
}

Result<McpSession> open_mcp_session(const config::McpServerProfile& profile, const Wait& wait,
                                    const McpOptions& options)
{
    if (profile.transport == "stdio")
        return connect_stdio_session(profile, wait, options);
    if (profile.transport == "http" || profile.transport == "sse")
        return connect_http_session(profile, wait, options);
    return failf(fmt::runtime(texts::unsupported_transport), profile.transport);
}

Result<std::vector<McpToolInfo>> connect_mcp_server(const config::McpServerProfile& profile, const McpOptions& options)
{
    // One bound for start, handshake and listing together.
    Wait wait = Wait::within(options.limits.connect, options.stop);
    auto session = open_mcp_session(profile, wait, options);
    // Already framed by the connect function, so it is passed on without a second frame.
    if (!session)
        return fail(session.error());
    auto tools = session->list_tools(wait);
    if (!tools) {
        end_abandoned(*session, tools.error(), options);
        return fail(framed(texts::list_failed, tools.error()));
    }
    // The close may use only what is left of the connect bound, and no more than its own limit.
    session->close(min_wait(wait, options.limits.close));

    std::vector<McpToolInfo> out;
    out.reserve(tools->size());
    for (auto& t : *tools) {
        if (t.needs_task) {
            log::get(texts::log_target)->info(fmt::runtime(texts::tool_needs_tasks), profile.id, t.name);
            continue;
        }
        out.push_back({profile.id, std::move(t.name), std::move(t.description), std::move(t.input_schema)});
    }
    return out;
}

// For example, 5 becomes {"value": 5} and [1, 2] becomes {"value": [1, 2]}.
Json mcp_call_arguments(Json arguments)
{
    if (arguments.is_null())
        return Json::object();
    if (arguments.is_object())
        return arguments;
    Json wrapped = Json::object();
    wrapped["value"] = std::move(arguments);
    return wrapped;
}

McpCallOutcome call_mcp_tool(const config::McpServerProfile& profile, std::string_view tool_name, Json arguments,
                             const McpOptions& options)
{
    Json args = mcp_call_arguments(std::move(arguments));
    // The connect bound ends with the handshake; the call's own bound starts afterwards, so with
    // the defaults a start of 20 s still leaves the tool its full 300 s.
    auto session = open_mcp_session(profile, Wait::within(options.limits.connect, options.stop), options);
    if (!session)
        return {false, session.error().message};
    auto result = session->call_tool(tool_name, std::move(args), Wait::within(options.limits.call, options.stop));
    if (!result) {
        end_abandoned(*session, result.error(), options);
        return {false, framed(texts::call_failed, result.error()).message};
    }
    session->close(Wait::within(options.limits.close, options.stop));
    // An answer the server marks as an error is a failed outcome too, but its content still
    // becomes the output.
    return {!result->is_error, mcp_result_text(*result)};
}

} // namespace tavrin::mcp
