/*
 * Checks how a URL is split into scheme, host and port, and which host strings count as loopback.
 */
#include <gtest/gtest.h>

#include "net/url.hpp"

using namespace tavrin::net;

TEST(UrlOrigin, ReadsSchemeHostAndPortAsTheClientWould)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
    };
    // The scheme comes out in lower case while the host keeps its spelling, a missing port follows
    // from the scheme, and IPv6 hosts lose their brackets.
    const Case cases[] = {
        {"http://127.0.0.1:8080/api/v1/x?y=1", "http", "127.0.0.1", 8080},
        {"HTTPS://Platform.Example/api", "https", "Platform.Example", 443},
        {"http://[::1]:9/x", "http", "::1", 9},
        // No scheme: the HTTP client would guess plain http, so the check must too.
        {"platform.example/api/v1/task-suites", "http", "platform.example", 80},
    };
    for (const auto& c : cases) {
        auto origin = url_origin(c.url);
        ASSERT_TRUE(origin.has_value()) << c.url << ": " << origin.error().message;
        EXPECT_EQ(origin->scheme, c.scheme) << c.url;
        EXPECT_EQ(origin->host, c.host) << c.url;
        EXPECT_EQ(origin->port, c.port) << c.url;
    }
    // Neither an empty string nor a bare path names a host, so there is no origin to return.
    EXPECT_FALSE(url_origin("").has_value());
    EXPECT_FALSE(url_origin("/api/v1/task-suites").has_value());
}

TEST(UrlOrigin, LoopbackHosts)
{
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    // Names that merely begin like a loopback host must fail, so comparing prefixes would not be
    // enough.
    for (const char* host : {"", "128.0.0.1", "10.0.0.1", "::2", "localhost.example", "127.0.0.1.example", "0.0.0.0"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}
