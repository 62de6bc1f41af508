#pragma once
// JSON-RPC over Streamable HTTP: every message is a POST to the endpoint; a request is
// answered by a JSON body or by an event stream that carries the response (and any
// requests of the server, answered by POSTs of their own; the streams are read by
// EventStreamReader). A stream that ends after an event with an id, because the server
// ended it or the network cut it, is resumed with GET and Last-Event-ID after the
// server's retry delay; a time-out or a cancel is not. The session id and the agreed
// revision go with every request after the handshake; a 404 to any message that named
// the session forgets it (session_expired). close() DELETEs the session. 307 and 308
// are followed within the origin.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mcp/transport.hpp"

namespace tavrin::mcp {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The longest JSON body or event read from a server.
inline constexpr size_t max_http_message = 64u << 20;

// `headers` are sent with every request (checked by the caller); `server_id` names the
// server in log lines. Fails only when the HTTP library cannot be set up.
Result<std::unique_ptr<Transport>> make_http_transport(std::string url, HeaderList headers, std::string server_id = {});

} // namespace tavrin::mcp
