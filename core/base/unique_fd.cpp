/*
 * Closes a descriptor or hands it over, leaving the member at -1 each time so that a later reset,
 * close or destructor cannot close it twice.
 */
#include "base/unique_fd.hpp"

#include <cerrno>

#include <unistd.h>

namespace tavrin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test, assigning an object to itself would close the very descriptor it is meant
    // to keep.
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<void> UniqueFd::close()
{
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0)
        return fail(Error::from_errno(errno));
    return {};
}

} // namespace tavrin
