/*
 * Sends commands as JSON and waits for their answers on the same link; mouse events and script
 * evaluation are built on that. cdp_send numbers each command and reads until a message bears that
 * number, dropping whatever else arrives. Calls on one session must therefore not overlap, or one
 * would discard the other's answer. member_at reads replies without assuming their shape.
 */
#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "cdp/cdp_session.hpp"
#include "cdp/cdp_texts.hpp"

namespace tavrin::tools {

namespace {

namespace texts = cdp_texts;

bool id_matches(const Json& id, std::uint64_t expected)
{
    if (id.is_number_unsigned())
        return id.get<std::uint64_t>() == expected;
    if (id.is_number_integer()) {
        auto value = id.get<std::int64_t>();
        // The sign is tested before the cast, which would otherwise turn -1 into the largest
        // unsigned number.
        return value >= 0 && static_cast<std::uint64_t>(value) == expected;
    }
    return false; // 5.0 and "5" are not 5
}

std::string no_reply(std::string_view method, std::chrono::milliseconds bound)
{
    // The bound is shown in seconds without trailing zeros: 1500 ms gives 1.5 and 30000 ms gives
    // 30.
    return fmt::format(fmt::runtime(texts::no_reply), method, fmt::format("{:g}", bound.count() / 1000.0));
}

// A failure of the connection while sending or waiting.
Error link_error(const Error& e, std::string_view method, std::chrono::milliseconds bound, bool sending)
{
    // Cancellation and time-out read the same in both phases. Other send errors keep their own
    // text and code, while receive errors are reworded.
    if (e.code == net::failure::cancelled)
        return Error(texts::cancelled, error_code::cancelled);
    if (e.code == net::failure::timeout)
        return Error(no_reply(method, bound), error_code::timed_out);
    if (sending)
        return e;
    if (e.code == net::ws_failure::closed)
        return Error(texts::ws_closed);
    return Error(fmt::format(fmt::runtime(texts::ws_error), e.message));
}

} // namespace

// Returns a pointer into value, so value must outlive it. A step that is not an object or lacks
// the key gives null; a member holding JSON null is still found.
const Json* member_at(const Json& value, std::initializer_list<const char*> path)
{
    const Json* at = &value;
    for (const char* key : path) {
        if (!at->is_object())
            return nullptr;
        auto it = at->find(key);
        if (it == at->end())
            return nullptr;
        at = &it.value();
    }
    return at;
}

Result<Json> cdp_send(CdpSession& session, std::string_view method, const Json& params)
{
    // The number is used up even if the command fails, so a late answer to it cannot match a later
    // command.
    const std::uint64_t id = session.next_id++;
    Json command = Json::object();
    command["id"] = id;
    command["method"] = std::string(method);
    command["params"] = params;
    if (!session.link.session_id().empty())
        command["sessionId"] = session.link.session_id();
    std::string text;
    try {
        // dump throws on strings that are not valid UTF-8; the call then fails before anything is
        // sent.
        text = sorted_keys(command).dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // One deadline covers the send and the whole wait, so unrelated events do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + session.reply_bound;
    if (auto sent = session.link.send_text(text, deadline, session.stop); !sent)
        return fail(link_error(sent.error(), method, session.reply_bound, true));

    for (;;) {
        auto message = session.link.receive(deadline, session.stop);
        if (!message)
            return fail(link_error(message.error(), method, session.reply_bound, false));
        if (message->kind != net::WsMessage::Kind::text)
            continue;
        // Text that is not JSON ends the call with an error, whereas valid JSON that is not an
        // object is skipped.
        Json reply = TRY(parse_json(message->data));
        if (!reply.is_object())
            continue;
        auto found = reply.find("id");
        if (found == reply.end() || !id_matches(found.value(), id))
            continue; // an event, or the answer to some other command
        if (auto error = reply.find("error"); error != reply.end()) {
            const Json* text_of = member_at(error.value(), {"message"});
            std::string why = text_of && text_of->is_string() ? text_of->get<std::string>() : texts::unknown_cdp_error;
            return failf(fmt::runtime(texts::command_failed), method, why);
        }
        return reply;
    }
}

void cdp_mouse_event(CdpSession& session, std::string_view type, double x, double y)
{
    // JSON has no NaN or infinity, so such a coordinate goes out as null.
    auto coordinate = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json params = Json::object();
    params["button"] = "left";
    params["clickCount"] = 1;
    params["type"] = std::string(type);
    params["x"] = coordinate(x);
    params["y"] = coordinate(y);
    // Whether the event arrived is not reported.
    (void)cdp_send(session, "Input.dispatchMouseEvent", params);
}

Result<std::string> cdp_runtime_evaluate(CdpSession& session, std::string_view expression)
{
    Json params = Json::object();
    params["expression"] = std::string(expression);
    params["returnByValue"] = true;
    Json reply = TRY(cdp_send(session, "Runtime.evaluate", params));
    // An exception in the script is returned as ordinary text; only a failed command makes the
    // result an error.
    if (member_at(reply, {"result", "exceptionDetails"})) {
        const Json* text = member_at(reply, {"result", "exceptionDetails", "text"});
        return fmt::format(fmt::runtime(texts::js_error),
                           text && text->is_string() ? text->get<std::string>() : texts::unknown_js_error);
    }
    // A script result of null has a value member and prints as null; only a reply without that
    // member reaches the undefined text below.
    if (const Json* value = member_at(reply, {"result", "result", "value"})) {
        try {
            return sorted_keys(*value).dump(2);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }
    return std::string(texts::undefined_value);
}

} // namespace tavrin::tools
