/*
 * Turns an errno value into message text and a coded Error.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace tavrin {

std::string os_error_text(int err)
{
    // strerror may reuse its buffer, so the text is copied out at once.
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

Error Error::from_errno(int err)
{
    return Error(os_error_text(err), err == ENOENT ? error_code::not_found : error_code::io);
}

} // namespace tavrin
