#pragma once
// Building ordered objects in linear time. operator[], emplace and insert on a Json
// object scan its keys, so an object built key by key through them is quadratic in
// its size; these append directly once the key is known to be new.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// constant time: a few are compared directly, past that they are looked up through a
// table of the members' positions, which copies no key.
class ObjectKeys {
public:
    // Whether `key` is new to `members` (the object's members so far, pairs of key and
    // value, by index). A new key is remembered; the caller appends it next. Every
    // member must have come through here.
    template<class Members>
    bool add(const Members& members, const std::string& key)
    {
        return find_or_add(members, key) == npos;
    }

    // The same, giving the index of the member that holds `key` already, or npos when
    // the key is new (and remembered).
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    template<class Members>
    std::size_t find_or_add(const Members& members, const std::string& key)
    {
        if (m_slots.empty()) {
            if (members.size() < linear_limit) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    if (members.begin()[i].first == key)
                        return i;
                return npos;
            }
            rehash(members.size() * 4);
            for (std::size_t i = 0; i < members.size(); ++i)
                insert(hash(members.begin()[i].first), i);
        }
        std::uint32_t h = hash(key);
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t s = h & mask; m_slots[s] != 0; s = (s + 1) & mask) {
            std::size_t index = static_cast<std::uint32_t>(m_slots[s]) - 1;
            if (static_cast<std::uint32_t>(m_slots[s] >> 32) == h && members.begin()[index].first == key)
                return index;
        }
        if ((m_count + 1) * 2 > m_slots.size())
            rehash(m_slots.size() * 2);
        insert(h, members.size());
        return npos;
    }

private:
    static constexpr std::size_t linear_limit = 16;

    static std::uint32_t hash(std::string_view key)
    {
        std::size_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    // A slot holds the key's hash in its high half and the member's index + 1 in its
    // low half; 0 is an empty slot.
    void insert(std::uint32_t h, std::size_t index)
    {
        std::size_t mask = m_slots.size() - 1;
        std::size_t s = h & mask;
        while (m_slots[s] != 0)
            s = (s + 1) & mask;
        m_slots[s] = (std::uint64_t{h} << 32) | static_cast<std::uint32_t>(index + 1);
        ++m_count;
    }
    void rehash(std::size_t at_least)
    {
        std::size_t size = 64;
        while (size < at_least)
            size *= 2;
        std::vector<std::uint64_t> old = std::exchange(m_slots, std::vector<std::uint64_t>(size, 0));
        m_count = 0;
        for (std::uint64_t slot : old)
            if (slot != 0)
                insert(static_cast<std::uint32_t>(slot >> 32), static_cast<std::uint32_t>(slot) - 1);
    }

    std::vector<std::uint64_t> m_slots;
    std::size_t m_count = 0;
};

} // namespace tavrin
