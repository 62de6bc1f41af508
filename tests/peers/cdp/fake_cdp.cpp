/*
 * Runs a small HTTP and WebSocket server on one background thread, with one coroutine per
 * connection. A connection passes from the accept loop, through a TLS handshake if configured, to
 * an HTTP loop that either answers requests or hands the stream over to the WebSocket loop. Test
 * threads steer it through setters and read its records through getters; both sides meet at the
 * mutex in Impl. The port is bound in the constructor, but connections are served only after
 * listen().
 */
#include "fake_cdp.hpp"

#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tavrin::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// Makes each awaited operation return its error code as a value instead of throwing, so a
// coroutine can end quietly with co_return when its client goes away.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

// Echoes the command's id so the client can match the answer: {"id": 7} gives {"id": 7, "result":
// {}}. A command that is no object, or has no id, gets a null id.
FakeCdp::Step FakeCdp::reply(const Json& command, Json result)
{
    Json answer = Json::object();
    answer["id"] = command.is_object() && command.contains("id") ? command["id"] : Json(nullptr);
    answer["result"] = std::move(result);
    return text(answer);
}

// State shared by the test threads and the server thread. The mutex guards the fields from
// list_status to bare; options, tls and port are set before the server thread starts and only read
// afterwards.
struct FakeCdp::Impl {
    Options options;
    std::optional<ssl::context> tls; // outlives the io_context and the streams it holds

    mutable std::mutex mutex;
    int list_status = 200;
    std::string list_body;
    std::string list_type = "application/json";
    bool silent_list = false;
    bool silent_upgrade = false;
    std::optional<std::string> raw_list;
    int pongs = 0;
    Script script;
    std::vector<std::string> received;
    std::vector<std::string> upgrades;
    std::vector<std::string> requests;
    int bare = 0;

    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    int port = 0;

    template<class T>
    T locked(T Impl::*member) const
    {
        std::lock_guard lock(mutex);
        return this->*member;
    }

