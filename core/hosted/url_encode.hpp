#pragma once
// Percent-encoding of the values the platform calls put into paths and queries.
// Pure; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavrin::hosted {

// Letters, digits and "-._~" pass; a space becomes "%20"; every other byte (so each byte
// of a multi-byte character) becomes "%" and two upper-case hexadecimal digits. A text
// that is exactly "." or ".." has its dots encoded too ("%2E", "%2E%2E"), so as a path
// segment it names itself rather than the folder or its parent.
std::string url_encode(std::string_view text);

// `id` encoded as one path segment. An id that is "." or "..", or holds one between
// slashes once percent-decoded (any number of times), is refused: a proxy or server
// that decodes before normalising the path would still move the request.
Result<std::string> path_segment(std::string_view id);

using Query = std::vector<std::pair<std::string, std::string>>;

// `path` followed by "?k=v&k=v" with every key and value through url_encode, in the given
// order; `path` alone for an empty query.
std::string with_query(std::string_view path, const Query& query);

} // namespace tavrin::hosted
