// web_fetch over libcurl. It calls curl itself rather than the shared HTTP client
// because it must follow redirects, which that client never does.
#include "tools/search/web_fetch.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "net/http_fields.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

namespace {

constexpr const char* k_user_agent = "Tavrin/0.1 (Orbelwright Agent)";
constexpr const char* k_bad_scheme = "Only http:// and https:// URLs are supported.";
constexpr const char* k_request_failed = "Request failed: {}";
constexpr const char* k_body_failed = "Failed to read response body: {}";
constexpr const char* k_result = "Status: {}\nContent-Type: {}\n\n{}";
constexpr const char* k_body_truncated = "\n\n[... truncated at {} bytes, total {} bytes]";
// One redirect more makes curl end the transfer with an error.
constexpr long k_max_redirects = 10;

// Frees the easy handle on every return path of web_fetch_with.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Frees the whole list from its head, so the owner must hold the head and not a later node.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Global initialisation runs once per process, and threads arriving meanwhile wait for it. The
// outcome is remembered: after a failure every later call gets false, without another try.
bool curl_ready()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// What the curl callbacks and web_fetch_with share for one call. It reaches the callbacks as their
// user pointer, so it must stay in place until curl_easy_perform returns.
struct Transfer {
    std::stop_token stop;
    int status = 0;
    std::optional<std::string> content_type;
    // Together with a 3xx status this means another response is expected, so the current head is
    // not the final one.
    bool has_location = false;
    bool head_done = false; // the final response's head is complete
    std::string body;       // the first web_body_limit bytes
    size_t body_total = 0;  // every byte, kept or not
};

// curl hands over one complete header line per call. A status line starts a response afresh, field
// lines fill it in, and the blank line decides whether it was the final one. Returning anything
// but the full byte count would make curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a 1xx or a redirect): forget the last one's headers.
        t->content_type.reset();
        t->has_location = false;
        t->head_done = false;
        auto sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives "404" and so 404; a line without a space gives 0. The
        // copy is there because atoi needs a terminated string, which curl's buffer is not.
        t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        return line.size();
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty()) {
        // A 302 with a Location leads to another response, so its head does not count as final; a
        // 304 without one does. A 1xx is passed over by the test for 200 below.
        bool redirect = t->status >= 300 && t->status < 400 && t->has_location;
        if (t->status >= 200 && !redirect)
            t->head_done = true;
        // The line has been trimmed by now, so its own size would be too small an answer for curl.
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * count;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    // The first Content-Type of a response wins; the next status line clears it.
    if (iequals_ascii(name, "content-type") && !t->content_type)
        t->content_type = std::string(value);
    else if (iequals_ascii(name, "location"))
        t->has_location = true;
    return size * count;
}

// Takes every chunk in full as far as curl can tell, even when nothing of it is kept. A smaller
// return value would end the transfer and leave the total incomplete.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Body bytes can only follow a finished head, so an error from here on is one of reading the
    // body.
    t->head_done = true;
    // With 499,990 bytes kept, a chunk of 100 adds 10 to the body and 100 to the total. The size
    // test below also keeps the subtraction from wrapping.
    t->body_total += n;
    // Only what is shown is kept; the total still counts every byte.
    if (t->body.size() < web_body_limit)
        t->body.append(data, std::min(n, web_body_limit - t->body.size()));
    return n;
}

// A nonzero return makes curl abort. curl calls this while no data arrives too, so a stop request
// also ends a stalled transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// A missing value and one with characters beyond tab and printable ASCII both become "unknown", so
// no control character from the server gets into the result's head.
std::string shown_content_type(const std::optional<std::string>& value)
{
    if (!value)
        return "unknown";
    for (char c : *value) {
        // Without the cast a byte such as 0xE9 could be negative where char is signed; here it is
        // 233 and is refused.
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 32 && u <= 126)))
            return "unknown";
    }
    return *value;
}

} // namespace

