#pragma once
// Errors are values: every fallible operation returns Result<T>. Error carries the
// user-facing message unchanged, plus an optional code where a caller branches on it.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace tavrin {

struct Error {
    std::string message;
    int code = 0;

    Error() = default;
    explicit Error(std::string msg, int c = 0) : message(std::move(msg)), code(c) {}

    template<class... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args)
    {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // The operating system's text for `err` (os_error_text), coded not_found for ENOENT
    // alone and io for any other errno. ENOTDIR stays io: a file standing where a folder
    // should be is damage the user hears of, not an absence to pass over quietly.
    static Error from_errno(int err);

    // A copy with `prefix` put before the message, for adding context on the way up.
    [[nodiscard]] Error with_context(std::string_view prefix) const
    {
        return Error(fmt::format("{}{}", prefix, message), code);
    }
};

// Codes callers branch on. Zero means "no particular kind".
namespace error_code {
inline constexpr int not_found = 2;   // ENOENT-like: the thing is absent
inline constexpr int cancelled = 125; // stopped through a stop token
inline constexpr int timed_out = 110; // a bounded wait ran out
inline constexpr int io = 5;
inline constexpr int duplicate = 17; // a JSON object names one member twice
} // namespace error_code

// std::expected with the one addition that a dropped Result warns: an ignored error
// has to be ignored on purpose, with a (void) cast at the spot.
// "<strerror text> (os error <n>)".
std::string os_error_text(int err);

template<class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;

    Result() = default;
    Result(const Result&) = default;
    Result(Result&&) = default;
    // A plain copy: without it the value constructor of the base wins for a non-const
    // lvalue and, for Result<bool>, would copy the has_value answer instead.
    Result(Result& other) : Base(static_cast<const Base&>(other)) {}
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
    Result& operator=(const Result&) = default;
    Result& operator=(Result&&) = default;
};

inline std::unexpected<Error> fail(std::string message, int code = 0)
{
    return std::unexpected<Error>(Error(std::move(message), code));
}

inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected<Error>(std::move(error));
}

template<class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args)
{
    return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

namespace detail {
template<class T>
decltype(auto) take_value(std::expected<T, Error>&& r)
{
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(*r);
}
} // namespace detail

} // namespace tavrin

// TRY(expr): evaluates a Result; on error returns it from the enclosing function,
// otherwise yields the value (GCC statement expression).
//
// Never write TRY inside a braced initialiser or an argument list beside other owning
// values: `T{TRY(a), TRY(b)}` or `f(std::string(x), TRY(b))`. GCC's early return from
// the statement expression skips the destructors of the members and temporaries
// already built, so they leak. Read each TRY into a local first.
//
// TRY over a named Result does not compile: taking its value would move it out of the
// caller's object behind the caller's back. Where that is meant, say so:
// `TRY(std::move(result))`.
#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto&& _tavrin_try_result = (expr);                                                                            \
        static_assert(!::std::is_lvalue_reference_v<decltype(_tavrin_try_result)>,                                     \
                      "TRY over a named Result moves its value out; write TRY(std::move(result)) if that is meant");   \
        if (!_tavrin_try_result.has_value())                                                                           \
            return ::std::unexpected<::tavrin::Error>(::std::move(_tavrin_try_result.error()));                        \
        ::tavrin::detail::take_value(::std::move(_tavrin_try_result));                                                 \
    })
