#include "mcp/http_transport.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "mcp/event_stream.hpp"
#include "mcp/texts.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tavrin::mcp {

namespace {

constexpr const char* accept_value = "application/json, text/event-stream";
constexpr const char* session_header = "Mcp-Session-Id";
constexpr const char* version_header = "MCP-Protocol-Version";
constexpr const char* last_event_header = "Last-Event-ID";
// Redirects followed for one message (307 and 308 to the same origin only).
constexpr int max_redirects = 5;
// Resumptions of an event stream in a row that bring nothing new before the call fails.
constexpr int max_resume_failures = 3;
// The wait before a resumption when the server named none.
constexpr std::chrono::milliseconds default_retry{1000};

bool is_protocol_header(std::string_view name)
{
    auto n = ascii_lower(name);
    return n == "accept" || n == "content-type" || n == "mcp-session-id" || n == "mcp-protocol-version" ||
           n == "last-event-id";
}

// Reads one POST's answer: a JSON body, or an event stream whose "message" events
// each hold one JSON-RPC message. `on_message` returns true once the awaited response
// is in; the stream is then left.
class ReplySink final : public net::ResponseSink {
public:
    using OnMessage = std::function<bool(Message&&)>;
    // A session id in a success's head is stored in `session` when that is still empty.
    // With `read_body` false a success's body is not read at all (the answer to a
    // notification or a DELETE carries nothing for the client, whatever it holds).
    // A resumed stream starts from `last_id`.
    ReplySink(OnMessage on_message, std::optional<std::string>* session, bool read_body = true,
              std::optional<std::string> last_id = std::nullopt)
        : m_on_message(std::move(on_message)), m_session_slot(session), m_read_body(read_body),
          m_first_id(std::move(last_id)), m_reader(reader())
    {
    }

    void on_head(const net::ResponseHead& head) override
    {
        m_status = head.status;
        auto type = ascii_lower(head.header("Content-Type").value_or(""));
        m_type = type.substr(0, type.find(';'));
        while (!m_type.empty() && m_type.back() == ' ')
            m_type.pop_back();
        m_location = head.header("Location");
        if (m_session_slot && !*m_session_slot && success())
            if (auto id = head.header(session_header))
                *m_session_slot = std::move(id);
    }

    bool on_data(std::string_view chunk) override
    {
        if (success() && !m_read_body)
            return false;
        if (!success() || m_type != "text/event-stream") {
            size_t limit = m_status >= 200 && m_status < 300 ? max_http_message : 4096;
            m_body.append(chunk.substr(0, limit - std::min(limit, m_body.size())));
            if (m_body.size() >= limit && m_status >= 200 && m_status < 300) {
                m_failure = fmt::format("a message from the server is longer than {} bytes", limit);
                return false;
            }
            return true;
        }
        auto status = m_reader.feed(chunk);
        if (status == EventStreamReader::Status::overflow) {
            m_failure = fmt::format("an event from the server is longer than {} bytes", max_http_message);
            return false;
        }
        return status == EventStreamReader::Status::ok && !m_done;
    }

    // After the transfer: a JSON body is read here.
    void finish()
    {
        if (m_done || m_failure || !success() || !m_read_body || m_type == "text/event-stream")
            return;
        if (m_body.find_first_not_of(" \t\r\n") == std::string::npos)
            return;
        deliver(m_body);
    }

    // For the next hop of a redirect: what the last response left is forgotten.
    void restart()
    {
        m_reader = reader();
        m_status = 0;
        m_type.clear();
        m_body.clear();
        m_location.reset();
        m_failure.reset();
    }

    bool success() const { return m_status >= 200 && m_status < 300; }
    int status() const { return m_status; }
    const std::string& type() const { return m_type; }
    const std::optional<std::string>& location() const { return m_location; }
    // The id of the last event dispatched, and the server's reconnection delay.
    const std::optional<std::string>& last_event_id() const { return m_reader.last_event_id(); }
    std::optional<std::chrono::milliseconds> retry() const { return m_reader.retry(); }
    const std::string& body() const { return m_body; }
    bool done() const { return m_done; }
    const std::optional<std::string>& failure() const { return m_failure; }

private:
    EventStreamReader reader()
    {
        return EventStreamReader(
            [this](ServerEvent&& event) {
            return event.type != "message" || event.data.empty() || deliver(event.data);
            },
            max_http_message, m_first_id);
    }

    // false: stop reading (a bad message, or the response is in).
    bool deliver(std::string_view text)
    {
        auto messages = parse_messages(text);
        if (!messages) {
            m_failure = messages.error().message;
            return false;
        }
        for (auto& m : *messages)
            if (m_on_message(std::move(m)))
                m_done = true;
        return !m_done;
    }

