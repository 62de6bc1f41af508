#pragma once
// The maker's current announcement: one small JSON file on the site, fetched afresh on
// every call. Anything that keeps it from being read counts as no announcement.
// Threads: any thread; blocks for its one request, bounded as below.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::app {

struct Announcement {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> url;

    bool operator==(const Announcement&) const = default;
};

// {"id", "title", "body", "url"} in that order; an absent url as null.
Json to_json(const Announcement& announcement);

// The file's text read strictly: exactly one JSON value (an object, or an array of the
// four values in order), no repeated key, the three texts present and strings, url a
// string or null. Any failure, and an empty id, gives nothing.
std::optional<Announcement> read_announcement(std::string_view text);

inline constexpr std::chrono::milliseconds announce_bound{8000};

// GET {site_base}/tavrin-announce.json with no headers of its own, on a client made for
// this call alone, the whole exchange bounded by `bound`. A failed exchange, a status
// outside 200..299 or a body read_announcement refuses gives nothing; only a client
// that cannot be made fails ("公告客户端创建失败: {}").
Result<std::optional<Announcement>> fetch_announce(std::string_view site_base,
                                                   std::chrono::milliseconds bound = announce_bound);

} // namespace tavrin::app
