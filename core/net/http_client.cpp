/*
 * Runs HTTP requests over libcurl on the calling thread, with one pooled handle per request.
 * perform() checks the headers, borrows a Handle, sets its options and loops over
 * curl_multi_perform and curl_multi_poll until the transfer ends or is stopped. Inside that loop
 * curl calls on_header and on_write, which share a Transfer: it settles when a head is final and
 * hands it to the sink before body bytes. The handle then returns to the pool. fetch() is
 * perform() with a sink that collects the response.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

#include "base/text.hpp"

namespace tavrin::net {

namespace {

constexpr size_t max_idle_handles = 8;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Looser than is_http_token: visible ASCII passes except the colon, which would end the name
// early. Spaces, control characters and bytes from 0x7f up are refused.
bool is_valid_header_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':')
            return false;
    }
    return true;
}

// One reusable easy handle with the multi handle that drives it. The multi handle owns
// the connection cache, so keeping the pair keeps its connections open for reuse.
struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (multi)
            curl_multi_cleanup(multi);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

// State of one transfer, shared with curl's callbacks.
struct Transfer {
    ResponseSink* sink = nullptr;
    CURL* easy = nullptr;
    ResponseHead head;
    bool follow = false; // redirects are followed: a 3xx with a location is not final
    bool has_location = false;
    // Decides the failure kind: once this is set, a broken transfer counts as failure::body.
    bool head_done = false;      // a final (non-1xx, not followed) head is complete
    bool head_delivered = false; // the sink saw it
    bool sink_stopped = false;

    // Reached from on_write and from the end of perform(), so the flag keeps on_head to one call
    // per transfer.
    void deliver_head()
    {
        if (head_delivered)
            return;
        head_delivered = true;
        sink->on_head(head);
    }
};

// curl passes one header line per call, status line and closing blank line included. For "100
// Continue" followed by "200 OK", the first blank line leaves head_done false and the second sets
// it.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a 1xx); forget what came before.
        t->head.headers.clear();
        t->head_done = false;
        t->has_location = false;
        return line.size();
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        t->head.status = static_cast<int>(status);
        // With following on, a 302 that has a location is only a step on the way, and the next
        // status line clears its headers. A 304 without a location is final.
        bool followed = t->follow && status >= 300 && status < 400 && t->has_location;
        if (status >= 200 && !followed)
            t->head_done = true;
        // curl treats any count other than the full size as an error, and `line` has lost its line
        // ending by now, so its size will not do.
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        std::string_view name = line.substr(0, colon);
        if (iequals_ascii(name, "location"))
            t->has_location = true;
        t->head.headers.emplace_back(std::string(name), std::string(value));
    }
    return size * count;
}

// The first body chunk triggers on_head. When the sink declines more, the error return makes curl
// end the transfer, and sink_stopped lets perform() report that as success.
size_t on_write(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->deliver_head();
    if (!t->sink->on_data(std::string_view(data, n))) {
        t->sink_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

std::mutex& global_init_mutex()
{
    static std::mutex m;
    return m;
}

// Guarded by global_init_mutex() and set only after curl_global_init succeeds, so a failed
// create() can be tried again.
bool g_curl_ready = false;

} // namespace

// The mutex guards `idle` alone; `settings` is written in create() before the client is handed out
// and only read afterwards.
struct HttpClient::Impl {
    ClientSettings settings;
    std::mutex mutex;
    std::vector<std::unique_ptr<Handle>> idle;

    // Takes the handle returned last, whose connections are the likeliest to be still open.
    // Returns null when curl cannot allocate; a half-made pair is freed by ~Handle.
    std::unique_ptr<Handle> take()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        auto h = std::make_unique<Handle>();
        h->easy = curl_easy_init();
        h->multi = curl_multi_init();
        if (!h->easy || !h->multi)
            return nullptr;
        return h;
    }

    void give_back(std::unique_ptr<Handle> h)
    {
        std::lock_guard lock(mutex);
        // With 8 handles already idle, `h` is not stored and dies with the call, which closes its
        // cached connections.
        if (idle.size() < max_idle_handles)
            idle.push_back(std::move(h));
    }
};

std::optional<std::string> ResponseHead::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (iequals_ascii(k, name))
            return v;
    return std::nullopt;
}

// The order of the checks matters. CURLE_OPERATION_TIMEDOUT is a timeout before the head but a
// body failure after it, while an abort by callback is a cancellation in both cases.
int failure_kind_for_curl_code(int curl_code, bool head_received)
{
    auto code = static_cast<CURLcode>(curl_code);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return failure::cancelled;
    if (head_received)
        return failure::body;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return failure::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return failure::resolve;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return failure::connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND:
        return failure::send;
    default:
        return failure::other;
    }
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientSettings settings)
{
    {
        std::lock_guard lock(global_init_mutex());
        if (!g_curl_ready) {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
                return fail("the HTTP library could not be initialised");
            g_curl_ready = true;
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
HttpClient::~HttpClient() = default;

// Blocks until the transfer is over, so `request`, `sink` and the Transfer on this stack outlive
// the pointers curl holds to them. The sink is called on this same thread. Bad headers fail before
// a handle is taken.
Result<void> HttpClient::perform(const HttpRequest& request, ResponseSink& sink, std::stop_token stop)
{
    // An empty "Expect:" stops curl from adding "Expect: 100-continue" to larger uploads and then
    // waiting for the server's go-ahead.
    SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name))
            return fail(fmt::format("invalid header name `{}`", name), failure::other);
        if (!is_valid_header_value(value))
            return fail(fmt::format("invalid value for header `{}`", name), failure::other);
        // In curl's list syntax "Name:" removes a header, while "Name;" sends it with an empty
        // value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // On failure curl returns null and leaves the old list alone, so `headers` still owns it.
        // On success the result is the head of the same list, so ownership is released before
        // reset(); otherwise reset() could free the list it is about to hold.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return fail("out of memory building the request headers", failure::other);
        (void)headers.release();
        headers.reset(grown);
    }

    auto handle = m_impl->take();
    if (!handle)
        return fail("could not create an HTTP handle", failure::other);
    CURL* easy = handle->easy;
    // A pooled handle still has the options of its last request, such as a POST body. The reset
    // clears them but keeps live connections.
    curl_easy_reset(easy);

    Transfer t;
    t.sink = &sink;
    t.easy = easy;
    t.follow = request.max_redirects > 0;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which is unsuitable when several threads run
    // transfers.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (t.follow) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        // Going past the limit is an error in curl; no final head was seen by then, so it is
        // reported as failure::other.
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // curl drops our Authorization and Cookie headers on a change of scheme, host or
        // port unless this is set; say so rather than lean on the default.
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_impl->settings.connect_timeout.count()));
    // To curl 0 means no limit, so a timeout of 0 ms is raised to 1 ms instead of becoming
    // unbounded.
    if (request.timeout)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(1, request.timeout->count())));
    // Both values are raised to at least 1, because a 0 in either would switch the floor off.
    if (request.min_speed) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.min_speed->bytes_per_second));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<std::int64_t>(1, request.min_speed->window.count())));
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl does not copy the body, it reads from `request` during the transfer. The explicit
        // size lets the body contain null bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        // Replaces only the verb. With a body set, curl sends it as it would for a POST, but under
        // this method name.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    CURLM* multi = handle->multi;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return fail("could not start the HTTP transfer", failure::other);

    CURLcode result = CURLE_OK;
    bool stopped = false;
    {
        // A stop request wakes the poll at once. The callback ends with this block,
        // before the handle can go back to the pool (or be freed).
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        bool finished = false;
        while (!finished) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                // A failure of the multi handle has no transfer result of its own, so this code
                // stands in for it and takes the ordinary error path below.
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                    finished = true;
                }
            }
            if (finished)
                break;
            // Checked after the finished test, so a transfer that completed in this round keeps
            // its result even if a stop came in meanwhile.
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            // Sleeps until there is network activity, a curl timer is due, a wakeup arrives or a
            // second has passed. A wakeup sent just before this call still makes it return at
            // once.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
        }
    }
    // Detached before pooling, because the next perform() adds the same easy handle to this multi
    // handle again.
    curl_multi_remove_handle(multi, easy);
    // The handle must not keep pointers into this frame.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    m_impl->give_back(std::move(handle));

    if (stopped)
        return fail("the request was cancelled", failure::cancelled);
    // Must come before the check of `result`, which holds curl's write error at this point.
    if (t.sink_stopped)
        return {};
    if (result != CURLE_OK) {
        // The connection may break after the head but before a first body byte. Delivering the
        // head here lets fetch() return it along with body_error.
        if (t.head_done)
            t.deliver_head();
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
        return fail(std::move(text), failure_kind_for_curl_code(result, t.head_done));
    }
    // A response without a body, such as a 204, never reaches on_write, so its head is delivered
    // here.
    t.deliver_head();
    return {};
}

Result<HttpClient::Response> HttpClient::fetch(const HttpRequest& request, std::stop_token stop)
{
    struct Collect final : ResponseSink {
        Response response;
        bool has_head = false;
        void on_head(const ResponseHead& head) override
        {
            response.head = head;
            has_head = true;
        }
        bool on_data(std::string_view chunk) override
        {
            response.body.append(chunk);
            return true;
        }
    } collect;
    auto done = perform(request, collect, stop);
    if (!done) {
        // Only a body failure keeps the partial response. A cancellation is returned as an error
        // even when the head had already arrived.
        if (done.error().code != failure::body || !collect.has_head)
            return fail(done.error());
        collect.response.body_error = done.error();
    }
    return std::move(collect.response);
}

} // namespace tavrin::net
