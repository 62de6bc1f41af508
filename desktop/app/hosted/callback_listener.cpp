/*
 * Serves a browser's callback on a loopback TCP port with blocking calls built from asynchronous
 * operations. The caller opens the listener, asks for the port the system picked and accepts a
 * connection whose peer runs as the same user, then reads the request with read_once and answers
 * with write_callback_response. Every wait starts one operation and goes through run_bounded,
 * which runs the io_context on the calling thread until that operation has ended. Listener and
 * connections share this context, so one operation at a time may be pending on it.
 */
#include "app/hosted/callback_listener.hpp"

#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "app/hosted/connect_callback.hpp"
#include "app/hosted/platform_texts.hpp"
#include "base/log.hpp"
#include "platform/socket_owner.hpp"

namespace tavrin::app {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// After answering: how long, and how much, the peer's remaining bytes are read away.
constexpr std::chrono::milliseconds drain_bound{1000};
// Checked before each read of up to 4096 bytes: 16 full reads reach it, and uneven ones can pass
// it by less than one read.
constexpr std::size_t drain_max_bytes = 64 * 1024;

// Runs `io` until the operation started before has called back, cancelling it through
// `cancel` once `wait` has passed. Its handler has always run on return; one that was
// cancelled saw operation_aborted.
template<class Cancel>
void run_bounded(asio::io_context& io, std::chrono::milliseconds wait, const bool& done, Cancel cancel)
{
    // A context that has run out of work stays stopped until restarted; without this the next
    // operation's run_for would return at once.
    io.restart();
    io.run_for(wait);
    if (done)
        return;
    // The handler still refers to the caller's locals and buffer here. Returning without running
    // it to its end would leave it pointing at a dead stack frame.
    cancel();
    io.restart();
    io.run(); // only the aborted (or just finished) handler is left
}

// The cancel in run_bounded ends an operation with this code, so it stands for a wait that ran
// out. An operation that finished just before the cancel keeps its own result and does not count
// as timed out.
bool timed_out(const error_code& ec)
{
    return ec == asio::error::operation_aborted;
}

} // namespace

// Shares ownership of the context, so a connection stays usable after its listener is gone. `io`
// must stay declared before `socket`: the socket is built from it and has to be destroyed first.
struct CallbackConnection::Impl {
    std::shared_ptr<asio::io_context> io;
    tcp::socket socket;

    explicit Impl(std::shared_ptr<asio::io_context> context) : io(std::move(context)), socket(*io) {}

    void cancel()
    {
        error_code ignored;
        socket.cancel(ignored);
    }
};

// The hint 1 tells asio that a single thread runs this context. Here too the acceptor must come
// after `io`.
struct CallbackListener::Impl {
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    tcp::acceptor acceptor{*io};
};

CallbackConnection::CallbackConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CallbackConnection::CallbackConnection(CallbackConnection&&) noexcept = default;
CallbackConnection& CallbackConnection::operator=(CallbackConnection&&) noexcept = default;

// A moved-from connection has no Impl and nothing to close.
CallbackConnection::~CallbackConnection()
{
    if (!m_impl)
        return;
    error_code ignored;
    m_impl->socket.close(ignored);
}

CallbackConnection::Read CallbackConnection::read_once(std::size_t max_bytes, std::chrono::milliseconds wait)
{
    std::string buffer(max_bytes, '\0');
    bool done = false;
    error_code result;
    std::size_t got = 0;
    m_impl->socket.async_read_some(asio::buffer(buffer), [&](error_code ec, std::size_t n) {
        result = ec;
        got = n;
        done = true;
    });
    run_bounded(*m_impl->io, wait, done, [&] { m_impl->cancel(); });
    if (timed_out(result))
        return Read{Read::Kind::timed_out, {}, {}};
    // The kind stays `data` with no bytes, and judge_callback answers such an empty text with 404.
    if (result == asio::error::eof)
        return Read{}; // closed before sending anything: an empty request
    if (result)
        return Read{Read::Kind::failed, {}, result.message()};
    // The buffer was made `max_bytes` long for the read; cut it to what arrived, or the request
    // would end in zero bytes.
    buffer.resize(got);
    return Read{Read::Kind::data, std::move(buffer), {}};
}

