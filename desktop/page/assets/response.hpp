#pragma once
// The page handler's answer to one request of the application's origin:
//   1. the path (query and fragment dropped, percent escapes decoded) names an asset;
//   2. else the path with "/index.html" appended does;
//   3. else the boot page "/index.html" answers (the single-page app routes itself).
// The content type is the bare type of the file's extension (no "; charset": WebKit
// then refuses style sheets and module workers). An HTML document has every style-nonce
// placeholder replaced by a fresh random nonce and carries the Content-Security-Policy
// header: the configured policy with script-src extended by the page's script hashes
// and style-src by the nonce. Other types carry no policy header.
//
// Pure apart from the random nonce; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/assets/assets.hpp"

namespace tavrin::shell {

struct AssetResponse {
    int status = 200;
    std::string asset_path; // the asset that answered ("/index.html" for a fallback); empty when none
    std::string content_type;
    std::optional<std::string> csp;
    std::string body;
};

// A table without "/index.html" answers 404 for a path it has no asset for; a nonce
// that cannot be drawn answers 500 (the page is never served without its nonce).
AssetResponse respond(const Assets& assets, std::string_view policy, std::string_view request_path);

std::string_view content_type_for(std::string_view path);

// Whether pages of this type are text (the probe prints their text).
bool is_text_type(std::string_view content_type);

// `policy` with `hashes` appended to its script-src directive and "'nonce-NONCE'" to
// its style-src. A directive the policy lacks is not added (default-src then decides).
std::string page_policy(std::string_view policy, const std::vector<std::string>& hashes, std::string_view nonce);

} // namespace tavrin::shell
