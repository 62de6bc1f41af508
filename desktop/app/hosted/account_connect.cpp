// start_account_connect and the browser sign-in behind it.
#include "app/hosted/account_connect.hpp"

#include <atomic>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/hosted/callback_listener.hpp"
#include "app/hosted/connect_callback.hpp"
#include "app/hosted/mcp_preset.hpp"
#include "app/hosted/open_in_browser.hpp"
#include "app/hosted/platform_texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/load.hpp"
#include "config/profile_ops.hpp"
#include "config/site.hpp"
#include "config/text.hpp"
#include "hosted/url_encode.hpp"

namespace tavrin::app {

namespace {

// True while one sign-in runs; set and cleared only by the command that won the swap.
std::atomic<bool> ACCOUNT_CONNECT_IN_FLIGHT{false};

constexpr std::size_t read_buffer_bytes = 8192;

using Clock = std::chrono::steady_clock;

// The account the token goes to, as chosen before the browser opens.
struct Account {
    std::string id;
    std::string label;
    // Normalised by connect_site_base; the browser is sent here, and the token is later stored
    // with it as the profile's api_base.
    std::string site_base;
};

// The id is the active one, else the first profile's, else the default. An active id that matches
// no profile is still kept: base and label then come from the config's own api_base and the
// default label, and store_token later upserts under that id.
Account choose_account(const config::TavrinConfig& config)
{
    Account account;
    if (config.active_mcp_id)
        account.id = *config.active_mcp_id;
    else if (!config.mcp_profiles.empty())
        account.id = config.mcp_profiles.front().id;
    else
        account.id = std::string(texts::default_account_id);
    std::string base;
    if (const auto* profile = config::find_account_profile(config.mcp_profiles, account.id)) {
        base = profile->api_base;
        account.label = profile->label;
    } else {
        base = config.api_base;
        account.label = std::string(texts::default_account_label);
    }
    account.site_base = connect_site_base(base);
    return account;
}

// The token into the account's profile and config.toml, as one read-modify-write under
// the settings lock: the settings are read again, because other commands may have saved
// while the browser was open. The label is the profile's as it stands now.
Result<void> store_token(const Account& account, const std::string& token)
{
    // A failed load or upsert leaves the lambda before save(), so nothing is saved by this call.
    return config::with_config_locked([&]() -> Result<void> {
        auto fresh = TRY(config::load_config());
        config::ensure_account_profiles(fresh);
        std::string label = account.label;
        if (const auto* profile = config::find_account_profile(fresh.mcp_profiles, account.id))
            label = profile->label;
        if (config::is_blank(label))
            label = std::string(texts::default_account_label);
        // The site is the one chosen before the browser opened, even if the profile's api_base has
        // changed since: the token came from that site.
        TRY(fresh.upsert_mcp_profile(config::McpProfile{account.id, std::move(label), account.site_base, token}));
        return fresh.save();
    });
}

// Negative once the deadline has passed, and a remainder below one millisecond is cut to 0, so
// callers test for <= 0 or clamp.
std::chrono::milliseconds time_left(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// Serves connections one at a time until a callback with this attempt's state brings a
// well-formed token, which is stored before the answer goes out.
Result<void> serve_callbacks(CallbackListener& listener, const Account& account, const std::string& state,
                             Clock::time_point deadline, const ConnectBounds& bounds)
{
    auto log = log::get(texts::account_connect_target);
    while (true) {
        auto left = time_left(deadline);
        // Tested on every round, so rejected or silent connections cannot start the wait afresh.
        if (left.count() <= 0)
            return fail(std::string(texts::connect_timed_out));
        auto accepted = listener.accept(left);
        if (!accepted)
            return failf(fmt::runtime(texts::callback_failed), accepted.error().message);
        if (!*accepted)
            return fail(std::string(texts::connect_timed_out));
        CallbackConnection& connection = **accepted;

        // Whether an answer reached the browser is not examined: the flow goes on either way.
        auto read =
            connection.read_once(read_buffer_bytes,
                                 std::min(bounds.read, std::max(time_left(deadline), std::chrono::milliseconds(0))));
        // The read waited for the smaller of bounds.read and the time left: with 4 s left and the
        // default 15 s it stops after 4 s, and the next round then ends the attempt as timed out.
        if (read.kind == CallbackConnection::Read::Kind::timed_out) {
            (void)connection.write_callback_response(408, texts::page_timeout, bounds.read);
            continue;
        }
        if (read.kind == CallbackConnection::Read::Kind::failed) {
            log->warn(fmt::runtime(texts::log_read_failed), read.error);
            (void)connection.write_callback_response(400, texts::page_bad_request, bounds.read);
            continue;
        }
        CallbackVerdict verdict = judge_callback(utf8::lossy(read.bytes), state);
        // A callback without an acceptable token gets its own status and page, and the wait goes
        // on, so a stray request does not end the sign-in.
        if (!verdict.token) {
            (void)connection.write_callback_response(verdict.status, verdict.body, bounds.read);
            continue;
        }
        // Storing comes first because the success page must not be shown for a token that was not
        // saved. Unlike a bad request, a storage failure ends the attempt.
        if (auto stored = store_token(account, *verdict.token); !stored) {
            (void)connection.write_callback_response(500, texts::page_store_failed, bounds.read);
            return std::unexpected(std::move(stored.error()));
        }
        (void)connection.write_callback_response(200, texts::page_success, bounds.read);
        return {};
    }
}

} // namespace

Result<std::string> make_state_value()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Text used when OpenSSL's error queue holds no code to describe.
        char reason[256] = "RAND_bytes failed";
        if (unsigned long code = ERR_get_error(); code != 0)
            ERR_error_string_n(code, reason, sizeof reason);
        return failf(fmt::runtime(texts::state_unavailable), reason);
    }
    // Replaces the high half of byte 6 and, on the next line, the top two bits of byte 8: 0xab
    // becomes 0x4b there, and 0xff becomes 0xbf here.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xf]);
    }
    return out;
}

