#pragma once
// Opening a link in the user's default browser through the shell's Opener (xdg-open with
// the URL as one argument, never a shell command line). Callers check the URL first:
// this passes it on whole, whatever it holds. Success means only that the opener
// started, not that a browser showed the page.
// Threads: any thread.

#include <string>

#include "app/dispatch/services.hpp"
#include "base/error.hpp"

namespace tavrin::app {

// Fails with "无法打开链接: {}" holding the opener's text.
Result<void> open_in_browser(Opener& opener, const std::string& url);

} // namespace tavrin::app
