#pragma once
// Free JSON from servers (schemas, content items) holds its object keys in ascending
// byte order, however the server wrote them.

#include "base/json.hpp"

namespace tavrin::mcp_protocol {

Json sorted_keys(const Json& value);

} // namespace tavrin::mcp_protocol
