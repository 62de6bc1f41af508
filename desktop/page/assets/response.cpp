/*
 * Turns a request path into a complete answer: decode the path, try the candidate assets, pick the
 * content type from the asset that answered, and for HTML tie body and policy together with one
 * nonce. The policy is edited as text, directive by directive, so the rest of the configured
 * string stays as it was. Shared data is constant, and each answer is built in its own strings.
 */
#include "page/assets/response.hpp"

#include <array>
#include <cctype>

#include <openssl/rand.h>

#include "page/pack/digest.hpp"
#include "page/pack/page_scripts.hpp"

namespace tavrin::shell {

namespace {

constexpr std::string_view boot_page = "/index.html";

struct TypeOf {
    std::string_view extension;
    std::string_view type;
};

// Each extension keeps its dot, so at most one entry fits a name and the order does not matter:
// "a.mjs" does not end with ".js".
constexpr std::array content_types{
    TypeOf{".html", "text/html"},        TypeOf{".htm", "text/html"},
    TypeOf{".js", "text/javascript"},    TypeOf{".mjs", "text/javascript"},
    TypeOf{".css", "text/css"},          TypeOf{".json", "application/json"},
    TypeOf{".map", "application/json"},  TypeOf{".webmanifest", "application/manifest+json"},
    TypeOf{".svg", "image/svg+xml"},     TypeOf{".png", "image/png"},
    TypeOf{".jpg", "image/jpeg"},        TypeOf{".jpeg", "image/jpeg"},
    TypeOf{".gif", "image/gif"},         TypeOf{".webp", "image/webp"},
    TypeOf{".ico", "image/x-icon"},      TypeOf{".woff2", "font/woff2"},
    TypeOf{".woff", "font/woff"},        TypeOf{".ttf", "font/ttf"},
    TypeOf{".otf", "font/otf"},          TypeOf{".txt", "text/plain"},
    TypeOf{".wasm", "application/wasm"},
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The decoded path of a request, or nothing when it cannot name an asset.
std::optional<std::string> decoded_path(std::string_view request)
{
    // Cut before decoding, so an escaped "%3F" or "%23" stays part of the path. Without either
    // sign the search gives npos and the whole text is kept.
    request = request.substr(0, request.find_first_of("?#"));
    std::string out;
    for (size_t i = 0; i < request.size(); ++i) {
        if (request[i] != '%') {
            out.push_back(request[i]);
            continue;
        }
        // Both digits must exist: in "/a%4" the sign is at 2 and the size is 4, so 2 + 2 >= 4
        // refuses it.
        if (i + 2 >= request.size())
            return std::nullopt;
        int hi = hex_value(request[i + 1]);
        int lo = hex_value(request[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding runs once: "%2525" becomes "%25" and is
        // not decoded again.
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0')
            return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    if (!out.starts_with('/'))
        out.insert(out.begin(), '/');
    return out;
}

std::optional<std::string> fresh_nonce()
{
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes reports success only with 1; other results leave no usable nonce.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void replace_all(std::string& text, std::string_view what, std::string_view with)
{
    // The search resumes behind the inserted text, so a replacement is never scanned itself.
    // `what` must not be empty, or the loop would not end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Appends `extra` to the directive named `name` of `policy` (in place).
void extend_directive(std::string& policy, std::string_view name, std::string_view extra)
{
    if (extra.empty())
        return;
    size_t start = 0;
    while (start <= policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string::npos)
            end = policy.size();
        size_t first = policy.find_first_not_of(" \t", start);
        // The name must end at a space or at the directive's end, so "script-src" does not match
        // "script-src-elem".
        if (first < end && policy.compare(first, name.size(), name) == 0 &&
            (first + name.size() == end || policy[first + name.size()] == ' ')) {
            // Inserting after the last non-blank character keeps the addition inside this
            // directive, ahead of its semicolon. Only the first match is extended, as browsers
            // ignore a repeated directive.
            size_t last = policy.find_last_not_of(" \t", end - 1);
            policy.insert(last + 1, " " + std::string(extra));
            return;
        }
        start = end + 1;
    }
}

} // namespace

std::string_view content_type_for(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    std::string lower;
    for (char c : path.substr(slash == std::string_view::npos ? 0 : slash + 1))
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const auto& t : content_types)
        if (lower.ends_with(t.extension))
            return t.type;
    return "application/octet-stream";
}

bool is_text_type(std::string_view content_type)
{
    return content_type.starts_with("text/") || content_type == "application/json" ||
           content_type == "application/manifest+json" || content_type == "image/svg+xml";
}

std::string page_policy(std::string_view policy, const std::vector<std::string>& hashes, std::string_view nonce)
{
    std::string out(policy);
    std::string joined;
    for (const auto& h : hashes)
        joined += (joined.empty() ? "" : " ") + h;
    extend_directive(out, "script-src", joined);
    extend_directive(out, "style-src", "'nonce-" + std::string(nonce) + "'");
    return out;
}

AssetResponse respond(const Assets& assets, std::string_view policy, std::string_view request_path)
{
    AssetResponse response;
    std::optional<std::string> found;
    if (auto path = decoded_path(request_path)) {
        std::string with_index = *path + (path->ends_with('/') ? "index.html" : "/index.html");
        // The exact path goes first. "/docs" and "/docs/" both lead to "/docs/index.html" as the
        // second candidate.
        for (const std::string& candidate : {*path, with_index}) {
            if ((found = assets.get(candidate))) {
                response.asset_path = candidate;
                break;
            }
        }
    }
    // Also reached when the path could not be decoded. An unknown "/missing.js" thus gets the boot
    // page with status 200.
    if (!found && (found = assets.get(boot_page)))
        response.asset_path = boot_page;
    if (!found) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "not found";
        return response;
    }
    // Taken from the asset that answered, not from the request, so a fallback for "/missing.js" is
    // still sent as text/html with its policy.
    response.content_type = content_type_for(response.asset_path);
    response.body = std::move(*found);
    if (response.content_type != "text/html")
        return response;
    auto nonce = fresh_nonce();
    if (!nonce) {
        // The whole response is replaced, which also drops the page body already moved into it.
        response = AssetResponse{.status = 500, .content_type = "text/plain", .body = "no random nonce"};
        return response;
    }
    // The body and the header must carry the same nonce, or the browser refuses the page's styles.
    replace_all(response.body, style_nonce_placeholder, *nonce);
    response.csp = page_policy(policy, assets.script_hashes(response.asset_path), *nonce);
    return response;
}

} // namespace tavrin::shell