    // Gives each connection its own coroutine, so a client held without an answer does not block
    // others. The shared_ptr passed along keeps the stream alive until that coroutine ends. The
    // first accept error ends the loop for good.
    asio::awaitable<void> accept_loop()
    {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec)
                co_return;
            if (tls) {
                auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
                asio::co_spawn(ioc, serve_tls(stream), asio::detached);
            } else {
                auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
                asio::co_spawn(ioc, serve(stream), asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(std::shared_ptr<beast::ssl_stream<beast::tcp_stream>> stream)
    {
        auto [ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
        if (ec)
            co_return;
        co_await serve(stream);
    }

    // Holds a connection open without answering until the client goes away.
    template<class Stream>
    asio::awaitable<void> hold(Stream& stream)
    {
        char byte;
        for (;;) {
            // The bytes are thrown away; the read is there to notice the close, which arrives as
            // an error.
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), use_tuple);
            if (ec)
                co_return;
        }
    }

    template<class Stream>
    asio::awaitable<void> serve(std::shared_ptr<Stream> stream)
    {
        // Lives outside the loop because a read may already have taken in the start of the next
        // request on a kept-alive connection.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            auto [ec, n] = co_await http::async_read(*stream, buffer, request, use_tuple);
            if (ec) {
                // Only a clean end with nothing read counts here; a request cut off partway
                // reports a different error.
                if (n == 0 && buffer.size() == 0 && (ec == http::error::end_of_stream || ec == asio::error::eof)) {
                    std::lock_guard lock(mutex);
                    ++bare;
                }
                co_return;
            }
            // An upgrade to another path falls through and is recorded and answered like a plain
            // request. The target is recorded before the silent check, so a test can see an
            // upgrade that never gets its answer.
            if (websocket::is_upgrade(request) && request.target().starts_with("/devtools/")) {
                {
                    std::lock_guard lock(mutex);
                    upgrades.emplace_back(request.target());
                }
                if (locked(&Impl::silent_upgrade)) {
                    co_await hold(*stream);
                    co_return;
                }
                co_await talk(*stream, std::move(request));
                co_return;
            }
            {
                std::lock_guard lock(mutex);
                requests.push_back(std::string(request.method_string()) + " " + std::string(request.target()));
            }
            // Applies to any plain request, whatever its path, and takes precedence over the raw
            // bytes below.
            if (locked(&Impl::silent_list)) {
                co_await hold(*stream);
                co_return;
            }
            if (auto raw = locked(&Impl::raw_list)) {
                co_await asio::async_write(*stream, asio::buffer(*raw), use_tuple);
                error_code ignored;
                // Shuts down the TCP socket beneath any TLS layer, so the client sees the end of
                // the stream right after the raw bytes, without a TLS closing message.
                beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
            http::response<http::string_body> response;
            {
                // One lock covers status, type and body, so an answer never mixes two set_list
                // calls. The path must match exactly: "/json/version" gets the 404.
                std::lock_guard lock(mutex);
                bool is_list = request.target() == "/json" || request.target() == "/json/list";
                response.result(is_list ? list_status : 404);
                response.set(http::field::content_type, is_list ? list_type : "text/plain");
                response.body() = is_list ? list_body : "not found";
            }
            response.version(request.version());
            // Must follow the version, since how keep-alive is expressed in the headers depends on
            // it.
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            auto [wec, wn] = co_await http::async_write(*stream, response, use_tuple);
            if (wec || !response.keep_alive())
                co_return;
        }
    }

    template<class Stream>
    asio::awaitable<void> talk(Stream& stream, http::request<http::string_body> request)
    {
        // Wraps the stream by reference; the caller's shared_ptr keeps it alive while this
        // coroutine runs.
        websocket::stream<Stream&> ws(stream);
        // Called from within read operations, so a pong is counted once the loop is reading again,
        // not when the ping step finishes.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) {
                std::lock_guard lock(mutex);
                ++pongs;
            }
        });
        auto [aec] = co_await ws.async_accept(request, use_tuple);
        if (aec)
            co_return;
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (ec)
                co_return;
            std::string text = beast::buffers_to_string(buffer.data());
            // Without this the next message would be appended to the current one.
            buffer.consume(buffer.size());
            Script current;
            {
                std::lock_guard lock(mutex);
                received.push_back(text);
                // The script is copied and then run without the lock, so it may itself call
                // members such as received() or set_script(). A replacement takes effect with the
                // next message.
                current = script;
            }
            auto parsed = parse_json(text);
            Json command = parsed ? *parsed : Json(nullptr);
            std::vector<Step> steps = current ? current(command) : std::vector<Step>{reply(command)};
            for (const auto& step : steps) {
                error_code wec;
                switch (step.kind) {
                case Step::Kind::text:
                case Step::Kind::binary: {
                    ws.binary(step.kind == Step::Kind::binary);
                    auto [e, w] = co_await ws.async_write(asio::buffer(step.data), use_tuple);
                    wec = e;
                    break;
                }
                case Step::Kind::fragments: {
                    // The text or binary setting persists between messages, so an earlier binary
                    // step must be undone here.
                    ws.text(true);
                    std::string_view rest = step.data;
                    while (!wec) {
                        // Sends at most fragment_bytes per frame and marks the last one final: 16
                        // bytes go out as 7, 7 and 2, while 14 go out as 7 and 7 with no empty
                        // frame after them. Empty data still sends one empty final frame.
                        std::string_view part = rest.substr(0, fragment_bytes);
                        rest.remove_prefix(part.size());
                        auto [e, w] = co_await ws.async_write_some(rest.empty(), asio::buffer(part), use_tuple);
                        wec = e;
                        if (rest.empty())
                            break;
                    }
                    break;
                }
                case Step::Kind::ping: {
                    auto [e] = co_await ws.async_ping({}, use_tuple);
                    wec = e;
                    break;
                }
                case Step::Kind::close: {
                    // Performs the WebSocket closing handshake; steps listed after this one are
                    // not taken.
                    auto [e] = co_await ws.async_close(websocket::close_code::normal, use_tuple);
                    (void)e;
                    co_return;
                }
                case Step::Kind::drop: {
                    error_code ignored;
                    // Cuts the TCP connection without a WebSocket close frame; here too, later
                    // steps are skipped.
                    beast::get_lowest_layer(stream).socket().close(ignored);
                    co_return;
                }
                }
                if (wec)
                    co_return;
            }
        }
    }
};

