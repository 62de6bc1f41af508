/*
 * Fetches a site's announcement and turns it into a value, or into nothing when there is none to
 * show. fetch_announce makes the request and passes a 2xx body to read_announcement, which parses
 * the JSON and has JsonRead build the value; to_json writes such a value out again. The caller
 * gets an error only when the HTTP client cannot be created.
 */
#include "app/hosted/announce.hpp"

#include "app/hosted/platform_texts.hpp"
#include "net/http_client.hpp"

namespace tavrin {

// id, title and body are required and url may be missing; the first member that fails rejects the
// whole record.
template<>
struct JsonRead<app::Announcement> {
    static Result<app::Announcement> read(const Json& v)
    {
        auto rec = TRY(Record::open(v, "Announcement", {"id", "title", "body", "url"}));
        app::Announcement a;
        a.id = TRY(rec.req<std::string>("id"));
        a.title = TRY(rec.req<std::string>("title"));
        a.body = TRY(rec.req<std::string>("body"));
        a.url = TRY(rec.opt<std::string>("url"));
        return a;
    }
};

} // namespace tavrin

namespace tavrin::app {

namespace {

// Redirects the site may answer with (a moved file); none carries anything of ours.
constexpr int max_redirects = 10;

} // namespace

Json to_json(const Announcement& announcement)
{
    Json out = Json::object();
    out["id"] = announcement.id;
    out["title"] = announcement.title;
    out["body"] = announcement.body;
    // Without a url the key is still written, as null, so the object has the same four members
    // either way.
    out["url"] = announcement.url ? Json(*announcement.url) : Json(nullptr);
    return out;
}

std::optional<Announcement> read_announcement(std::string_view text)
{
    auto value = parse_json(text);
    if (!value)
        return std::nullopt;
    auto announcement = read_json<Announcement>(*value);
    if (!announcement || announcement->id.empty())
        return std::nullopt;
    return std::move(*announcement);
}

Result<std::optional<Announcement>> fetch_announce(std::string_view site_base, std::chrono::milliseconds bound)
{
    auto client = net::HttpClient::create();
    if (!client)
        return failf(fmt::runtime(texts::announce_client_failed), client.error().message);
    net::HttpRequest request;
    request.url = std::string(site_base) + std::string(texts::announce_path);
    request.timeout = bound;
    request.max_redirects = max_redirects;
    auto response = (*client)->fetch(request);
    // A body that failed in transfer counts as no announcement, whatever the status was.
    if (!response || response->body_error)
        return std::optional<Announcement>();
    if (response->head.status < 200 || response->head.status > 299)
        return std::optional<Announcement>();
    return read_announcement(response->body);
}

} // namespace tavrin::app
