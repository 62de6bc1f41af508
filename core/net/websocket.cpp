/*
 * Offers blocking WebSocket client calls on top of Boost.Beast's asynchronous ones, plain or over
 * TLS. An operation is started with a handler that sets a done flag, then Impl::run turns the
 * io_context on the calling thread until the flag is set, the deadline passes or a stop is
 * requested. connect() goes through parsing, resolving, TCP, TLS and the upgrade in that order. A
 * time-out or stop closes the connection for good, except that a patient receive which times out
 * leaves its read pending for the next receive.
 */
#include "net/websocket.hpp"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/text.hpp"

namespace tavrin::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Refuses an empty string and signs, so std::stoi can parse what passes.
bool all_digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_ip_address(const std::string& host)
{
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

} // namespace

Result<WsUrl> parse_ws_url(std::string_view url)
{
    auto bad = [&](std::string_view why) { return failf("invalid WebSocket URL `{}`: {}", url, why); };
    auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return bad("no scheme");
    WsUrl out;
    std::string scheme = ascii_lower(url.substr(0, sep));
    if (scheme == "wss")
        out.secure = true;
    else if (scheme != "ws")
        return failf("unsupported URL scheme `{}`", scheme);
    std::string_view rest = url.substr(sep + 3);
    // The authority ends at the first slash, question mark or hash, so a colon or an @ in the path
    // or query is not mistaken for part of it.
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos)
        return bad("credentials in the URL");
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return bad("unclosed IPv6 address");
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':'))
                return bad("junk after the IPv6 address");
            port = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    if (out.host.empty())
        return bad("no host");
    if (port.empty()) {
        out.port = out.secure ? "443" : "80";
    } else {
        // The checks run from left to right: digits only, then at most 5 of them, so std::stoi
        // sees no more than 99999 and cannot throw.
        if (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535 ||
            std::stoi(std::string(port)) == 0)
            return bad("bad port");
        out.port = std::string(port);
    }
    // A fragment is not sent to the server. A target has to start with a slash, so one is put
    // before a bare query.
    auto fragment = tail.find('#');
    out.target = std::string(tail.substr(0, fragment));
    if (out.target.empty() || out.target.front() == '?')
        out.target.insert(0, "/");
    return out;
}

// Members are destroyed in reverse order, so ioc outlives the resolver and streams built on it,
// and tls outlives secure. After a successful connect() exactly one of plain and secure is set.
// Impl sits on the heap, so its address stays the same when the WebSocket is moved, and a pending
// read's handler relies on that.
struct WebSocket::Impl {
    asio::io_context ioc;
    std::optional<ssl::context> tls;
    std::optional<tcp::resolver> resolver;
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<SecureStream> secure;
    // The target of a pending read, so it must not be touched while `reading` is true.
    beast::flat_buffer buffer;
    bool broken = false; // closed after a time-out or a stop
    // A read started and not yet taken by a receive (it outlives a patient time-out).
    bool reading = false;
    // The read's outcome is kept here rather than in read()'s frame, because the handler may run
    // during a later call.
    bool read_done = false;
    error_code read_result;

    // Needs one of the two streams to exist; abort() and native_socket() check that first.
    beast::tcp_stream& lowest() { return plain ? beast::get_lowest_layer(*plain) : beast::get_lowest_layer(*secure); }

    // Closing the socket makes pending operations complete with an error, but their handlers run
    // only when the io_context is turned again. Errors are ignored since the socket may not be
    // connected yet.
    void abort()
    {
        broken = true;
        if (resolver)
            resolver->cancel();
        if (plain || secure) {
            error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
            lowest().socket().close(ignored);
        }
    }

    enum class Ending { done, timed_out, stopped };

    // Runs the io_context until `done`; the deadline or a stop request aborts the
    // connection, which makes the pending operation finish with an error. With
    // `patient`, the deadline only ends the run and leaves the operation pending.
    Ending run(const bool& done, Deadline deadline, const std::stop_token& stop, bool patient = false)
    {
        bool timed_out = false;
        bool stopped = false;
        // An io_context that ran out of work counts as stopped, and run_one() would return 0 at
        // once without this.
        ioc.restart();
        asio::steady_timer timer(ioc, deadline);
        timer.async_wait([&](error_code ec) {
            // `ec` is set when the timer was cancelled. An operation that is already done must not
            // have its connection closed by a late timer.
            if (!ec && !done) {
                timed_out = true;
                if (!patient)
                    abort();
            }
        });
        {
            // The callback runs on the thread that requests the stop, so it only posts; abort()
            // then runs on this thread, which is the one using the streams. If the stop was
            // requested earlier, the post happens right here and the loop below picks it up.
            std::stop_callback on_stop(stop, [&] {
                asio::post(ioc, [&] {
                    if (!done) {
                        stopped = true;
                        abort();
                    }
                });
            });
            // One handler per turn, so the conditions are checked after each. After abort() the
            // loop goes on until the failed operation's handler has set `done`, as that handler
            // refers to the caller's locals.
            while (!done && !(patient && timed_out) && ioc.run_one() > 0) {
            }
        }
        // The stop callback is gone; run what it or the timer may still have queued so
        // that nothing refers to this frame later.
        timer.cancel();
        ioc.restart();
        ioc.poll();
        // After an abort `done` is true as well, so it alone does not prove success. When both a
        // stop and the deadline hit, the stop is reported.
        if (done && !timed_out && !stopped)
            return Ending::done;
        return stopped ? Ending::stopped : Ending::timed_out;
    }

