#pragma once
// Shared state behind a mutex. The lock is held for one call of the given function,
// never across a wait. If that function throws, the lock is poisoned: the exception
// goes on, and every later access answers "poisoned lock: another task failed inside".

#include <mutex>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace tavrin {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

template<class T>
class Guarded {
public:
    Guarded() = default;
    template<class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : m_value(std::forward<Args>(args)...)
    {
    }
    explicit Guarded(T value) : m_value(std::move(value)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(T&) under the lock; gives its return value, or the poisoned-lock error.
    template<class F>
    auto with(F&& f) -> Result<std::invoke_result_t<F, T&>>
    {
        using R = std::invoke_result_t<F, T&>;
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return fail(std::string(poisoned_lock_text));
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(f)(m_value);
                return {};
            } else {
                return std::forward<F>(f)(m_value);
            }
        } catch (...) {
            m_poisoned = true;
            throw;
        }
    }

    [[nodiscard]] bool is_poisoned() const
    {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }

private:
    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value{};
};

} // namespace tavrin
