/*
 * Answers the updater's requests from a table of routes and makes signatures by running the
 * minisign program. A test stores a Route under a path; the handler, on a server thread, counts
 * the request, copies the route and plays it, with its delay, redirect, cut or stall. The routes
 * and counts are shared between the two sides under one mutex, so answers can be changed while the
 * server runs. A SigningKey signs a package file, and manifest() puts that signature into the JSON
 * the updater reads first.
 */
#include "update_peer.hpp"

#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace tavrin::update::testing {

using namespace std::chrono_literals;

UpdateServer::UpdateServer() : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        Route route;
        {
            // Held only while counting and copying the route. Holding it through the answer would
            // block route() and requests() for as long as a stall lasts. Unknown paths are counted
            // too.
            std::lock_guard lock(m_mutex);
            ++m_counts[req.path];
            auto it = m_routes.find(req.path);
            if (it == m_routes.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            route = it->second;
        }
        if (!pause(route.head_delay))
            return;
        res.status = route.status;
        if (route.location)
            res.set_header("Location", *route.location);
        // Checked before stall_after, so a route with both set is only cut short.
        if (route.missing_tail > 0) {
            auto body = std::make_shared<std::string>(route.body);
            res.set_content_provider(body->size() + route.missing_tail, "application/octet-stream",
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= body->size())
                    return false; // drops the connection short of the length
                return sink.write(body->data() + offset, body->size() - offset);
            });
        } else if (route.stall_after) {
            auto head = std::make_shared<std::string>(route.body.substr(0, *route.stall_after));
            // The provider is called again until it returns false, so it has to remember that the
            // first part has gone out.
            res.set_chunked_content_provider("application/octet-stream",
                                             [this, head, sent = false](size_t, httplib::DataSink& sink) mutable {
                if (!sent) {
                    sent = true;
                    return sink.write(head->data(), head->size());
                }
                pause(10s);
                return false;
            });
        } else {
            res.set_content(route.body, "application/octet-stream");
        }
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    // Checked before the thread starts, so there is nothing to join when this throws.
    if (m_port <= 0)
        throw std::runtime_error("the update server could not bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop() before the loop runs would be lost and the join would never return.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(10ms);
    if (!m_server->is_running())
        throw std::runtime_error("the update server did not start");
}

UpdateServer::~UpdateServer()
{
    // Set before stop(), so that a handler in a pause notices within about 10 ms. Otherwise the
    // join could wait for a whole stall.
    m_stopping = true;
    m_server->stop();
    m_thread.join();
}

void UpdateServer::route(const std::string& path, Route route)
{
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(route);
}

std::string UpdateServer::url(const std::string& path) const
{
    return fmt::format("http://127.0.0.1:{}{}", m_port, path);
}

int UpdateServer::requests(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

// Sleeps in short steps and returns false as soon as the server is stopping, which tells the
// handler to give up its answer.
bool UpdateServer::pause(std::chrono::milliseconds d) const
{
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (m_stopping)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return !m_stopping;
}

namespace {

std::string quoted(const std::filesystem::path& p)
{
    return "'" + p.string() + "'";
}

void run(const std::string& command)
{
    // Standard input is empty, so a minisign that asks for something fails instead of hanging the
    // test.
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

} // namespace

SigningKey::SigningKey()
{
    auto pub = m_dir / "key.pub";
    auto sec = m_dir / "key.sec";
    run(fmt::format("minisign -G -W -p {} -s {}", quoted(pub), quoted(sec)));
    const std::string text = tavrin::testing::read_text(pub);
    auto lines = split_lines(text);
    if (lines.size() < 2)
        throw std::runtime_error("minisign wrote no public key");
    // The first line of the file is a comment; the key itself is on the second.
    m_public_line = std::string(lines[1]);
}

std::string SigningKey::sign(const std::filesystem::path& file, bool legacy, const std::string& trusted_comment) const
{
    // Written to the key's folder, so no signature appears beside the package.
    auto out = m_dir / (file.filename().string() + (legacy ? ".legacy" : ".minisig"));
    // The trusted comment goes through the shell in single quotes: tabs survive, but it must not
    // contain a single quote.
    run(fmt::format("minisign -S {} -s {} -m {} -x {} -t {}", legacy ? "-l" : "", quoted(m_dir / "key.sec"),
                    quoted(file), quoted(out), "'" + trusted_comment + "'"));
    return tavrin::testing::read_text(out);
}

std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     std::optional<std::string> notes)
{
    Json m = Json::object();
    m["version"] = version;
    if (notes)
        m["notes"] = *notes;
    m["url"] = url;
    m["signature"] = signature;
    return dump_json(m);
}

} // namespace tavrin::update::testing