    // `f` must accept either stream type, and return the same type for both.
    template<class F>
    decltype(auto) with_stream(F&& f)
    {
        if (plain)
            return f(*plain);
        return f(*secure);
    }

    // Ending::done says only that the handler ran; callers must still look at the operation's own
    // error code.
    std::optional<Error> ended(Ending ending) const
    {
        if (ending == Ending::timed_out)
            return Error("timed out", failure::timeout);
        if (ending == Ending::stopped)
            return Error("cancelled", failure::cancelled);
        return std::nullopt;
    }

    // `broken` is not reset, so after an abort each further call fails here and a new connect() is
    // needed.
    Result<void> ready(const std::stop_token& stop) const
    {
        if (stop.stop_requested())
            return fail(Error("cancelled", failure::cancelled));
        if (broken)
            return fail("the connection was closed after an earlier failure");
        return {};
    }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Leaves `other` without an Impl, which is why the destructor and native_socket() test for null.
WebSocket::WebSocket(WebSocket&& other) noexcept = default;

int WebSocket::native_socket()
{
    if (!m_impl || m_impl->broken || (!m_impl->plain && !m_impl->secure))
        return -1;
    return m_impl->lowest().socket().native_handle();
}

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept
{
    // Without this test, a self-move would close the live connection.
    if (this != &other) {
        if (m_impl)
            m_impl->abort();
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

// Closes the TCP connection directly, with no WebSocket close handshake.
WebSocket::~WebSocket()
{
    if (m_impl)
        m_impl->abort();
}

// The deadline is a point in time shared by all the steps, so a slow lookup leaves less time for
// the handshakes.
Result<WebSocket> WebSocket::connect(std::string_view url, Deadline deadline, std::stop_token stop)
{
    WsUrl parts = TRY(parse_ws_url(url));
    auto impl = std::make_unique<Impl>();
    TRY(impl->ready(stop));

    // Resolve; every address is tried in the order the resolver gives.
    tcp::resolver::results_type endpoints;
    {
        impl->resolver.emplace(impl->ioc);
        bool done = false;
        error_code result;
        impl->resolver->async_resolve(parts.host, parts.port, [&](error_code ec, tcp::resolver::results_type r) {
            result = ec;
            endpoints = std::move(r);
            done = true;
        });
        auto ending = impl->run(done, deadline, stop);
        // Once the lookup is over, a later abort() has only the stream to close.
        impl->resolver.reset();
        if (auto e = impl->ended(ending))
            return fail(*e);
        if (result)
            return failf("could not resolve {}: {}", parts.host, result.message());
    }

    if (parts.secure) {
        impl->tls.emplace(ssl::context::tls_client);
        error_code ec;
        impl->tls->set_default_verify_paths(ec);
        // verify_peer has the certificate chain checked against the default CA paths, and the
        // callback below checks that the certificate is for this host. Both have to be set before
        // the handshake.
        impl->tls->set_verify_mode(ssl::verify_peer);
        impl->secure = std::make_unique<SecureStream>(impl->ioc, *impl->tls);
        impl->secure->next_layer().set_verify_callback(ssl::host_name_verification(parts.host));
        // TLS server names are host names, so none is sent when the URL gives an IP address.
        if (!is_ip_address(parts.host) &&
            !SSL_set_tlsext_host_name(impl->secure->next_layer().native_handle(), parts.host.c_str()))
            return fail("could not set the TLS server name");
    } else {
        impl->plain = std::make_unique<PlainStream>(impl->ioc);
    }

    // Runs one connection step: `start` gets a completion handler and launches the operation, and
    // the result comes back with `what` in front of the error text. The handler refers to locals
    // here, which hold because run() waits for it.
    auto step = [&](auto start, std::string_view what) -> Result<void> {
        bool done = false;
        error_code result;
        start([&](error_code ec) {
            result = ec;
            done = true;
        });
        auto ending = impl->run(done, deadline, stop);
        if (auto e = impl->ended(ending))
            return fail(*e);
        if (result)
            return failf("{}: {}", what, result.message());
        return {};
    };

    std::string where = fmt::format("{}:{}", parts.host, parts.port);
    TRY(step(
        [&](auto handler) {
        // The connect handler also receives the endpoint that answered, so this wrapper reduces it
        // to the error code that step() expects.
        impl->lowest().async_connect(endpoints, [handler](error_code ec, const tcp::endpoint&) { handler(ec); });
        },
        fmt::format("could not connect to {}", where)));

    if (impl->secure)
        TRY(step([&](auto handler) { impl->secure->next_layer().async_handshake(ssl::stream_base::client, handler); },
                 fmt::format("TLS handshake with {}", where)));

    bool default_port = parts.port == (parts.secure ? "443" : "80");
    std::string host_field = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
    if (!default_port)
        host_field += ":" + parts.port;
    TRY(step(
        [&](auto handler) {
        impl->with_stream([&](auto& ws) {
            // Removes the User-Agent field from the upgrade request; the decorator has to be in
            // place before async_handshake builds it.
            ws.set_option(websocket::stream_base::decorator(
                [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
            ws.async_handshake(host_field, parts.target, handler);
        });
        },
        "WebSocket upgrade refused"));
    return WebSocket(std::move(impl));
}

Result<void> WebSocket::send_text(std::string_view text, Deadline deadline, std::stop_token stop)
{
    TRY(m_impl->ready(stop));
    bool done = false;
    error_code result;
    m_impl->with_stream([&](auto& ws) {
        ws.text(true);
        // The buffer only points at the caller's text, which stays valid because run() does not
        // return before the write's handler has run.
        ws.async_write(asio::buffer(text.data(), text.size()), [&](error_code ec, size_t) {
            result = ec;
            done = true;
        });
    });
    auto ending = m_impl->run(done, deadline, stop);
    if (auto e = m_impl->ended(ending))
        return fail(*e);
    if (result) {
        // Code 0 marks other errors, so callers can tell a closed connection from a broken one.
        int code = result == websocket::error::closed ? ws_failure::closed : 0;
        return fail(Error(result.message(), code));
    }
    return {};
}

// Shared by both receive calls. An empty optional means a patient time-out; other endings give a
// message or an error.
Result<std::optional<WsMessage>> WebSocket::read(Deadline deadline, const std::stop_token& stop, bool patient)
{
    auto& impl = *m_impl;
    TRY(impl.ready(stop));
    // A stream allows one read at a time, so a read left by an earlier patient call is joined, not
    // started again.
    if (!impl.reading) {
        impl.reading = true;
        impl.read_done = false;
        impl.read_result = {};
        impl.buffer.clear();
        impl.with_stream([&](auto& ws) {
            ws.async_read(impl.buffer, [&impl](error_code ec, size_t) {
                impl.read_result = ec;
                impl.read_done = true;
            });
        });
    }
    auto ending = impl.run(impl.read_done, deadline, stop, patient);
    // run() has aborted the connection and the read's handler has finished, so nothing is pending
    // any more.
    if (ending == Impl::Ending::stopped || (ending == Impl::Ending::timed_out && !patient)) {
        impl.reading = false;
        return fail(*impl.ended(ending));
    }
    // Tests the flag and not the ending: the final poll in run() may complete the read just after
    // the deadline, and that message is then delivered.
    if (!impl.read_done)
        return std::optional<WsMessage>{}; // patient time-out: the read goes on
    impl.reading = false;
    if (impl.read_result) {
        const auto& result = impl.read_result;
        // An end of stream without a close frame counts as closed too.
        bool closed = result == websocket::error::closed || result == asio::error::eof ||
                      result == beast::http::error::end_of_stream;
        return fail(Error(result.message(), closed ? ws_failure::closed : 0));
    }
    WsMessage message;
    message.kind =
        impl.with_stream([](auto& ws) { return ws.got_text(); }) ? WsMessage::Kind::text : WsMessage::Kind::binary;
    message.data = beast::buffers_to_string(impl.buffer.data());
    impl.buffer.clear();
    return std::optional<WsMessage>(std::move(message));
}

// Also picks up a read left pending by receive_patiently(), but here a time-out closes the
// connection.
Result<WsMessage> WebSocket::receive(Deadline deadline, std::stop_token stop)
{
    auto message = read(deadline, stop, false);
    if (!message)
        return fail(std::move(message.error()));
    // An impatient read never ends without a message.
    return std::move(message->value());
}

// Patience covers the deadline only; a stop request still closes the connection.
Result<std::optional<WsMessage>> WebSocket::receive_patiently(Deadline deadline, std::stop_token stop)
{
    return read(deadline, stop, true);
}

} // namespace tavrin::net
