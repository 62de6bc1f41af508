#pragma once
// Building ordered objects in linear time. operator[], emplace and insert on a Json
// object scan its keys, so an object built key by key through them is quadratic in
// its size; these append directly once the key is known to be new.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/json.hpp"

namespace tavrin {

// Whether every object in `value` holds its keys in ascending byte order (the order
// sorted_keys gives). Linear; no recursion.
bool keys_sorted(const Json& value);
// sorted_keys of a value given up: one already in that order at every depth (what a
// reader of sorted text or an earlier sort gives) is moved, not copied.
Json sorted_keys(Json&& value);
// dump_json(sorted_keys(value)), byte for byte, without copying the parts of `value`
// that are in order already.
std::string dump_sorted_json(const Json& value);

// Appends a member without searching the object and returns the new value. Only for
// keys known to be absent (the keys of a std::map or std::set, keys checked through
// ObjectKeys); a repeated key would be written twice. `object` must be an object or
// null (which becomes an object). The reference is valid until the object grows again.
Json& append_member(Json& object, std::string key, Json value);

// The keys of one object under construction, so that a repeated key is found in
// constant time: a few are compared directly, past that they go into a set.
class ObjectKeys {
public:
    // Whether `key` is new to `members` (the object's members so far, pairs of key and
    // value). A new key is remembered; the caller appends it next. Every member must
    // have come through here.
    template<class Members>
    bool add(const Members& members, const std::string& key)
    {
        if (!m_set && members.size() >= linear_limit) {
            m_set = std::make_unique<std::unordered_set<std::string>>();
            m_set->reserve(members.size() * 2);
            for (const auto& member : members)
                m_set->insert(member.first);
        }
        if (m_set)
            return m_set->insert(key).second;
        for (const auto& member : members)
            if (member.first == key)
                return false;
        return true;
    }

private:
    static constexpr size_t linear_limit = 16;
    std::unique_ptr<std::unordered_set<std::string>> m_set;
};

} // namespace tavrin