std::string http_status_text(int status)
{
    // Built on the first call and only read afterwards, so concurrent calls can share it.
    static const std::map<int, const char*> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto it = phrases.find(status);
    return fmt::format("{} {}", status, it == phrases.end() ? "<unknown status code>" : it->second);
}

// A missing argument or a client that cannot be set up is returned as an error through fail(); a
// refused URL or header and a failed transfer come back as a ToolResult failure with text.
Result<ToolResult> web_fetch_with(const Json& args, const WebFetchSettings& settings, std::stop_token stop)
{
    auto url = opt_string(args, "url");
    if (!url)
        return fail(missing_argument("url"));
    if (!url->starts_with("http://") && !url->starts_with("https://"))
        return ToolResult::failure(k_bad_scheme);

    if (!curl_ready())
        return fail("the HTTP client could not be initialised");
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return fail("the HTTP client could not be created");

    // Extra headers in ascending byte order of their names; non-text values are skipped.
    std::vector<std::pair<std::string, std::string>> extra;
    // A "headers" member that is missing or not an object leaves the list empty and raises no
    // error.
    if (const Json* headers = arg_member(args, "headers"); headers && headers->is_object())
        for (const auto& [name, value] : headers->items())
            if (value.is_string())
                extra.emplace_back(name, value.get<std::string>());
    std::sort(extra.begin(), extra.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : extra) {
        // One refused name or value ends the call before anything is sent.
        if (!net::is_http_token(name))
            return ToolResult::failure(fmt::format(k_request_failed, fmt::format("invalid header name `{}`", name)));
        if (!net::is_valid_header_value(value))
            return ToolResult::failure(
                fmt::format(k_request_failed, fmt::format("invalid value for header `{}`", name)));
        // A "user-agent" member replaces the default one (curl prefers the explicit header).
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // An empty value is written as "X-Name;" because curl takes "X-Name:" with nothing after
        // it as an order to leave the header out. On failure the append returns null and the old
        // list still belongs to `list`.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown)
            return fail("out of memory");
        (void)list.release();
        // From the second header on, `grown` is the same head as before. Had it not been released
        // first, reset() would free the list just extended.
        list.reset(grown);
    }

    Transfer t;
    t.stop = stop;
    // Zeroed so that an empty buffer afterwards means curl left no message of its own.
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url->c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Holds for every redirect target, so a Location cannot lead to another scheme such as file.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, k_max_redirects);
    // Keeps curl from using signals for its timeouts, which does not go with calls from several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // curl reads 0 as no limit at all, so zero or a negative setting becomes 1 ms; 15000 stays as
    // it is.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, settings.time_limit.count())));
    curl_easy_setopt(c, CURLOPT_USERAGENT, k_user_agent);
    // curl keeps the pointer and does not copy the list, so `list` must outlive the transfer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress reports are off by default; without this on_progress would not be called and a stop
    // request would go unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        // A timeout while connecting reads "Request failed", one in the middle of the body "Failed
        // to read response body".
        if (t.head_done)
            return ToolResult::failure(fmt::format(k_body_failed, text));
        return ToolResult::failure(fmt::format(k_request_failed, text));
    }
    // A 404 or 500 also gets here, since curl counts any complete response as a success. The
    // variable is a long because curl writes one through the pointer.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

    std::string text = fmt::format(k_result, http_status_text(static_cast<int>(status)),
                                   shown_content_type(t.content_type), utf8::lossy(t.body));
    // Compares raw bytes received: a body of exactly 500000 bytes gets no note, one of 500001
    // does.
    if (t.body_total > web_body_limit)
        text += fmt::format(k_body_truncated, web_body_limit, t.body_total);
    return ToolResult::ok(std::move(text));
}

Result<ToolResult> web_fetch(const Json& args, const ToolContext& ctx)
{
    return web_fetch_with(args, WebFetchSettings{}, ctx.stop);
}

} // namespace tavrin::tools
