#include "mcp/http_transport.hpp"

#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/text.hpp"
#include "net/http_client.hpp"
#include "net/sse.hpp"

namespace tavrin::mcp {

namespace {

constexpr const char* accept_value = "application/json, text/event-stream";
constexpr const char* session_header = "Mcp-Session-Id";
constexpr const char* version_header = "MCP-Protocol-Version";

bool is_protocol_header(std::string_view name)
{
    auto n = ascii_lower(name);
    return n == "accept" || n == "content-type" || n == "mcp-session-id" || n == "mcp-protocol-version";
}

// Reads one POST's answer: a JSON body, or an event stream whose "message" events
// each hold one JSON-RPC message. `on_message` returns true once the awaited response
// is in; the stream is then left.
class ReplySink final : public net::ResponseSink {
public:
    using OnMessage = std::function<bool(Message&&)>;
    // A session id in the head is stored in `session` when that is still empty.
    ReplySink(OnMessage on_message, std::optional<std::string>* session)
        : m_on_message(std::move(on_message)), m_session_slot(session), m_framer(max_http_message) {}

    void on_head(const net::ResponseHead& head) override
    {
        m_status = head.status;
        auto type = ascii_lower(head.header("Content-Type").value_or(""));
        m_type = type.substr(0, type.find(';'));
        while (!m_type.empty() && m_type.back() == ' ')
            m_type.pop_back();
        if (m_session_slot && !*m_session_slot)
            if (auto id = head.header(session_header))
                *m_session_slot = std::move(id);
    }

    bool on_data(std::string_view chunk) override
    {
        if (m_status < 200 || m_status >= 300 || m_type != "text/event-stream") {
            size_t limit = m_status >= 200 && m_status < 300 ? max_http_message : 4096;
            m_body.append(chunk.substr(0, limit - std::min(limit, m_body.size())));
            if (m_body.size() >= limit && m_status >= 200 && m_status < 300) {
                m_failure = fmt::format("a message from the server is longer than {} bytes", limit);
                return false;
            }
            return true;
        }
        auto status = m_framer.feed(chunk, [this](std::string_view line) { return on_line(line); });
        if (status == net::FeedStatus::overflow) {
            m_failure = fmt::format("an event from the server is longer than {} bytes", max_http_message);
            return false;
        }
        return status == net::FeedStatus::ok;
    }

    // After the transfer: a JSON body is read here.
    void finish()
    {
        if (m_done || m_failure || m_status < 200 || m_status >= 300 || m_type == "text/event-stream")
            return;
        if (m_body.find_first_not_of(" \t\r\n") == std::string::npos)
            return;
        deliver(m_body);
    }

    int status() const { return m_status; }
    const std::string& type() const { return m_type; }
    const std::string& body() const { return m_body; }
    bool done() const { return m_done; }
    const std::optional<std::string>& failure() const { return m_failure; }

private:
    bool on_line(std::string_view line)
    {
        if (line.empty()) {
            bool is_message = m_event.empty() || m_event == "message";
            std::string data = std::move(m_data);
            m_data.clear();
            m_event.clear();
            if (is_message && !data.empty()) {
                data.pop_back(); // the line feed after the last data line
                if (!data.empty() && !deliver(data))
                    return false;
            }
            return !m_done;
        }
        if (line.front() == ':')
            return true;
        auto colon = line.find(':');
        std::string_view field = line.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (field == "data") {
            m_data.append(value);
            m_data.push_back('\n');
            if (m_data.size() > max_http_message) {
                m_failure = fmt::format("an event from the server is longer than {} bytes", max_http_message);
                return false;
            }
        } else if (field == "event") {
            m_event.assign(value);
        }
        return true;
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
    net::LineFramer m_framer;
    int m_status = 0;
    std::string m_type;
    std::string m_body;
    std::string m_data;
    std::string m_event;
    bool m_done = false;
    std::optional<std::string> m_failure;
};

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
    HttpTransport(std::shared_ptr<net::HttpClient> client, std::string url, HeaderList headers)
        : m_client(std::move(client)), m_url(std::move(url))
    {
        for (auto& h : headers)
            if (!is_protocol_header(h.first))
                m_extra.push_back(std::move(h));
    }

    Result<Json> request(const Json& message, const Json& id, const Wait& wait) override
    {
        std::optional<Result<Json>> answer;
        std::vector<std::jthread> replies;
        ReplySink sink([&](Message&& m) {
            switch (m.kind) {
            case MessageKind::result:
                if (m.id != id)
                    return false;
                answer = std::move(m.payload);
                return true;
            case MessageKind::error:
                if (m.id != id)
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
        }, &m_session);
        auto sent = send(message, headers(true), sink, wait);
        replies.clear(); // joins
        if (!sent)
            return fail(sent.error());
        if (answer)
            return std::move(*answer);
        if (sink.status() == 202)
            return fail("the server accepted the request without answering it");
        if (sink.type() == "text/event-stream")
            return fail("the event stream ended without a response");
        if (sink.type() != "application/json" && sink.type() != "")
            return fail(fmt::format("unexpected content type \"{}\" in the answer", sink.type()));
        return fail("the server's answer holds no response to the request");
    }

    Result<void> notify(const Json& message, const Wait& wait) override
    {
        ReplySink sink([](Message&&) { return false; }, &m_session);
        return send(message, headers(true), sink, wait);
    }

    void set_protocol_version(const std::string& version) override { m_version = version; }

    void close(const Wait& wait) override
    {
        if (!m_session)
            return;
        net::HttpRequest req;
        req.method = "DELETE";
        req.url = m_url;
        req.headers = headers(false);
        req.timeout = wait.remaining();
        struct Ignore final : net::ResponseSink {
            bool on_data(std::string_view) override { return true; }
        } sink;
        (void)m_client->perform(req, sink, wait.stop);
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

    Result<void> post(const Json& message, net::Headers headers, const Wait& wait)
    {
        ReplySink sink([](Message&&) { return false; }, nullptr);
        return send(message, std::move(headers), sink, wait);
    }

    Result<void> send(const Json& message, net::Headers headers, ReplySink& sink, const Wait& wait)
    {
        if (wait.stop.stop_requested())
            return fail(cancelled_error());
        if (wait.expired())
            return fail(timed_out_error(wait));
        net::HttpRequest req;
        req.method = "POST";
        req.url = m_url;
        req.headers = std::move(headers);
        req.body = dump_json(message);
        req.timeout = wait.remaining();
        auto done = m_client->perform(req, sink, wait.stop);
        if (!done) {
            // A time-out after the head arrived is reported as a broken body.
            if (done.error().code == net::failure::cancelled || wait.stop.stop_requested())
                return fail(cancelled_error());
            if (done.error().code == net::failure::timeout || wait.expired())
                return fail(timed_out_error(wait));
            return fail(done.error().message);
        }
        if (sink.failure())
            return fail(*sink.failure());
        if (sink.status() < 200 || sink.status() >= 300)
            return fail(http_status_text(sink));
        sink.finish();
        if (sink.failure())
            return fail(*sink.failure());
        return {};
    }

    std::shared_ptr<net::HttpClient> m_client;
    std::string m_url;
    net::Headers m_extra;
    std::optional<std::string> m_session;
    std::optional<std::string> m_version;
};

} // namespace

Result<std::unique_ptr<Transport>> make_http_transport(std::string url, HeaderList headers)
{
    auto client = TRY(net::HttpClient::create());
    return std::unique_ptr<Transport>(std::make_unique<HttpTransport>(std::move(client), std::move(url), std::move(headers)));
}

} // namespace tavrin::mcp
