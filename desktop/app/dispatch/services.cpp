/*
 * Hands each target to the platform layer and returns its result unchanged.
 */
#include "app/dispatch/services.hpp"

#include "platform/opener.hpp"

namespace tavrin::app {

Result<void> SystemOpener::open(const std::string& target)
{
    return platform::open_with_default_app(target);
}

} // namespace tavrin::app
