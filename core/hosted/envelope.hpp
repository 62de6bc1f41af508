#pragma once
// The reply half of the platform's data-returning calls: every such reply is a JSON
// object whose member "data" holds the payload. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::hosted {

// A status outside 200..299 fails with the API error (status and whole body); a body that
// is no JSON with "failed to parse API response: …"; a top level that is not an object
// or lacks "data" with "API response missing 'data' field: …" (a null "data" is present).
// Otherwise the "data" value.
Result<Json> data_member(std::uint16_t status, std::string_view body);

// "failed to deserialize API response: {reader's message}".
Error deserialize_error(const Error& reader_error);

template<class T>
Result<T> parse_data_envelope(std::uint16_t status, std::string_view body)
{
    Json data = TRY(data_member(status, body));
    auto value = read_json<T>(data);
    if (!value)
        return std::unexpected(deserialize_error(value.error()));
    return value;
}

// A platform record id as text: a string as it is; an object {"tb": table, "id": id} as
// "table:id" ("record" when "tb" is no string; a string id as it is, any other id as its
// compact JSON), failing with "Thing missing id" when "id" is absent; any other value as
// its compact JSON ("null", "42", "true").
Result<std::string> record_id_to_string(const Json& value);

} // namespace tavrin::hosted
