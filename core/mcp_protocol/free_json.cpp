/*
 * Copies a JSON value recursively, inserting the keys of each object in ascending byte order;
 * arrays keep their element order and other values are returned as they are.
 */
#include "mcp_protocol/free_json.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin::mcp_protocol {

Json sorted_keys(const Json& value)
{
    if (value.is_object()) {
        std::vector<std::string> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        // std::string compares bytes as unsigned, so "Z" sorts before "a".
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        for (const auto& k : keys)
            out[k] = sorted_keys(value.at(k));
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& e : value)
            out.push_back(sorted_keys(e));
        return out;
    }
    return value;
}

} // namespace tavrin::mcp_protocol