    OnMessage m_on_message;
    std::optional<std::string>* m_session_slot;
    bool m_read_body;
    std::optional<std::string> m_first_id;
    EventStreamReader m_reader;
    int m_status = 0;
    std::string m_type;
    std::string m_body;
    std::optional<std::string> m_location;
    bool m_done = false;
    std::optional<std::string> m_failure;
};

// Waits `delay`, or less when the call's bound ends first (a time-out) or a stop comes.
Result<void> pause(std::chrono::milliseconds delay, const Wait& wait)
{
    auto until = std::chrono::steady_clock::now() + delay;
    bool bound_first = wait.deadline < until;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, wait.stop, bound_first ? wait.deadline : until, [] { return false; });
    if (wait.stop.stop_requested())
        return fail(cancelled_error());
    if (bound_first)
        return fail(timed_out_error(wait));
    return {};
}

std::string http_status_text(const ReplySink& sink)
{
    std::string body = sink.body();
    for (char& c : body)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!body.empty() && body.back() == ' ')
        body.pop_back();
    if (body.empty())
        return fmt::format("HTTP status {}", sink.status());
    return fmt::format("HTTP status {}: {}", sink.status(), body);
}

class HttpTransport final : public Transport {
public:
    HttpTransport(std::shared_ptr<net::HttpClient> client, std::string url, HeaderList headers, std::string server_id)
        : m_client(std::move(client)), m_url(std::move(url)), m_server_id(std::move(server_id))
    {
        for (auto& h : headers)
            if (!is_protocol_header(h.first))
                m_extra.push_back(std::move(h));
    }

    Result<Json> request(const Json& message, const Json& id, const Wait& wait) override
    {
        std::optional<Result<Json>> answer;
        std::vector<std::jthread> replies;
        ReplySink::OnMessage on_message = [&](Message&& m) {
            switch (m.kind) {
            case MessageKind::result:
                if (m.id != id)
                    return false;
                answer = std::move(m.payload);
                return true;
            case MessageKind::error:
                // An error without an id answers the one request this client has
                // outstanding: the server could not read it.
                if (m.id != id && !m.id.is_null())
                    return false;
                answer = fail(describe_error(m));
                return true;
            case MessageKind::request:
                // Answered on a thread of its own: the server may hold this stream
                // open until it has the answer.
                replies.emplace_back([this, reply = reply_to_request(m), headers = headers(true), wait]() {
                    (void)post(reply, headers, wait);
                });
                return false;
            case MessageKind::notification:
                return false;
            }
            return false;
        };
        const bool named_session = m_session.has_value();
        ReplySink sink(on_message, &m_session);
        auto sent = exchange("POST", &message, headers(true), sink, wait);
        // A stream that ended after an event with an id is to be resumed, whether the
        // server ended it or the network cut it.
        if (!answer && sink.success() && sink.type() == "text/event-stream" && sink.last_event_id() &&
            (sent || cut_off(sent)))
            sent = resume(*sink.last_event_id(), sink.retry(), on_message, wait);
        replies.clear(); // joins
        if (answer)
            return std::move(*answer);
        if (!sent && named_session && sink.status() == 404)
            return fail(forget_session(sent.error()));
        if (!sent)
            return fail(sent.error());
        if (sink.status() == 202)
            return fail("the server accepted the request without answering it");
        if (sink.type() == "text/event-stream")
            return fail("the event stream ended without a response");
        if (sink.type() != "application/json" && sink.type() != "")
            return fail(fmt::format("unexpected content type \"{}\" in the answer", sink.type()));
        return fail("the server's answer holds no response to the request");
    }

    // Any success will do: the answer to a notification carries nothing to read.
    Result<void> notify(const Json& message, const Wait& wait) override
    {
        const bool named_session = m_session.has_value();
        ReplySink sink([](Message&&) { return false; }, &m_session, false);
        auto sent = exchange("POST", &message, headers(true), sink, wait);
        if (!sent && named_session && sink.status() == 404)
            return fail(forget_session(sent.error()));
        return sent;
    }

    void set_protocol_version(const std::string& version) override { m_version = version; }

    void close(const Wait& wait) override
    {
        if (!m_session)
            return;
        ReplySink sink([](Message&&) { return false; }, nullptr, false);
        (void)exchange("DELETE", nullptr, headers(false), sink, wait);
    }

private:
    net::Headers headers(bool with_body) const
    {
        net::Headers h = m_extra;
        if (with_body) {
            h.emplace_back("Content-Type", "application/json");
            h.emplace_back("Accept", accept_value);
        }
        if (m_session)
            h.emplace_back(session_header, *m_session);
        if (m_version)
            h.emplace_back(version_header, *m_version);
        return h;
    }

    // Our answer to a request of the server. What comes back belongs to no request of
    // ours: an error without an id is logged.
    Result<void> post(const Json& message, net::Headers headers, const Wait& wait)
    {
        ReplySink sink(
            [this](Message&& m) {
            if (m.kind == MessageKind::error && m.id.is_null())
                log::get(texts::log_target)->warn(fmt::runtime(texts::stray_error), m_server_id, describe_error(m));
            return false;
            },
            nullptr);
        return exchange("POST", &message, std::move(headers), sink, wait);
    }

    // A 404 to a message that named the session: the server has ended it (or
    // restarted), and the next handshake goes without it, as the first did.
    Error forget_session(const Error& refused)
    {
        m_session.reset();
        m_version.reset();
        return Error(refused.message, session_expired);
    }