std::string connect_site_base(std::string_view account_base)
{
    std::string_view trimmed = config::trim_and_strip_slashes(account_base);
    if (trimmed.empty())
        return std::string(config::DEFAULT_SITE_BASE);
    // A base that is not recognised as the platform's is kept as trimmed, so accounts on other
    // sites connect to their own.
    if (auto canonical = config::canonical_platform_base(trimmed))
        return *canonical;
    return std::string(trimmed);
}

std::string connect_url(std::string_view site_base, std::uint16_t port, std::string_view state)
{
    // The callback becomes a query value inside another URL, so it is encoded whole; site_base is
    // inserted as it is, which is why it must come without a trailing slash.
    std::string callback = fmt::format(fmt::runtime(texts::callback_url), port);
    return fmt::format(fmt::runtime(texts::connect_url), site_base, hosted::url_encode(callback),
                       hosted::url_encode(state));
}

Result<ConfigView> connect_account_via_browser(Opener& opener, const ConnectBounds& bounds)
{
    auto config = TRY(config::load_config());
    config::ensure_account_profiles(config);
    Account account = choose_account(config);
    std::string state = TRY(make_state_value());

    // The listener opens before the browser because its port is part of the URL and the page may
    // call back at once.
    auto listener = CallbackListener::open();
    if (!listener)
        return failf(fmt::runtime(texts::callback_bind_failed), listener.error().message);
    std::uint16_t port = TRY(listener->port());
    TRY(open_in_browser(opener, connect_url(account.site_base, port, state)));
    Clock::time_point deadline = Clock::now() + bounds.total;
    TRY(serve_callbacks(*listener, account, state, deadline, bounds));
    listener->close();

    (void)add_orbelwright_mcp_preset(); // the sign-in stands whatever the preset does
    // store_token saved a copy of its own, so `config` from the start of the attempt lacks the new
    // token.
    auto settings = TRY(config::load_config());
    return build_config_view(settings);
}

Result<Json> start_account_connect(Opener& opener, const ConnectBounds& bounds)
{
    // exchange tests and sets in one step, so of two simultaneous starts only one sees false.
    if (ACCOUNT_CONNECT_IN_FLIGHT.exchange(true))
        return fail(std::string(texts::connect_busy));
    // Declared after the swap was won, so a refused start returns without clearing the running
    // attempt's flag; the destructor clears it on success and failure alike.
    struct Release {
        ~Release() { ACCOUNT_CONNECT_IN_FLIGHT.store(false); }
    } release;
    return resolve_config_view(connect_account_via_browser(opener, bounds));
}

void bind_account_connect_commands(CommandTable& table)
{
    table.bind("start_account_connect",
               [](AppContext& app, const ArgValues&) { return start_account_connect(*app.opener); });
}

} // namespace tavrin::app
