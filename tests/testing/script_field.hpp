#pragma once
// Reading an optional field of a fake peer's script object. Header only so the peer
// libraries need no test framework.

#include <exception>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::testing {

// The field `key` of `obj` as a T, `fallback` when it is absent, an error naming the
// field (as "`what` field") when it has another type.
template<class T>
Result<T> script_field_or(const Json& obj, const char* key, T fallback, const char* what)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return fallback;
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        return failf("{} field \"{}\" has the wrong type", what, key);
    }
}

} // namespace tavrin::testing
