#pragma once
// JSON-RPC 2.0 messages as the MCP client sends and reads them. Every message from a
// server is checked for its shape before anything acts on it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::mcp {

enum class MessageKind { result, error, request, notification };

struct Message {
    MessageKind kind = MessageKind::notification;
    Json id;            // result, error, request (a string or an integer)
    std::string method; // request, notification
    Json payload;       // result: its "result"; request/notification: "params" (null when absent)
    std::int64_t error_code = 0;
    std::string error_message;
};

// One message object. Errors name what is wrong ("invalid message from the server: …").
Result<Message> read_message(const Json& value);

// Whether a value claims to be JSON-RPC: an object with a "jsonrpc" member, or a list
// that holds one. Anything else (a server's own log object, a string, a number) is no
// message at all; a value that claims to be one is read and its faults reported.
bool claims_jsonrpc(const Json& value);

// Whether a text that does not parse still plainly claims to answer the request `id`:
// it names "jsonrpc" and holds an "id" member with that id. Such a text fails the
// request; any other unreadable text is no message at all.
bool claims_answer_to(std::string_view text, const Json& id);

// One line or body: a message object, or an array of them (older servers batch). Read
// as the servers' own clients read them (parse_peer_json).
Result<std::vector<Message>> parse_messages(std::string_view text);
// The same for a value already parsed; given away, its payloads are moved, not copied.
Result<std::vector<Message>> read_messages(const Json& value);
Result<std::vector<Message>> read_messages(Json&& value);

Json make_request(std::int64_t id, std::string_view method, Json params);
Json make_notification(std::string_view method);
Json make_notification(std::string_view method, Json params);

// notifications/cancelled for the request `id`: the server may stop working on it.
Json make_cancelled(const Json& id, std::string_view reason);

// The client's answer to a server's request: ping gets an empty result; every other
// method is refused with -32601 (the client offers no capabilities).
Json reply_to_request(const Message& request);

// "server error -32602: Invalid params" for an error response.
std::string describe_error(const Message& error);

inline constexpr std::int64_t method_not_found = -32601;

} // namespace tavrin::mcp
