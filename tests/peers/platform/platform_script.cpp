// The fake hosted platform's script reader (format in fake_platform.hpp).
#include "fake_platform.hpp"
#include "testing/script_field.hpp"

namespace tavrin::testing {

namespace {

// T is named at each call rather than deduced, so a plain 0 becomes a 64-bit integer and "" a
// std::string before script_field_or sees the fallback.
template<class T>
Result<T> field_or(const Json& obj, const char* key, T fallback)
{
    return script_field_or(obj, key, std::move(fallback), "reply");
}

// An absent key gives 0, which means no wait. The value is read as a signed number so that -5 can
// be seen and refused.
Result<std::chrono::milliseconds> millis(const Json& obj, const char* key)
{
    auto n = TRY(field_or<std::int64_t>(obj, key, 0));
    if (n < 0)
        return failf("reply field \"{}\" is negative", key);
    return std::chrono::milliseconds(n);
}

} // namespace

Result<FakeReply> platform_reply_from_json(const Json& value, const std::filesystem::path& base_dir)
{
    if (!value.is_object())
        return fail("a reply is an object");
    // Presence counts, not the value: {"json": null, "body": ""} counts 2 and is refused, while
    // {"json": null} alone is accepted.
    int bodies = static_cast<int>(value.contains("json")) + static_cast<int>(value.contains("body")) +
                 static_cast<int>(value.contains("body_file"));
    if (bodies > 1)
        return fail("a reply has at most one of \"json\", \"body\" and \"body_file\"");
    FakeReply r;
    if (value.contains("json")) {
        // This replaces the whole reply, as the file branch does, so headers, status and delays
        // have to be set after the body is chosen or they would be lost.
        r = FakeReply::json(200, value["json"]);
    } else if (value.contains("body_file")) {
        std::filesystem::path file = TRY(field_or<std::string>(value, "body_file", ""));
        // With base_dir "/srv/t", "big.bin" becomes "/srv/t/big.bin"; an absolute path is kept.
        r = FakeReply::file(file.is_relative() ? base_dir / file : file);
    } else {
        r.body = TRY(field_or<std::string>(value, "body", ""));
    }
    if (value.contains("redirect")) {
        r.headers.emplace_back("Location", TRY(field_or<std::string>(value, "redirect", "")));
        r.status = 302;
    }
    // The fallback is the status set so far: a redirect without "status" stays 302, and one with
    // "status": 307 becomes 307. The content type below likewise falls back to the one chosen with
    // the body.
    r.status = TRY(field_or<int>(value, "status", r.status));
    r.content_type = TRY(field_or<std::string>(value, "content_type", r.content_type));
    if (auto it = value.find("headers"); it != value.end()) {
        if (!it->is_object())
            return fail("reply field \"headers\" is an object of strings");
        for (auto h = it->begin(); h != it->end(); ++h) {
            if (!h.value().is_string())
                return fail("reply field \"headers\" is an object of strings");
            r.headers.emplace_back(h.key(), h.value().get<std::string>());
        }
    }
    r.delay = TRY(millis(value, "delay_ms"));
    r.chunk_delay = TRY(millis(value, "chunk_delay_ms"));
    // Checked while still signed, because a negative number cast to size_t would turn into a huge
    // piece size.
    auto chunk = TRY(field_or<std::int64_t>(value, "chunk_size", static_cast<std::int64_t>(r.chunk_size)));
    if (chunk <= 0)
        return fail("reply field \"chunk_size\" must be positive");
    r.chunk_size = static_cast<size_t>(chunk);
    r.chunked = TRY(field_or<bool>(value, "chunked", false));
    // Left unset when the key is absent, since 0 is a valid value of its own: drop the connection
    // before any body byte.
    if (value.contains("reset_after")) {
        auto n = TRY(field_or<std::int64_t>(value, "reset_after", 0));
        if (n < 0)
            return fail("reply field \"reset_after\" is negative");
        r.reset_after = static_cast<size_t>(n);
    }
    return r;
}

Result<FakePlatformScript> platform_script_from_json(const Json& value, const std::filesystem::path& base_dir)
{
    if (!value.is_object() || !value.contains("routes") || !value["routes"].is_array())
        return fail("a script is an object with a list \"routes\"");
    FakePlatformScript script;
    // The first bad route or reply ends the reading with an error, so a caller gets the full
    // script or none of it.
    for (const auto& item : value["routes"]) {
        if (!item.is_object())
            return fail("a route is an object");
        FakeRoute route;
        route.method = TRY(field_or<std::string>(item, "method", "GET"));
        route.path = TRY(field_or<std::string>(item, "path", ""));
        if (route.path.empty() || route.path.front() != '/')
            return fail("a route has a \"path\" that starts with \"/\"");
        // The two flags are equal when both keys are present or both are missing; either way the
        // route is refused.
        if (item.contains("reply") == item.contains("replies"))
            return failf("route {} {} has one of \"reply\" and \"replies\"", route.method, route.path);
        if (item.contains("reply")) {
            route.replies.push_back(TRY(platform_reply_from_json(item["reply"], base_dir)));
        } else {
            // An empty list is refused because a route repeats its last reply and so needs at
            // least one.
            if (!item["replies"].is_array() || item["replies"].empty())
                return failf("route {} {}: \"replies\" is a non-empty list", route.method, route.path);
            for (const auto& reply : item["replies"])
                route.replies.push_back(TRY(platform_reply_from_json(reply, base_dir)));
        }
        script.routes.push_back(std::move(route));
    }
    return script;
}

} // namespace tavrin::testing