    // Whether an exchange broke off in its body: the network cut it, the client did not
    // stop it (a time-out or a cancel is no such break).
    static bool cut_off(const Result<void>& exchanged)
    {
        return !exchanged && exchanged.error().code == net::failure::body;
    }

    // GETs that resume the event stream after `last_id`, each after the server's delay,
    // until the response is in. A resumption that brings no new event counts as failed;
    // a few in a row end the call, as does the call's bound.
    Result<void> resume(std::string last_id, std::optional<std::chrono::milliseconds> retry,
                        const ReplySink::OnMessage& on_message, const Wait& wait)
    {
        int failures = 0;
        for (;;) {
            TRY(pause(retry.value_or(default_retry), wait));
            ReplySink sink(on_message, &m_session, true, last_id);
            net::Headers h = headers(false);
            h.emplace_back("Accept", "text/event-stream");
            h.emplace_back(last_event_header, last_id);
            auto got = exchange("GET", nullptr, std::move(h), sink, wait);
            if (sink.done())
                return {};
            // The session is gone, and with it the stream: no GET will bring it back.
            // The request is not sent again, since the server may have carried it out.
            if (!got && sink.status() == 404 && m_session) {
                (void)forget_session(got.error());
                return fail(fmt::format("the event stream ended without a response and could not be resumed: {}",
                                        got.error().message));
            }
            if (!got && (got.error().code == error_code::cancelled || got.error().code == error_code::timed_out))
                return got;
            std::string failure;
            bool stream = sink.success() && sink.type() == "text/event-stream";
            if (!got)
                failure = got.error().message;
            else if (sink.type() != "text/event-stream")
                failure = fmt::format("unexpected content type \"{}\" in the answer", sink.type());
            if (sink.retry())
                retry = sink.retry();
            // The stream emptied its id: there is nothing left to resume from.
            if (stream && !sink.last_event_id())
                return fail("the event stream ended without a response");
            bool progressed = stream && *sink.last_event_id() != last_id;
            if (progressed)
                last_id = *sink.last_event_id();
            if ((failure.empty() || cut_off(got)) && progressed) {
                failures = 0;
                continue;
            }
            if (failure.empty())
                failure = "the resumed event stream ended without a response";
            // A server that offers no stream to resume will not change its mind.
            if (sink.status() == 405 || ++failures >= max_resume_failures)
                return fail(
                    fmt::format("the event stream ended without a response and could not be resumed: {}", failure));
        }
    }

    // One message (or a GET or DELETE without one). 307 and 308 are followed to the same
    // origin with the same method, body and headers; a redirect elsewhere is refused,
    // since the headers may carry a token.
    Result<void> exchange(const char* method, const Json* message, net::Headers headers, ReplySink& sink,
                          const Wait& wait)
    {
        std::string url = m_url;
        std::string body = message ? dump_json(*message) : std::string{};
        for (int hop = 0;; ++hop) {
            if (wait.stop.stop_requested())
                return fail(cancelled_error());
            if (wait.expired())
                return fail(timed_out_error(wait));
            net::HttpRequest req;
            req.method = method;
            req.url = url;
            req.headers = headers;
            req.body = body;
            req.timeout = wait.remaining();
            auto done = m_client->perform(req, sink, wait.stop);
            if (!done) {
                // A time-out after the head arrived is reported as a broken body.
                if (done.error().code == net::failure::cancelled || wait.stop.stop_requested())
                    return fail(cancelled_error());
                if (done.error().code == net::failure::timeout || wait.expired())
                    return fail(timed_out_error(wait));
                return fail(done.error()); // its kind tells a cut body from the rest
            }
            if ((sink.status() == 307 || sink.status() == 308) && sink.location()) {
                auto target = TRY(redirect_target(url, *sink.location(), hop));
                url = std::move(target);
                sink.restart();
                continue;
            }
            if (sink.failure())
                return fail(*sink.failure());
            if (!sink.success())
                return fail(http_status_text(sink));
            sink.finish();
            if (sink.failure())
                return fail(*sink.failure());
            return {};
        }
    }

    static Result<std::string> redirect_target(const std::string& from, const std::string& location, int hop)
    {
        if (hop >= max_redirects)
            return failf("the server redirected more than {} times", max_redirects);
        auto target = net::resolve_url(from, location);
        if (!target)
            return failf("the server redirected to an address that cannot be used: {}", location);
        auto a = net::url_origin(from);
        auto b = net::url_origin(*target);
        if (!a || !b || !net::same_origin(*a, *b))
            return failf("the server redirected to another origin ({}); not followed", *target);
        return target;
    }

    std::shared_ptr<net::HttpClient> m_client;
    std::string m_url;
    std::string m_server_id;
    net::Headers m_extra;
    std::optional<std::string> m_session;
    std::optional<std::string> m_version;
};

} // namespace

Result<std::unique_ptr<Transport>> make_http_transport(std::string url, HeaderList headers, std::string server_id)
{
    auto client = TRY(net::HttpClient::create());
    return std::unique_ptr<Transport>(
        std::make_unique<HttpTransport>(std::move(client), std::move(url), std::move(headers), std::move(server_id)));
}

} // namespace tavrin::mcp
