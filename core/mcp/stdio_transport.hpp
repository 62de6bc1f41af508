#pragma once
// JSON-RPC over a child's standard input and output, one message per line. The child
// is owned by the transport: dropping it kills the child's whole process group.

#include <chrono>
#include <memory>
#include <string>

#include "mcp/transport.hpp"
#include "process/child.hpp"

namespace tavrin::mcp {

// The longest line read from a server (a tool result may carry a large image).
inline constexpr size_t max_stdio_line = 64u << 20;

// `child` must have been started with stdin and stdout as pipes. `close_grace` is how
// long close() waits for the child to end by itself after its input was closed. Lines
// are read as the servers' own clients read them (parse_peer_json). A line that is not
// JSON (a server logging to its standard output) is logged at warn under `server_id`
// and skipped, unless it plainly claims to answer the pending request, which it then
// fails. JSON that claims to be JSON-RPC but is no valid message fails the exchange;
// other JSON is logged at debug and skipped.
std::unique_ptr<Transport> make_stdio_transport(process::Child child, std::string server_id,
                                                std::chrono::milliseconds close_grace,
                                                size_t max_line = max_stdio_line);

} // namespace tavrin::mcp
