/*
 * Carries messages to and from one page over either a WebSocket or a session on a shared
 * PipeBrowser. Sends and receives use the WebSocket when it is set; otherwise they send through
 * the browser and take incoming texts from the session's inbox. On the browser path a time-out or
 * cancellation ends the session, and later calls fail as closed; only a patient receive may pass
 * its deadline and go on.
 */
#include <optional>

#include "cdp/cdp_session.hpp"
#include "cdp/cdp_texts.hpp"
#include "cdp/pipe_browser.hpp"
#include "net/http_client.hpp"

namespace tavrin::tools {

// The constructors fill either ws alone, or browser, session_id and inbox together.
struct CdpLink::Impl {
    std::optional<net::WebSocket> ws;
    std::shared_ptr<cdp_detail::PipeBrowser> browser;
    std::string session_id;
    std::shared_ptr<cdp_detail::PipeInbox> inbox;
    bool broken = false;

    ~Impl() { end_session(); }

    void end_session()
    {
        // The broken flag keeps the session from being closed again when the destructor follows an
        // earlier time-out or stop. On a WebSocket link browser is null and nothing is closed
        // here.
        if (browser && !broken)
            browser->close_session(session_id);
        broken = true;
    }

    // A time-out or a stop ends the page session, as it closes a WebSocket.
    Error ended(Error e)
    {
        if (e.code == net::failure::timeout || e.code == net::failure::cancelled)
            end_session();
        return e;
    }

    // The next message's text; none when the deadline came first (which, unless
    // `patient`, ends the session and is a time-out).
    Result<std::optional<std::string>> next(Deadline deadline, const std::stop_token& stop, bool patient)
    {
        if (broken)
            return fail(Error(cdp_texts::ws_closed, net::ws_failure::closed));
        auto message = inbox->pop(deadline, stop);
        if (!message)
            return fail(ended(message.error()));
        if (!*message && !patient)
            return fail(ended(Error("timed out", net::failure::timeout)));
        return message;
    }
};

CdpLink::CdpLink(net::WebSocket ws) : m_impl(std::make_unique<Impl>())
{
    m_impl->ws.emplace(std::move(ws));
}

CdpLink::CdpLink(std::shared_ptr<cdp_detail::PipeBrowser> browser, std::string session_id)
    : m_impl(std::make_unique<Impl>())
{
    // This must come before the moves below, which empty browser and take the text out of
    // session_id.
    m_impl->inbox = browser->open_session(session_id);
    m_impl->browser = std::move(browser);
    m_impl->session_id = std::move(session_id);
}

// A moved-from link holds no Impl, so it may only be assigned to or destroyed.
CdpLink::CdpLink(CdpLink&&) noexcept = default;
CdpLink& CdpLink::operator=(CdpLink&&) noexcept = default;
CdpLink::~CdpLink() = default;

Result<void> CdpLink::send_text(std::string_view text, Deadline deadline, std::stop_token stop)
{
    if (m_impl->ws)
        return m_impl->ws->send_text(text, deadline, stop);
    if (m_impl->broken)
        return fail(Error(cdp_texts::ws_closed, net::ws_failure::closed));
    auto sent = m_impl->browser->send(text, deadline, stop);
    if (!sent)
        return fail(m_impl->ended(sent.error()));
    return {};
}

Result<net::WsMessage> CdpLink::receive(Deadline deadline, std::stop_token stop)
{
    if (m_impl->ws)
        return m_impl->ws->receive(deadline, stop);
    auto text = m_impl->next(deadline, stop, false);
    if (!text)
        return fail(std::move(text.error()));
    net::WsMessage message;
    // With patient false, next turns a missing message into a time-out error, so a text is present
    // here.
    message.data = std::move(text->value());
    return message;
}

Result<std::optional<net::WsMessage>> CdpLink::receive_patiently(Deadline deadline, std::stop_token stop)
{
    if (m_impl->ws)
        return m_impl->ws->receive_patiently(deadline, stop);
    auto text = m_impl->next(deadline, stop, true);
    if (!text)
        return fail(std::move(text.error()));
    // An empty result is a success: the deadline passed, the session stays open and the caller may
    // receive again.
    if (!*text)
        return std::optional<net::WsMessage>();
    net::WsMessage message;
    message.data = std::move(text->value());
    return std::optional<net::WsMessage>(std::move(message));
}

// Stays empty on a WebSocket link; cdp_send adds a sessionId to its commands only when this is not
// empty.
const std::string& CdpLink::session_id() const
{
    return m_impl->session_id;
}

} // namespace tavrin::tools
