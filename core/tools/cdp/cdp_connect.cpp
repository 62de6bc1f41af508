/*
 * Turns a local port into a DevTools session that is ready for commands. cdp_connect probes the
 * port, starts a browser and polls when it is closed, fetches the target list over HTTP, opens a
 * WebSocket to the first page target and sends the enable commands. The order matters, since each
 * step uses what the one before it made available. The stop token is passed to the waits and
 * tested after them, so a cancel is reported as cancelled and not as the failure it caused.
 */
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "net/http_client.hpp"
#include "runtime/pool.hpp"
#include "tools/cdp/cdp_session.hpp"
#include "tools/cdp/cdp_texts.hpp"
#include "tools/cdp/chrome_launch.hpp"

namespace tavrin::tools {

namespace {

namespace detail = cdp_detail;
namespace texts = cdp_texts;

// Page.enable is what makes the browser send page events; without it cdp_navigate would wait for a
// load event that never comes.
constexpr const char* k_enables[] = {"Runtime.enable", "Page.enable", "DOM.enable"};

Error cancelled()
{
    return Error(texts::cancelled, error_code::cancelled);
}

// Keeps the cause's code, so callers can still branch on it after the message has been extended.
Error with_cause(std::string message, const Error& cause)
{
    return Error(fmt::format("{}: {}", message, cause.message), cause.code);
}

// One client for every list request of the process, made on first use.
Result<std::shared_ptr<net::HttpClient>> list_client()
{
    static std::once_flag once;
    // The first value is a placeholder that call_once replaces before the return. A failed
    // creation is kept as well: later calls get the same error and do not try again.
    static Result<std::shared_ptr<net::HttpClient>> client = fail("");
    std::call_once(once, [] { client = net::HttpClient::create(); });
    return client;
}

// Starts the browser and waits for its port. Nothing of what it starts is ever stopped.
Result<void> launch_and_wait(const CdpSettings& settings, const std::stop_token& stop)
{
    auto log = log::get(texts::log_target);
    const char* path = std::getenv("PATH");
    // A search path in the settings takes the place of PATH, and an unset PATH counts as empty.
    auto chrome =
        detail::find_chrome(settings.chrome_locations, settings.chrome_names,
                            settings.chrome_search_path ? *settings.chrome_search_path : std::string(path ? path : ""));
    if (!chrome)
        return failf(fmt::runtime(texts::chrome_not_found), settings.port);
    auto profile = TRY(detail::prepare_profile_folder(settings.profile_folder));
    TRY(detail::start_chrome(*chrome, detail::chrome_arguments(settings.port, profile)));

    // Sleeps before each probe, as a browser just started needs time to open its port. With 3
    // attempts at 200 ms the sleeps alone take 600 ms before the wait is given up.
    for (int attempt = 0; attempt < settings.poll_attempts; ++attempt) {
        bool slept = settings.sleep ? settings.sleep(settings.poll_interval, stop)
                                    : runtime::sleep_for(settings.poll_interval, stop);
        if (!slept || stop.stop_requested())
            return fail(cancelled());
        switch (detail::probe_port(settings.port, settings.bounds.probe_connect, stop)) {
        case detail::Probe::cancelled:
            return fail(cancelled());
        case detail::Probe::closed:
            continue;
        case detail::Probe::open:
            log->info(fmt::runtime(texts::log_ready), settings.port);
            return {};
        }
    }
    return failf(fmt::runtime(texts::never_opened), settings.port);
}

} // namespace

Result<std::vector<TargetInfo>> cdp_target_list(std::uint16_t port, std::chrono::milliseconds bound,
                                                std::stop_token stop)
{
    std::string address = fmt::format(fmt::runtime(texts::list_address), port);
    std::string unreachable = fmt::format(fmt::runtime(texts::cannot_reach), address, port);
    auto client = list_client();
    if (!client)
        return fail(with_cause(unreachable, client.error()));
    net::HttpRequest request;
    request.url = address;
    request.timeout = bound;
    auto response = (*client)->fetch(request, stop);
    // Tested before the response, because a cancelled fetch may also come back as an error and
    // would read as an unreachable browser.
    if (stop.stop_requested())
        return fail(cancelled());
    if (!response)
        return fail(with_cause(unreachable, response.error()));
    // Whatever arrived is read as the list; the status is not looked at.
    if (response->body_error)
        return fail(with_cause(texts::parse_failed, *response->body_error));
    return parse_target_list(response->body);
}

Result<CdpSession> cdp_connect(const CdpSettings& settings, std::stop_token stop)
{
    auto log = log::get(texts::log_target);
    switch (detail::probe_port(settings.port, settings.bounds.probe_connect, stop)) {
    case detail::Probe::cancelled:
        return fail(cancelled());
    case detail::Probe::open:
        break;
    case detail::Probe::closed:
        TRY(launch_and_wait(settings, stop));
        break;
    }

    auto targets = TRY(cdp_target_list(settings.port, settings.bounds.list, stop));
    // Points into targets, which has to stay alive until the connection is made.
    const TargetInfo* page = nullptr;
    for (const auto& t : targets)
        if (t.target_type == texts::page_type) {
            page = &t;
            break;
        }
    if (!page)
        return failf(fmt::runtime(texts::no_page), targets_text(targets));

    log->info("{} title={} url={}", texts::log_connecting, quoted_text(page->title), quoted_text(page->url));
    auto ws = net::WebSocket::connect(page->ws_url, std::chrono::steady_clock::now() + settings.bounds.handshake, stop);
    if (stop.stop_requested() || (!ws && ws.error().code == net::failure::cancelled))
        return fail(cancelled());
    if (!ws)
        return fail(with_cause(texts::handshake_failed, ws.error()));

    CdpSession session{std::move(*ws), 1, settings.bounds.reply, stop};
    // The outcome of each enable is of no interest; a failed one does not stop the rest.
    for (const char* method : k_enables) {
        // The replies are read one by one before the session is handed out, so the caller's first
        // command follows the enables.
        auto reply = cdp_send(session, method, Json::object());
        if (stop.stop_requested())
            return fail(cancelled());
        (void)reply;
    }
    return session;
}

} // namespace tavrin::tools
