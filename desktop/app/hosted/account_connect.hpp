#pragma once
// Browser sign-in: the connect page of the account's site opens in the default browser;
// once the user has confirmed there, the page sends the browser to a one-time loopback
// callback with the account token and the state value of this attempt. The token is
// stored in the account profile and config.toml saved before the browser is told it
// worked; a failure there is answered 500 and fails the attempt. Then the platform's
// MCP server preset is added (its outcome ignored) and the fresh settings view answered.
//
// The token never reaches a log and leaves only through config.toml and the masked view.
//
// Threads: start_account_connect runs on a pool worker and blocks it for the whole wait
// (bounded by ConnectBounds::total from the moment the browser was opened). At most one
// attempt runs per process; a second start while one waits is refused at once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dispatch/services.hpp"
#include "app/settings/settings_view.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::app {

struct ConnectBounds {
    std::chrono::milliseconds read{15000};   // the one read of each connection
    std::chrono::milliseconds total{300000}; // from opening the browser to a valid callback
};

// 16 random bytes with the version-4 and variant bits of a random identifier set, as 32
// lower-case hexadecimal digits (the 13th is "4", the 17th one of "89ab").
Result<std::string> make_state_value();

// The site an account's base stands for: trimmed, trailing "/" removed, the maker's
// canonical base for another spelling of it, DEFAULT_SITE_BASE when nothing is left.
std::string connect_site_base(std::string_view account_base);

// "{site}/tavrin/connect?callback={url-encoded http://127.0.0.1:PORT/callback}&state={state}".
std::string connect_url(std::string_view site_base, std::uint16_t port, std::string_view state);

// The whole attempt; the view of the settings read afresh at its end, or the error text.
Result<ConfigView> connect_account_via_browser(Opener& opener, const ConnectBounds& bounds = {});

// The command body: refuses a second attempt ("正在等待网站连接，请先完成浏览器中的步骤"),
// runs the attempt and answers the settings view.
Result<Json> start_account_connect(Opener& opener, const ConnectBounds& bounds = {});

} // namespace tavrin::app
