// The fake hosted platform: cpp-httplib on 127.0.0.1, replies per route.
#include "fake_platform.hpp"

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "base/text.hpp"

namespace tavrin::testing {

namespace {

// Plays a hosted web service on a loopback port, with a list of replies for each method and path.
// Each request is turned into a SeenRequest, stored and logged, matched to its route, and then
// answered through a BodyStream that feeds httplib piece by piece. One mutex guards routes,
// records and the stop flag; one condition variable serves both delayed replies and callers
// waiting for requests. The constructor returns once the server runs, and stop() wakes the waiters
// before it joins the server thread.
std::string percent_decode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, the letter A, while a cut-off
        // "%4" or a non-hex pair is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit_value(text[i + 1]);
            int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Two here and one from the loop step past the whole escape. A "%2B" thus yields a
                // plus sign that is not turned into a space below.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        // Splitting comes before decoding, so an escaped "&" or "=" stays inside its value. For
        // "a=1&&b" the result is a with "1" and b with an empty value; the empty item between is
        // dropped.
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        if (!item.empty()) {
            size_t eq = item.find('=');
            std::string_view key = item.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
            out.emplace_back(percent_decode(key), percent_decode(value));
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// `value` with every "{query:NAME}" replaced by the request's parameter NAME.
std::string expand_query(std::string value, const SeenRequest& rec)
{
    constexpr std::string_view open = "{query:";
    size_t from = 0;
    while ((from = value.find(open, from)) != std::string::npos) {
        size_t close = value.find('}', from + open.size());
        if (close == std::string::npos)
            break;
        // For "{query:state}" at position 0 the brace is at 12, so the name has 12 - 0 - 7 = 5
        // characters and 13 are replaced. A parameter that was not sent leaves nothing.
        std::string name = value.substr(from + open.size(), close - from - open.size());
        std::string replacement = rec.param(name).value_or("");
        value.replace(from, close + 1 - from, replacement);
        // Continues behind the inserted text, so a parameter value that itself holds "{query:" is
        // not expanded again.
        from += replacement.size();
    }
    return value;
}

// Plays one reply's body piece by piece, from memory or from its file.
class BodyStream {
public:
    BodyStream(FakeReply plan, std::function<bool(std::chrono::milliseconds)> pause)
        : m_plan(std::move(plan)), m_pause(std::move(pause))
    {
    }

    // False when the file cannot be read.
    bool open()
    {
        if (!m_plan.body_file) {
            m_size = m_plan.body.size();
            return true;
        }
        // The size is taken once and becomes the declared length of an unchunked reply. The error
        // code form keeps a missing file from throwing; it ends as a 500 in handle().
        std::error_code ec;
        auto size = std::filesystem::file_size(*m_plan.body_file, ec);
        m_file.open(*m_plan.body_file, std::ios::binary);
        if (ec || !m_file)
            return false;
        m_size = static_cast<size_t>(size);
        return true;
    }

    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool finished() const { return m_sent >= m_size; }

    // Writes the next piece; false ends the connection (stop, reset, read failure).
    bool next(httplib::DataSink& sink)
    {
        // With 10 bytes, pieces of 4 and a reset after 6, the calls send 4, then 2, then return
        // false here. A reset point at or beyond the body size has no effect, as the body is
        // finished first.
        if (m_plan.reset_after && m_sent >= *m_plan.reset_after)
            return false;
        if (!m_pause(m_plan.chunk_delay))
            return false;
        // At least 1, since a piece size of zero would never advance m_sent. The subtraction
        // relies on m_sent not being above m_size.
        size_t n = std::min(std::max<size_t>(m_plan.chunk_size, 1), m_size - m_sent);
        if (m_plan.reset_after)
            n = std::min(n, *m_plan.reset_after - m_sent);
        std::string piece;
        if (m_plan.body_file) {
            piece.resize(n);
            m_file.read(piece.data(), static_cast<std::streamsize>(n));
            // A read may give fewer bytes than asked, so only what was read is sent and counted.
            // Nothing read means the file shrank after open(), and the connection is ended.
            piece.resize(static_cast<size_t>(m_file.gcount()));
            if (piece.empty())
                return false;
        } else {
            piece = m_plan.body.substr(m_sent, n);
        }
        m_sent += piece.size();
        return sink.write(piece.data(), piece.size());
    }

private:
    FakeReply m_plan;
    std::function<bool(std::chrono::milliseconds)> m_pause;
    std::ifstream m_file;
    size_t m_size = 0;
    size_t m_sent = 0;
};

} // namespace

FakeReply FakeReply::json(int status, const Json& value)
{
    return text(status, dump_json(value), "application/json");
}

FakeReply FakeReply::text(int status, std::string body, std::string content_type)
{
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

FakeReply FakeReply::file(std::filesystem::path path, std::string content_type)
{
    FakeReply r;
    // Only the path is kept. The file is read for each request, so it may be written after the
    // route is set.
    r.body_file = std::move(path);
    r.content_type = std::move(content_type);
    return r;
}

FakeReply FakeReply::redirect(std::string location, int status)
{
    FakeReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

FakeReply& FakeReply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> SeenRequest::header(const std::string& lower_name) const
{
    for (const auto& [k, v] : headers)
        if (k == lower_name)
            return v;
    return std::nullopt;
}

std::optional<std::string> SeenRequest::param(const std::string& name) const
{
    for (const auto& [k, v] : params)
        if (k == name)
            return v;
    return std::nullopt;
}

Json SeenRequest::json() const
{
    auto parsed = parse_json(body);
    return parsed ? *parsed : Json(nullptr);
}

// The form of one log line. Parameters stay a list of pairs, which keeps their order and repeats;
// repeated headers are joined, so two values a and b under one name become "a, b".
Json SeenRequest::to_json() const
{
    Json out = Json::object();
    out["method"] = method;
    out["path"] = path;
    out["query"] = query;
    Json ps = Json::array();
    for (const auto& [k, v] : params)
        ps.push_back(Json::array({k, v}));
    out["params"] = std::move(ps);
    Json hs = Json::object();
    for (const auto& [k, v] : headers) {
        if (hs.contains(k))
            hs[k] = hs[k].get<std::string>() + ", " + v;
        else
            hs[k] = v;
    }
    out["headers"] = std::move(hs);
    out["body"] = body;
    return out;
}

struct FakePlatform::Impl {
    struct RouteState {
        std::vector<FakeReply> replies;
        // Index of the reply to play next; it stops at the number of replies.
        size_t next = 0;
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed; // a request was seen, or the server stops
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, RouteState> routes;
    std::vector<SeenRequest> seen;
    std::optional<std::filesystem::path> log_file;

    // Waits `d` unless the server is stopping; false when it is.
    bool pause(std::chrono::milliseconds d)
    {
        if (d.count() <= 0)
            return true;
        std::unique_lock lock(mutex);
        // take_reply() also signals this condition for every request, so the predicate is what
        // keeps a delay from ending early.
        return !changed.wait_for(lock, d, [this] { return stopping; });
    }

    SeenRequest record(const httplib::Request& req)
    {
        SeenRequest rec;
        rec.method = req.method;
        std::string_view target = req.target;
        size_t q = target.find('?');
        // Taken from the raw target, so escapes in the path stay undecoded and a route must be
        // spelled as the client sends it. The query is not part of the route.
        rec.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos)
            rec.query = std::string(target.substr(q + 1));
        rec.params = parse_query(rec.query);
        for (const auto& [k, v] : req.headers)
            rec.headers.emplace_back(ascii_lower(k), v);
        rec.body = req.body;
        return rec;
    }

    std::optional<FakeReply> take_reply(const SeenRequest& rec)
    {
        // Recording and choosing share one lock, so for one route the replies go out in the order
        // of the records. Requests without a route are recorded and logged too.
        std::lock_guard lock(mutex);
        seen.push_back(rec);
        if (log_file) {
            std::ofstream out(*log_file, std::ios::app | std::ios::binary);
            out << dump_json(rec.to_json()) << "\n";
        }
        changed.notify_all();
        auto it = routes.find({rec.method, rec.path});
        if (it == routes.end() || it->second.replies.empty())
            return std::nullopt;
        auto& state = it->second;
        // With two replies the index runs 0, 1, 1 and so on: the last reply repeats for good. The
        // empty list was ruled out above, so size() - 1 cannot wrap.
        const FakeReply& reply = state.replies[std::min(state.next, state.replies.size() - 1)];
        if (state.next < state.replies.size())
            ++state.next;
        return reply;
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        SeenRequest rec = record(req);
        auto reply = take_reply(rec);
        if (!reply) {
            res.status = 404;
            res.set_content("fake-platform: no route for " + rec.method + " " + rec.path, "text/plain");
            return;
        }
        if (!pause(reply->delay))
            return;
        // The provider runs after handle() has returned and is held in a copyable std::function,
        // while the stream owns a file and cannot be copied; hence the shared pointer.
        auto stream = std::make_shared<BodyStream>(*reply, [this](std::chrono::milliseconds d) { return pause(d); });
        // Opened before the status and headers are set, because a failure can still be turned into
        // a clean 500 at this point.
        if (!stream->open()) {
            res.status = 500;
            res.set_content("fake-platform: cannot read " + reply->body_file->string(), "text/plain");
            return;
        }
        res.status = reply->status;
        for (const auto& [k, v] : reply->headers)
            res.set_header(k, expand_query(v, rec));
        if (reply->chunked) {
            res.set_chunked_content_provider(reply->content_type, [stream](size_t, httplib::DataSink& sink) {
                // Checked on each call: done() sends the closing chunk, and an empty body gets
                // there without a piece.
                if (stream->finished()) {
                    sink.done();
                    return true;
                }
                return stream->next(sink);
            });
        } else if (stream->size() > 0) {
            // httplib calls this again until the declared size is sent, so each call needs to send
            // just one piece.
            res.set_content_provider(stream->size(), reply->content_type,
                                     [stream](size_t, size_t, httplib::DataSink& sink) { return stream->next(sink); });
        } else if (reply->status != 204 && reply->status != 304) {
            res.set_content(std::string(), reply->content_type);
        }
    }
};

FakePlatform::FakePlatform(int port) : m_impl(std::make_unique<Impl>())
{
    auto* impl = m_impl.get();
    // One request per connection: a kept-alive idle connection would hold stop() for its time-out.
    impl->server.set_keep_alive_max_count(1);
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    impl->server.Patch(".*", handler);
    impl->server.Delete(".*", handler);
    if (port == 0)
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
    else
        impl->port = impl->server.bind_to_port("127.0.0.1", port) ? port : -1;
    // Must stay ahead of the thread start: after a throw here no destructor would join it, and
    // destroying a joinable std::thread ends the process.
    if (impl->port <= 0)
        throw std::runtime_error("fake-platform: cannot listen on 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // httplib ignores stop() on a server that is not running yet, and the join would then wait for
    // good.
    while (!impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePlatform::~FakePlatform()
{
    stop();
}

void FakePlatform::stop()
{
    {
        // Set under the mutex so that a waiter between its test and its sleep cannot miss the
        // signal.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->changed.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

int FakePlatform::port() const
{
    return m_impl->port;
}

std::string FakePlatform::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

void FakePlatform::route(std::string method, std::string path, std::vector<FakeReply> replies)
{
    std::lock_guard lock(m_impl->mutex);
    // Setting a route again replaces its replies and starts from the first one.
    m_impl->routes[{std::move(method), std::move(path)}] = Impl::RouteState{std::move(replies), 0};
}

void FakePlatform::route(std::string method, std::string path, FakeReply reply)
{
    route(std::move(method), std::move(path), std::vector<FakeReply>{std::move(reply)});
}

void FakePlatform::set_script(FakePlatformScript script)
{
    std::lock_guard lock(m_impl->mutex);
    // Old routes go, but the recorded requests stay, so request_count() runs on across scripts. If
    // a script names a route twice, the later entry wins.
    m_impl->routes.clear();
    for (auto& r : script.routes)
        m_impl->routes[{std::move(r.method), std::move(r.path)}] = Impl::RouteState{std::move(r.replies), 0};
}

void FakePlatform::log_to(std::filesystem::path file)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->log_file = std::move(file);
}

std::vector<SeenRequest> FakePlatform::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen;
}

size_t FakePlatform::request_count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen.size();
}

bool FakePlatform::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    // The count covers all requests since the start, not since this call. Stopping also ends the
    // wait, so the size is tested once more to return false when too few came.
    return m_impl->changed.wait_for(lock, timeout, [&] { return m_impl->seen.size() >= count || m_impl->stopping; }) &&
           m_impl->seen.size() >= count;
}

} // namespace tavrin::testing
