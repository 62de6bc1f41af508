#pragma once
// An owned file descriptor, closed with the object.
//
// Thread rules: one owner at a time, like any value.

#include <utility>

#include "base/error.hpp"

namespace tavrin {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes it (a close error is lost; use close() where it matters).
    void reset();
    // Closes now and reports the close's error (Error::from_errno).
    Result<void> close();

private:
    int m_fd = -1;
};

} // namespace tavrin