FakeCdp::FakeCdp() : FakeCdp(Options{}) {}

// Binds to port 0, so the system picks a free port, which is read back at once and makes ws_url()
// usable before listen(). The default list is built after that because its entry contains the
// port. The certificate's text is loaded here; later the stored pointer is only tested for null.
FakeCdp::FakeCdp(Options options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = options;
    if (options.tls) {
        m_impl->tls.emplace(ssl::context::tls_server);
        m_impl->tls->use_certificate_chain(asio::buffer(options.tls->cert_pem));
        m_impl->tls->use_private_key(asio::buffer(options.tls->key_pem), ssl::context::pem);
    }
    auto address = asio::ip::make_address(options.ipv6 ? "::1" : "127.0.0.1");
    tcp::endpoint endpoint(address, 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    m_impl->list_body = dump_json(Json::array({target("PAGE1", "page")}));
    if (options.listen_now)
        listen();
}

FakeCdp::~FakeCdp()
{
    // Stopping makes run() return, and the join then ensures that the thread no longer uses Impl
    // when it is freed. Coroutines still suspended are destroyed with the io_context. A peer that
    // never listened has no thread to join.
    m_impl->ioc.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

void FakeCdp::listen()
{
    // The thread doubles as the "already listening" mark, so a second call does nothing.
    if (m_impl->thread.joinable())
        return;
    // From here the system queues incoming connections, so a client can connect even before the
    // new thread reaches its first accept.
    m_impl->acceptor.listen();
    asio::co_spawn(m_impl->ioc, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->ioc.run(); });
}

int FakeCdp::port() const
{
    return m_impl->port;
}

std::string FakeCdp::ws_url(const std::string& id) const
{
    return fmt::format("{}://{}:{}/devtools/page/{}", m_impl->options.tls ? "wss" : "ws",
                       m_impl->options.ipv6 ? "[::1]" : "127.0.0.1", m_impl->port, id);
}

Json FakeCdp::target(const std::string& id, const std::string& type, const std::string& title,
                     const std::string& url) const
{
    Json t = Json::object();
    t["description"] = "";
    t["devtoolsFrontendUrl"] = "/devtools/inspector.html?ws=" + ws_url(id).substr(5);
    t["id"] = id;
    t["title"] = title;
    t["type"] = type;
    t["url"] = url;
    t["webSocketDebuggerUrl"] = ws_url(id);
    return t;
}

void FakeCdp::set_list(int status, std::string body, std::string content_type)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->list_status = status;
    m_impl->list_body = std::move(body);
    m_impl->list_type = std::move(content_type);
}

void FakeCdp::set_list(const Json& targets)
{
    // Takes no lock itself: the overload it calls does, and the mutex is not recursive.
    set_list(200, dump_json(targets));
}

void FakeCdp::set_silent_list(bool silent)
{
    std::lock_guard lock(m_impl->mutex);
    // Read once per request, after it has arrived. Turning it off does not release connections
    // already being held.
    m_impl->silent_list = silent;
}

void FakeCdp::set_silent_upgrade(bool silent)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->silent_upgrade = silent;
}

void FakeCdp::set_script(Script script)
{
    std::lock_guard lock(m_impl->mutex);
    // An empty function brings back the default reply.
    m_impl->script = std::move(script);
}

std::vector<std::string> FakeCdp::received() const
{
    return m_impl->locked(&Impl::received);
}

std::vector<std::string> FakeCdp::upgrades() const
{
    return m_impl->locked(&Impl::upgrades);
}

std::vector<std::string> FakeCdp::requests() const
{
    return m_impl->locked(&Impl::requests);
}

void FakeCdp::set_raw_list(std::string bytes)
{
    std::lock_guard lock(m_impl->mutex);
    // From then on these bytes replace the answer set by set_list.
    m_impl->raw_list = std::move(bytes);
}

int FakeCdp::pongs() const
{
    return m_impl->locked(&Impl::pongs);
}

int FakeCdp::bare_connections() const
{
    return m_impl->locked(&Impl::bare);
}

} // namespace tavrin::peers
