/*
 * Tests whether something listens on a loopback port and whether it belongs to our own user. The
 * connect, its time limit and a stop request all run as handlers of one io_context on the calling
 * thread, so the flags they share need no lock.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "cdp/chrome_launch.hpp"
#include "platform/socket_owner.hpp"

namespace tavrin::tools::cdp_detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Probe probe_port(std::uint16_t port, std::chrono::milliseconds bound, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return Probe::cancelled;
    asio::io_context ioc;
    tcp::socket socket(ioc);
    asio::steady_timer timer(ioc, bound);
    bool done = false;
    bool stopped = false;
    error_code result = asio::error::timed_out;
    socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](error_code ec) {
        done = true;
        result = ec;
        timer.cancel();
    });
    timer.async_wait([&](error_code ec) {
        // The timer may already have expired when the connect finishes; done keeps this handler
        // from closing a connected socket.
        if (!ec && !done) {
            error_code ignored;
            socket.close(ignored);
        }
    });
    {
        std::stop_callback on_stop(stop, [&] {
            // The callback can run on the thread that requests the stop, so it only posts, and the
            // socket is touched on the loop's thread alone.
            asio::post(ioc, [&] {
                stopped = true;
                error_code ignored;
                socket.close(ignored);
            });
        });
        while (!done && ioc.run_one() > 0) {
        }
    }
    // Runs handlers that are already due, such as a stop posted just as the connect ended. Without
    // restart, a loop that ran out of work would run nothing.
    ioc.restart();
    ioc.poll();
    // Tested before result, because a stop closes the socket and so also makes the connect fail.
    if (stopped || stop.stop_requested())
        return Probe::cancelled;
    if (result)
        return Probe::closed;
    // Whoever listens owns the far end of this connection; the connection itself carries
    // nothing and ends here.
    const bool ours = platform::peer_is_own_user(socket.native_handle());
    error_code ignored;
    socket.close(ignored);
    return ours ? Probe::open : Probe::foreign;
}

} // namespace tavrin::tools::cdp_detail