Result<void> CallbackConnection::write_callback_response(std::uint16_t status, std::string_view body,
                                                         std::chrono::milliseconds wait)
{
    std::string text = callback_response(status, body);
    bool done = false;
    error_code result;
    asio::async_write(m_impl->socket, asio::buffer(text), [&](error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    run_bounded(*m_impl->io, wait, done, [&] { m_impl->cancel(); });
    // Gives the caller a text about time running out instead of one about a cancelled operation.
    // Part of the response may already have been sent.
    if (timed_out(result))
        result = asio::error::timed_out;
    if (result)
        return fail(result.message());
    error_code ignored;
    // Tells the peer that the response is complete while this side can still read.
    m_impl->socket.shutdown(tcp::socket::shutdown_send, ignored);

    // Bytes of the request we never read would turn our close into a reset, which can
    // cost the peer the answer it has not read yet.
    auto until = std::chrono::steady_clock::now() + drain_bound;
    std::size_t drained = 0;
    std::string sink(4096, '\0');
    while (drained < drain_max_bytes) {
        // All rounds share one deadline, so a peer that sends byte by byte cannot stretch the
        // drain. Its time comes on top of `wait`.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        bool read_done = false;
        error_code read_result;
        std::size_t n = 0;
        m_impl->socket.async_read_some(asio::buffer(sink), [&](error_code ec, std::size_t got) {
            read_result = ec;
            n = got;
            read_done = true;
        });
        run_bounded(*m_impl->io, left, read_done, [&] { m_impl->cancel(); });
        // End of stream, the deadline and read errors all end the drain, and none of them turns
        // the written response into a failure.
        if (read_result)
            break;
        drained += n;
    }
    return {};
}

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener& CallbackListener::operator=(CallbackListener&&) noexcept = default;

CallbackListener::~CallbackListener()
{
    if (m_impl)
        close();
}

Result<CallbackListener> CallbackListener::open()
{
    auto impl = std::make_unique<Impl>();
    error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1", ec), 0);
    // Each step runs only if those before it succeeded, so `ec` holds the first error at the end.
    if (!ec)
        impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail(ec.message());
    return CallbackListener(std::move(impl));
}

Result<std::uint16_t> CallbackListener::port() const
{
    error_code ec;
    auto endpoint = m_impl->acceptor.local_endpoint(ec);
    if (ec)
        return fail(ec.message());
    return endpoint.port();
}

Result<std::optional<CallbackConnection>> CallbackListener::accept(std::chrono::milliseconds wait)
{
    // Fixed once for the whole call: connections dropped below use up the wait instead of renewing
    // it. A wait of zero or less returns nothing without accepting.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::optional<CallbackConnection>();
        // Each round needs an unopened socket to accept into; the one of a dropped connection is
        // not reused.
        auto connection = std::make_unique<CallbackConnection::Impl>(m_impl->io);
        bool done = false;
        error_code result;
        m_impl->acceptor.async_accept(connection->socket, [&](error_code ec) {
            result = ec;
            done = true;
        });
        run_bounded(*m_impl->io, left, done, [&] {
            error_code ignored;
            m_impl->acceptor.cancel(ignored);
        });
        if (timed_out(result))
            return std::optional<CallbackConnection>();
        if (result)
            return fail(result.message());
        // Any local user can reach a loopback port; only our own user's browser may
        // bring the sign-in's answer. Another user's connection is dropped unanswered.
        auto owner = platform::peer_socket_owner(connection->socket.native_handle());
        // An owner that cannot be read fails this test just like a foreign one. The comparison
        // uses the effective user id of this process.
        if (owner && *owner == ::geteuid())
            return std::optional<CallbackConnection>(CallbackConnection(std::move(connection)));
        log::get(texts::account_connect_target)
            ->warn(fmt::runtime(texts::log_foreign_peer), owner ? std::to_string(*owner) : owner.error().message);
        error_code ignored;
        connection->socket.close(ignored);
    }
}

void CallbackListener::close()
{
    error_code ignored;
    m_impl->acceptor.close(ignored);
}

} // namespace tavrin::app
