/*
 * Turns JSON from a server into checked Message values and builds the messages the client sends.
 * Text goes through parse_messages, which parses it and gives the value away to read_messages;
 * read_all then splits a batch, and read_one checks one object and sorts it by the members it has.
 * The constness of the value handed in decides whether payloads are copied or moved. The two
 * claims functions look for signs of JSON-RPC without checking the full shape. No state is kept
 * between calls.
 */
#include "mcp/jsonrpc.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace tavrin::mcp {

namespace {

Error invalid(std::string_view what)
{
    return Error(fmt::format("invalid message from the server: {}", what));
}

// Null is refused here, so the one place that allows a null id, an error response, has to test for
// it separately.
bool is_id(const Json& v)
{
    return v.is_string() || v.is_number_integer() || v.is_number_unsigned();
}

// A copy from a value the caller keeps; a move from one given away (a tool listing's
// result may be megabytes).
Json take(const Json& v)
{
    return v;
}
// Overload resolution picks this one for a non-const value; the member stays in its object, but
// its content is gone.
Json take(Json& v)
{
    return std::move(v);
}

// V is Json (the message is taken apart) or const Json.
template<class V>
Result<Message> read_one(V& value)
{
    if (!value.is_object())
        return fail(invalid(fmt::format("expected an object, found {}", describe_unexpected(value))));
    auto version = value.find("jsonrpc");
    if (version == value.end() || !version->is_string() || *version != "2.0")
        return fail(invalid("\"jsonrpc\" is not \"2.0\""));

    Message m;
    auto method = value.find("method");
    auto id = value.find("id");
    // "method" is looked at first: an object with both "method" and "result" is read as a request
    // or notification, and its "result" is ignored.
    if (method != value.end()) {
        if (!method->is_string())
            return fail(invalid("\"method\" is not a string"));
        m.method = method->template get<std::string>();
        if (auto params = value.find("params"); params != value.end())
            m.payload = take(*params);
        // An absent id makes a notification; an id that is present but null does not, and fails
        // the check below.
        if (id == value.end()) {
            m.kind = MessageKind::notification;
            return m;
        }
        if (!is_id(*id))
            return fail(invalid("the request id is neither a string nor an integer"));
        m.kind = MessageKind::request;
        m.id = *id;
        return m;
    }

    if (id == value.end())
        return fail(invalid("neither a request nor a response"));
    m.id = *id;
    auto result = value.find("result");
    auto error = value.find("error");
    // Equal flags mean both members are there or neither is; past this point, no "result" implies
    // that `error` points at a member.
    if ((result != value.end()) == (error != value.end()))
        return fail(invalid("a response needs exactly one of \"result\" and \"error\""));
    if (result != value.end()) {
        if (!is_id(*id))
            return fail(invalid("the response id is neither a string nor an integer"));
        m.kind = MessageKind::result;
        m.payload = take(*result);
        return m;
    }
    // An error response may carry a null id (the server could not read the request).
    if (!is_id(*id) && !id->is_null())
        return fail(invalid("the response id is neither a string nor an integer"));
    if (!error->is_object())
        return fail(invalid("\"error\" is not an object"));
    auto code = error->find("code");
    auto text = error->find("message");
    if (code == error->end() || !code->is_number_integer())
        return fail(invalid("the error has no integer \"code\""));
    if (text == error->end() || !text->is_string())
        return fail(invalid("the error has no \"message\" text"));
    m.kind = MessageKind::error;
    m.error_code = code->template get<std::int64_t>();
    m.error_message = text->template get<std::string>();
    return m;
}

template<class V>
Result<std::vector<Message>> read_all(V& value)
{
    std::vector<Message> out;
    if (value.is_array()) {
        if (value.empty())
            return fail(invalid("an empty batch"));
        // The first bad item fails the whole batch, and the messages read before it are dropped.
        // An array inside the batch fails too, since read_one takes objects.
        for (auto& item : value)
            out.push_back(TRY(read_one(item)));
        return out;
    }
    out.push_back(TRY(read_one(value)));
    return out;
}

} // namespace

bool claims_jsonrpc(const Json& value)
{
    auto claims = [](const Json& v) { return v.is_object() && v.contains("jsonrpc"); };
    if (value.is_array())
        return std::any_of(value.begin(), value.end(), claims);
    return claims(value);
}

bool claims_answer_to(std::string_view text, const Json& id)
{
    // The text did not parse, so it is searched as raw characters.
    if (text.find("\"jsonrpc\"") == std::string_view::npos || !is_id(id))
        return false;
    const std::string wanted = dump_json(id);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t at = text.find("\"id\""); at != std::string_view::npos; at = text.find("\"id\"", at + 1)) {
        // Skips the four characters of "id" with its quotes. In `"id" : 3,` i goes from 4 to the
        // colon at 5, then to the 3 at 7; the comma at 8 ends the number, so id 3 matches.
        size_t i = at + 4;
        while (i < text.size() && blank(text[i]))
            ++i;
        if (i >= text.size() || text[i] != ':')
            continue;
        ++i;
        while (i < text.size() && blank(text[i]))
            ++i;
        // i is at most text.size() here, which compare accepts; a text cut off too early just
        // compares unequal.
        if (text.compare(i, wanted.size(), wanted) != 0)
            continue;
        // 3 is not the start of 30, nor 3.5.
        size_t end = i + wanted.size();
        // A string id was compared with its closing quote, so what follows it does not matter. A
        // number that ends the text counts as a match.
        if (id.is_string() || end >= text.size() ||
            !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' || text[end] == '_'))
            return true;
    }
    return false;
}

Result<Message> read_message(const Json& value)
{
    return read_one(value);
}

Result<std::vector<Message>> parse_messages(std::string_view text)
{
    auto parsed = parse_peer_json(text);
    if (!parsed)
        return fail(invalid(parsed.error().message));
    return read_messages(std::move(*parsed));
}

Result<std::vector<Message>> read_messages(const Json& value)
{
    return read_all(value);
}

Result<std::vector<Message>> read_messages(Json&& value)
{
    // A named rvalue reference is an lvalue, so V becomes plain Json and the moving take is
    // chosen.
    return read_all(value);
}

Json make_request(std::int64_t id, std::string_view method, Json params)
{
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["method"] = method;
    m["params"] = std::move(params);
    return m;
}

Json make_notification(std::string_view method)
{
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["method"] = method;
    return m;
}

Json make_notification(std::string_view method, Json params)
{
    Json m = make_notification(method);
    m["params"] = std::move(params);
    return m;
}

// The id travels inside "params"; a top-level id would make this a request.
Json make_cancelled(const Json& id, std::string_view reason)
{
    Json params = Json::object();
    params["requestId"] = id;
    params["reason"] = reason;
    return make_notification("notifications/cancelled", std::move(params));
}

// The id is echoed as it was read, string or integer, so the server can match the answer to its
// request.
Json reply_to_request(const Message& request)
{
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = request.id;
    if (request.method == "ping") {
        m["result"] = Json::object();
        return m;
    }
    Json error = Json::object();
    error["code"] = method_not_found;
    error["message"] = fmt::format("Method not found: {}", request.method);
    m["error"] = std::move(error);
    return m;
}

std::string describe_error(const Message& error)
{
    return fmt::format("server error {}: {}", error.error_code, error.error_message);
}

} // namespace tavrin::mcp
