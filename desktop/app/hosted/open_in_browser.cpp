/*
 * Hands a link to the shell's opener and wraps its error message in the text for the user.
 */
#include "app/hosted/open_in_browser.hpp"

#include "app/hosted/platform_texts.hpp"

namespace tavrin::app {

Result<void> open_in_browser(Opener& opener, const std::string& url)
{
    if (auto opened = opener.open(url); !opened)
        return failf(fmt::runtime(texts::open_link_failed), opened.error().message);
    return {};
}

} // namespace tavrin::app
