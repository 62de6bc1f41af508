#include <cstdlib>
#include <mutex>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "cdp/cdp_session.hpp"
#include "cdp/cdp_texts.hpp"
#include "cdp/chrome_launch.hpp"
#include "cdp/pipe_browser.hpp"
#include "net/http_client.hpp"
#include "platform/socket_owner.hpp"
#include "runtime/pool.hpp"

namespace tavrin::tools {

namespace {

namespace detail = cdp_detail;
namespace texts = cdp_texts;

constexpr const char* k_enables[] = {"Runtime.enable", "Page.enable", "DOM.enable"};

Error cancelled()
{
    return Error(texts::cancelled, error_code::cancelled);
}

Error with_cause(std::string message, const Error& cause)
{
    return Error(fmt::format("{}: {}", message, cause.message), cause.code);
}

// One client for every list request of the process, made on first use.
Result<std::shared_ptr<net::HttpClient>> list_client()
{
    static std::once_flag once;
    static Result<std::shared_ptr<net::HttpClient>> client = fail("");
    std::call_once(once, [] { client = net::HttpClient::create(); });
    return client;
}

// Whether a well-formed address names a host other than this computer's loopback (a
// malformed one is left to the handshake, which fails on it).
bool leaves_loopback(const std::string& ws_url)
{
    auto parts = net::parse_ws_url(ws_url);
    if (!parts)
        return false;
    const std::string& host = parts->host;
    in_addr v4{};
    // A name like "127.0.0.1.example" is looked up elsewhere: only the numeric form counts.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) != 127;
    return host != "localhost" && host != "::1";
}

// The three enables; the outcome of each is of no interest, and a failed one does not
// stop the rest.
Result<void> enable_domains(CdpSession& session, const std::stop_token& stop)
{
    for (const char* method : k_enables) {
        auto reply = cdp_send(session, method, Json::object());
        if (stop.stop_requested())
            return fail(cancelled());
        (void)reply;
    }
    return {};
}

const TargetInfo* first_page(const std::vector<TargetInfo>& targets)
{
    for (const auto& t : targets)
        if (t.target_type == texts::page_type)
            return &t;
    return nullptr;
}

Result<CdpSession> attach_over_port(const CdpSettings& settings, const std::stop_token& stop)
{
    auto targets = TRY(cdp_target_list(settings.port, settings.bounds.list, stop));
    const TargetInfo* page = first_page(targets);
    if (!page)
        return failf(fmt::runtime(texts::no_page), targets_text(targets));
    // The list is only text: where it points is checked before and after connecting.
    if (leaves_loopback(page->ws_url))
        return failf(fmt::runtime(texts::off_loopback_target), quoted_text(page->ws_url));

    log::get(texts::log_target)
        ->info("{} title={} url={}", texts::log_connecting, quoted_text(page->title), quoted_text(page->url));
    auto ws = net::WebSocket::connect(page->ws_url, std::chrono::steady_clock::now() + settings.bounds.handshake, stop);
    if (stop.stop_requested() || (!ws && ws.error().code == net::failure::cancelled))
        return fail(cancelled());
    if (!ws)
        return fail(with_cause(texts::handshake_failed, ws.error()));
    // The socket that will carry the commands (keystrokes and passwords among them) must
    // be our own user's, whatever port or name the list gave.
    if (!platform::peer_is_own_user(ws->native_socket()))
        return failf(fmt::runtime(texts::foreign_target), quoted_text(page->ws_url));

    CdpSession session{CdpLink(std::move(*ws)), 1, settings.bounds.reply, stop};
    TRY(enable_domains(session, stop));
    return session;
}

// The browser this process started, while it runs. Two calls that find none may both
// start one; the later stays.
std::mutex& started_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<detail::PipeBrowser>& started_browser()
{
    static auto* browser = new std::shared_ptr<detail::PipeBrowser>();
    return *browser;
}

Result<std::shared_ptr<detail::PipeBrowser>> our_browser(const CdpSettings& settings, const std::stop_token& stop)
{
    {
        std::lock_guard lock(started_mutex());
        if (auto& running = started_browser(); running && running->alive())
            return running;
    }
    const char* path = std::getenv("PATH");
    auto chrome =
        detail::find_chrome(settings.chrome_locations, settings.chrome_names,
                            settings.chrome_search_path ? *settings.chrome_search_path : std::string(path ? path : ""));
    if (!chrome)
        return failf(fmt::runtime(texts::chrome_not_found), settings.port);
    auto profile = TRY(detail::prepare_profile_folder(settings.profile_folder));
    auto browser = TRY(detail::PipeBrowser::start(*chrome, detail::chrome_arguments(profile)));

    // It answers its first command once its DevTools are up.
    auto ready = browser->call("Target.getTargets", Json::object(),
                               std::chrono::steady_clock::now() + settings.start_bound, stop);
    if (stop.stop_requested() || (!ready && ready.error().code == net::failure::cancelled))
        return fail(cancelled());
    if (!ready)
        return fail(texts::never_answered);
    log::get(texts::log_target)->info(texts::log_ready);
    std::lock_guard lock(started_mutex());
    started_browser() = browser;
    return browser;
}

// The targets of the browser we started, in the list's form (they have no WebSocket
// address), with their ids.
std::vector<std::pair<TargetInfo, std::string>> pipe_targets(const Json& reply)
{
    std::vector<std::pair<TargetInfo, std::string>> out;
    const Json* infos = member_at(reply, {"result", "targetInfos"});
    if (!infos || !infos->is_array())
        return out;
    auto text = [](const Json& info, const char* key) {
        const Json* v = member_at(info, {key});
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    for (const auto& info : *infos)
        out.emplace_back(TargetInfo{"", text(info, "title"), text(info, "url"), text(info, "type")},
                         text(info, "targetId"));
    return out;
}

Result<CdpSession> attach_over_pipe(const CdpSettings& settings, const std::stop_token& stop,
                                    std::shared_ptr<detail::PipeBrowser> browser)
{
    using Clock = std::chrono::steady_clock;
    auto listed = browser->call("Target.getTargets", Json::object(), Clock::now() + settings.bounds.list, stop);
    if (stop.stop_requested() || (!listed && listed.error().code == net::failure::cancelled))
        return fail(cancelled());
    if (!listed)
        return fail(with_cause(texts::pipe_list_failed, listed.error()));
    auto entries = pipe_targets(*listed);
    std::vector<TargetInfo> targets;
    for (const auto& [info, id] : entries)
        targets.push_back(info);
    const TargetInfo* page = first_page(targets);
    if (!page)
        return failf(fmt::runtime(texts::no_page), targets_text(targets));
    const std::string& target_id = entries[static_cast<size_t>(page - targets.data())].second;

    log::get(texts::log_target)
        ->info("{} title={} url={}", texts::log_connecting, quoted_text(page->title), quoted_text(page->url));
    Json attach = Json::object();
    attach["flatten"] = true;
    attach["targetId"] = target_id;
    auto attached = browser->call("Target.attachToTarget", attach, Clock::now() + settings.bounds.handshake, stop);
    if (stop.stop_requested() || (!attached && attached.error().code == net::failure::cancelled))
        return fail(cancelled());
    if (!attached)
        return fail(with_cause(texts::attach_failed, attached.error()));
    const Json* session_id = member_at(*attached, {"result", "sessionId"});
    if (!session_id || !session_id->is_string())
        return fail(texts::attach_failed);

    CdpSession session{CdpLink(std::move(browser), session_id->get<std::string>()), 1, settings.bounds.reply, stop};
    TRY(enable_domains(session, stop));
    return session;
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
    switch (detail::probe_port(settings.port, settings.bounds.probe_connect, stop)) {
    case detail::Probe::cancelled:
        return fail(cancelled());
    case detail::Probe::open:
        return attach_over_port(settings, stop);
    case detail::Probe::foreign:
        log::get(texts::log_target)->warn(fmt::runtime(texts::log_foreign_port), settings.port);
        break;
    case detail::Probe::closed:
        break;
    }
    auto browser = TRY(our_browser(settings, stop));
    return attach_over_pipe(settings, stop, std::move(browser));
}

} // namespace tavrin::tools
