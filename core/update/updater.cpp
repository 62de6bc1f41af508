/*
 * Fetches the update manifest and decides whether it offers a release newer than the running one.
 * Updater::create() refuses unusable settings up front and keeps the current version parsed for
 * later comparison. Updater::check() then sends the request, follows redirects by hand, gathers
 * the body in a ManifestSink and passes it to parse_manifest(). Only a release that is newer and
 * passes the key and signed version checks comes back; an empty optional means there is nothing
 * newer, which is not an error.
 */
#include "update/updater.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "update/request.hpp"
#include "update/texts.hpp"

namespace tavrin::update {

namespace {

// Each field is checked before the Update is returned, so one bad field rejects the whole
// manifest. An absent "notes" does not.
Result<Update> read_manifest(std::string_view text)
{
    Json json = TRY(parse_json(text));
    if (!json.is_object())
        return fail(invalid_type(json, "struct UpdateManifest"));
    auto record = TRY(Record::open(json, "UpdateManifest", {"version", "notes", "url", "signature"}));
    Update update;
    update.version = TRY(record.req<std::string>("version"));
    update.notes = TRY(record.opt<std::string>("notes"));
    update.url = TRY(record.req<std::string>("url"));
    auto signature = TRY(record.req<std::string>("signature"));
    // Only validity matters here: the parsed value is dropped and the text kept, because
    // check_signed_version() takes the version as text. check() parses it again to compare.
    TRY(parse_version(update.version));
    TRY(check_url(update.url, texts::package_url_unusable));
    update.signature = TRY(parse_signature(signature));
    return update;
}

// The manifest's body, bounded in size; any status but 200 is a failure.
struct ManifestSink final : net::ResponseSink {
    std::uint64_t max_bytes = 0;
    int status = 0;
    std::optional<std::string> location; // of a redirect
    std::string body;
    bool too_large = false;

    // Runs before the body arrives, since on_data() decides by the status stored here.
    void on_head(const net::ResponseHead& head) override
    {
        status = head.status;
        if (is_redirect(status))
            location = head.header("Location");
    }
    bool on_data(std::string_view chunk) override
    {
        if (status != 200)
            return false;
        // Tested before appending, so body never grows past max_bytes. With the default 1,048,576
        // and 1,048,000 bytes held, a chunk of 576 still fits and one of 577 is refused.
        if (body.size() + chunk.size() > max_bytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    }
};

} // namespace

Result<Update> parse_manifest(std::string_view text)
{
    auto update = read_manifest(text);
    if (!update)
        return fail(update.error().with_context(fmt::format("{}: ", texts::manifest_invalid)));
    return update;
}

Updater::Updater(UpdaterSettings settings, Version current, std::shared_ptr<net::HttpClient> http)
    : m_settings(std::move(settings)), m_current(std::move(current)), m_http(std::move(http))
{
}

Result<Updater> Updater::create(UpdaterSettings settings)
{
    TRY(check_url(settings.endpoint, texts::endpoint_unusable));
    auto current = parse_version(settings.current_version);
    if (!current)
        return fail(current.error().with_context(fmt::format("{}: ", texts::current_version_invalid)));
    auto http = TRY(net::HttpClient::create({.connect_timeout = settings.bounds.connect_timeout}));
    // Moved last, because the lines above still read the endpoint, version and timeout from
    // settings.
    return Updater(std::move(settings), std::move(*current), std::move(http));
}

Result<std::optional<Update>> Updater::check() const
{
    // The key comes first: without one nothing could be installed, so nothing is fetched.
    if (trim_ascii_space(m_settings.pubkey).empty())
        return fail(std::string(texts::pubkey_missing));
    const PublicKey key = TRY(parse_public_key(m_settings.pubkey));

    net::HttpRequest request;
    request.url = m_settings.endpoint;
    request.headers = {{"Accept", "application/json"}};
    // Redirects share the one time bound; each address is checked like the endpoint.
    const auto deadline = std::chrono::steady_clock::now() + m_settings.bounds.manifest_timeout;
    const bool loopback_http = allows_loopback_http(m_settings.endpoint);
    ManifestSink sink;
    // hop counts the redirects already followed, so at most max_redirects + 1 requests are sent.
    for (int hop = 0;; ++hop) {
        // A fresh sink for each hop: on_head() sets location only on a redirect, so an old one
        // would survive into the final answer and keep the loop going.
        sink = ManifestSink{};
        sink.max_bytes = m_settings.bounds.manifest_max_bytes;
        request.timeout = remaining(deadline);
        auto done = m_http->perform(request, sink);
        // Tested before the transfer's own result, so that a body refused for its size is reported
        // as too large and not as a failed request.
        if (sink.too_large)
            return failf("{} {} bytes", texts::manifest_too_large, sink.max_bytes);
        if (!done)
            return fail(request_error(done.error(), texts::manifest_request_failed));
        if (!sink.location)
            break;
        if (hop == max_redirects)
            return failf("{} {} times", texts::too_many_redirects, max_redirects);
        request.url = TRY(redirect_target(request.url, *sink.location, loopback_http));
    }
    if (sink.status != 200)
        return failf("{} {}", texts::manifest_status, sink.status);

    auto update = TRY(parse_manifest(sink.body));
    TRY(check_url(update.url, texts::package_url_unusable, loopback_http));
    auto offered = TRY(parse_version(update.version));
    // An equal version counts as not newer, and so does one that differs only in build metadata:
    // 1.2.3+b2 is not offered to 1.2.3.
    if (compare_versions(offered, m_current) != std::strong_ordering::greater)
        return std::optional<Update>{};
    // The install would refuse a release signed by another key, or a signed comment
    // naming another version: neither is offered. A comment that is not the signer's
    // proves nothing here; the install refuses it.
    TRY(check_key_id(update.signature, key));
    if (verify_trusted_comment(update.signature, key))
        TRY(check_signed_version(update.signature, update.version));
    return std::optional<Update>(std::move(update));
}

} // namespace tavrin::update
