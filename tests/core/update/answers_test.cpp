// The commands' pure parts: the wording of a failed check, the UpdateCheck answer,
// version precedence and the reading of keys and signatures.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "net/http_client.hpp"
#include "update/minisign.hpp"
#include "update/request.hpp"
#include "update/update_commands.hpp"
#include "update/version.hpp"

using namespace tavrin;
using namespace tavrin::update;

TEST(UpdateWords, ARequestFailureIsNamedByItsKind)
{
    // The failure code alone picks the sentence, and the original message follows after a colon.
    // Kinds without a sentence of their own, here `send`, fall back to the context passed as the
    // second argument, which gives "fetching: no such name".
    struct Case {
        int code;
        std::string expected;
    } cases[] = {
        // The kind decides, not curl's wording.
        {net::failure::resolve, "dns lookup of the update server failed: no such name"},
        {net::failure::connect, "could not connect to the update server: no such name"},
        {net::failure::timeout, "the update request timed out: no such name"},
        {net::failure::send, "fetching: no such name"},
    };
    for (const auto& c : cases) {
        Error named = request_error(Error("no such name", c.code), "fetching");
        EXPECT_EQ(named.message, c.expected) << c.code;
        // The code has to survive the rewording, so that callers further up can still branch on
        // the kind of failure.
        EXPECT_EQ(named.code, c.code);
    }
    // curl's own words for a refused connection never read as a failed lookup.
    EXPECT_EQ(request_error(Error("Could not resolve proxy: x", net::failure::connect), "fetching").message,
              "could not connect to the update server: Could not resolve proxy: x");
}

// The rules are case-sensitive substring tests tried in a fixed order. "pubkey rejected after
// connect" matches both the key rule and the connection rule, and gets the key answer because that
// one runs first. "Disconnected" counts as unreachable because it contains "connect", while
// "CONNECT refused" and "Timed out" match nothing. Text that matches no rule is passed on behind
// the general prefix, even when it is empty.
TEST(UpdateWords, AFailedCheckIsWordedByPlainSubstrings)
{
    const std::string key = "更新尚未配置签名公钥，暂无法在线升级";
    const std::string unreachable = "无法连接更新服务，请稍后重试";
    struct Case {
        std::string text;
        std::string answer;
    } cases[] = {
        {"no update pubkey is configured", key},
        {"pubkey rejected after connect", key}, // the key rule is tested first
        {"the public key is malformed", key},
        {"Public key is malformed", "检查更新失败: Public key is malformed"},
        {"dns lookup of the update server failed", unreachable},
        {"could not connect to the update server", unreachable},
        {"the peer disconnected", unreachable},
        {"the update request timed out: after 10 s", unreachable},
        {"Timed out waiting for the server", "检查更新失败: Timed out waiting for the server"},
        {"CONNECT refused", "检查更新失败: CONNECT refused"},
        {"the update manifest request answered status 404",
         "检查更新失败: the update manifest request answered status 404"},
        {"", "检查更新失败: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_failure_answer(c.text), c.answer) << c.text;
}

TEST(UpdateWords, TheCheckAnswerHasItsFiveKeysInOrderAndNullsForWhatIsAbsent)
{
    // With no update the three optional keys are still written, as null. The comparison is on the
    // dumped text, so a changed key order fails as well as a changed value.
    EXPECT_EQ(
        dump_json(to_json(update_check_answer("1.2.3", std::nullopt))),
        R"({"available":false,"current_version":"1.2.3","latest_version":null,"release_notes":null,"download_url":null})");

    // The update carries a package address, yet `download_url` stays null in the answer: the
    // address is not handed to the caller.
    Update with_notes{"1.3.0", "Faster", "https://x/p", {}};
    EXPECT_EQ(
        dump_json(to_json(update_check_answer("1.2.3", with_notes))),
        R"({"available":true,"current_version":"1.2.3","latest_version":"1.3.0","release_notes":"Faster","download_url":null})");

    // A version text equal to the current one is not offered as available.
    Update same{"1.2.3", std::nullopt, "https://x/p", {}};
    // `latest_version` is filled whenever an update is passed in, so a caller must read
    // `available` and not infer it from a version being present.
    EXPECT_EQ(
        dump_json(to_json(update_check_answer("1.2.3", same))),
        R"({"available":false,"current_version":"1.2.3","latest_version":"1.2.3","release_notes":null,"download_url":null})");
}

TEST(UpdateVersions, PrecedenceIsNumericAndPutsPreReleasesFirst)
{
    // Numbers compare as numbers: 0.10.0 is above 0.9.0 although its text sorts below. Build
    // metadata after "+" does not count. A pre-release ranks below its release, a shorter
    // identifier list below a longer one with the same start, and a numeric identifier below a
    // textual one, so alpha.1 comes before alpha.beta.
    struct Case {
        const char* a;
        const char* b;
        int order; // sign of a <=> b
    } cases[] = {
        {"1.0.1", "1.0.0", 1},
        {"0.10.0", "0.9.0", 1},
        {"2.0.0", "1.99.99", 1},
        {"1.0.0", "1.0.0", 0},
        {"1.0.0+build.7", "1.0.0", 0},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-2", "1.0.0-10", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
        {"1.0.0-beta", "1.0.0-alpha", 1},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a);
        auto b = parse_version(c.b);
        // Both results are dereferenced below, so a text that fails to parse must end the test
        // here.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        auto order = compare_versions(*a, *b);
        // The ordering is folded to -1, 0 or 1 so that it can be compared with the table and
        // printed on failure.
        int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.order) << c.a << " vs " << c.b;
    }
}

TEST(UpdateVersions, OnlyStrictSemanticVersionsAreRead)
{
    // Leading zeros are refused in the core and in numeric pre-release identifiers, and so are
    // empty identifiers, surrounding spaces and a "v" prefix. The last entry is 2^64, one more
    // than an unsigned 64-bit number holds, so it must be refused and not wrap to 0.0.0.
    for (const char* bad : {"", "1", "1.0", "v1.0.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", " 1.0.0",
                            "1.0.0 ", "1.-1.0", "1.0.x", "1.0.0-a..b", "18446744073709551616.0.0"}) {
        auto v = parse_version(bad);
        ASSERT_FALSE(v.has_value()) << bad;
        // The manifest reader's error for a bad version contains these words too, and
        // check_test.cpp looks for them there.
        EXPECT_NE(v.error().message.find("semantic version"), std::string::npos);
    }
}

TEST(UpdateSignatures, Base64IsReadStrictly)
{
    EXPECT_EQ(decode_base64("aGk=").value(), "hi");
    EXPECT_EQ(decode_base64("aGVsbG8=").value(), "hello");
    // Empty input is a success with no bytes, so code that needs a certain length has to test for
    // it after decoding.
    EXPECT_EQ(decode_base64("").value(), "");
    // Padding is required and may stand only at the end: "aGk" lacks it, and "aGk=aGk=" has it in
    // the middle. "aGl=" has a valid shape, but the unused low bits of its last character are not
    // zero; accepting it would give two spellings for the same bytes. Newlines are not skipped
    // either.
    for (const char* bad : {"aGk", "aG=k", "aGl=", "a===", "aGk=aGk=", "aGk\n", "aGk*"})
        EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
}

TEST(UpdateSignatures, MalformedKeysAndSignaturesAreRefusedWithTheirReason)
{
    // 42 bytes that start "Ed": a well-formed key line, and the same with another algorithm.
    const std::string good_key = "RWTREV7nW92sgk6Q3oT+BaPkIkU+Yn4f+82bk4s3e0eb3ZQZehkOO9ir";
    // Whitespace around the key is tolerated, as it easily comes along when a key is pasted or
    // read from a file.
    auto key = parse_public_key("  " + good_key + "\n");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key_id_text(key->key_id), "82ACDD5BE75E11D1");
    // In turn: a cut-off key, another algorithm mark, a key with extra bytes, and the comment line
    // of a key file in place of the key. The third is valid base64, 60 characters for 45 bytes, so
    // only the length test on the decoded 42 can refuse it.
    for (const std::string& bad :
         std::vector<std::string>{"RWTREV7nW92sgk6Q3oT", "RXTREV7nW92sgk6Q3oT+BaPkIkU+Yn4f+82bk4s3e0eb3ZQZehkOO9ir",
                                  good_key + "AAAA", "untrusted comment: minisign public key"}) {
        auto k = parse_public_key(bad);
        ASSERT_FALSE(k.has_value()) << bad;
        // The word "pubkey" matters beyond the wording: `check_failure_answer` recognises a key
        // problem by it.
        EXPECT_NE(k.error().message.find("pubkey"), std::string::npos) << k.error().message;
    }

    const std::string sig_line =
        "RUTREV7nW92sglhG+u3vtG4X6KA44oUK/roWzlHTCcx+sjrmDEcurIKeQU6dKNjvfUDGdNQmc7Ry9HWg4BLRxOGJIITR4wzB7go=";
    const std::string global =
        "NLaXgzsmdmUlelA347K5l9amof3yoxhJYPXeCR+TlC0IEmZ4Spq1M5qwOCyjDtmc9h/bLCl+zpqPk2xGncxACw==";
    // The four lines are comment, signature, trusted comment and global signature. They are given
    // CRLF endings here, and the carriage return must not end up in the trusted comment.
    auto parsed = parse_signature("untrusted comment: x\r\n" + sig_line + "\r\ntrusted comment: my comment\r\n" +
                                  global + "\r\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_TRUE(parsed->prehashed);
    // Equal key ids tie a signature to a public key before anything is verified; the update check
    // relies on this to turn down a release signed by another key.
    EXPECT_EQ(parsed->key_id, key->key_id);
    EXPECT_EQ(parsed->trusted_comment, "my comment");

    // Each entry breaks one rule of the four-line form: no text, a missing global signature, a
    // wrong prefix on the first or third line, a shortened or differently marked signature, a
    // shortened global signature, and a fifth line.
    for (const std::string& bad : std::vector<std::string>{
             "",
             "untrusted comment: x\n" + sig_line + "\ntrusted comment: c\n",
             "comment: x\n" + sig_line + "\ntrusted comment: c\n" + global + "\n",
             "untrusted comment: x\n" + sig_line + "\nuntrusted comment: c\n" + global + "\n",
             "untrusted comment: x\n" + sig_line.substr(4) + "\ntrusted comment: c\n" + global + "\n",
             "untrusted comment: x\nRX" + sig_line.substr(2) + "\ntrusted comment: c\n" + global + "\n",
             "untrusted comment: x\n" + sig_line + "\ntrusted comment: c\n" + global.substr(4) + "\n",
             "untrusted comment: x\n" + sig_line + "\ntrusted comment: c\n" + global + "\nextra\n",
         }) {
        auto s = parse_signature(bad);
        ASSERT_FALSE(s.has_value()) << bad;
        EXPECT_TRUE(s.error().message.starts_with("the update signature is not a minisign signature"))
            << s.error().message;
    }
}

TEST(UpdateUrls, PlainHttpIsOnlyForLoopbackHosts)
{
    struct Case {
        const char* url;
        bool usable;
    } cases[] = {
        {"https://www.example.com/downloads/tavrin-update.json", true},
        {"https://10.0.0.1:8443/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.9.8.7/x", true},
        {"http://localhost/x", true},
        {"http://LOCALHOST:1/x", true},
        {"http://[::1]:9/x", true},
        {"http://www.example.com/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://127.example.com/x", false},
        {"http://[::2]/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///usr/bin/tavrin", false},
        {"https://", false},
        {"//www.example.com/x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = check_url(c.url, "the url");
        EXPECT_EQ(r.has_value(), c.usable) << c.url;
        if (!r) {
            // The message opens with the label given as the second argument, so that one function
            // can report on the endpoint, the package and redirects alike.
            EXPECT_TRUE(r.error().message.starts_with("the url `")) << r.error().message;
        }
    }
}

// An https endpoint never leads to plain http: a loopback http hop is for an endpoint
// that is loopback http itself (a local test server).
TEST(UpdateUrls, ALoopbackHttpHopOnlyFromALoopbackHttpEndpoint)
{
    EXPECT_TRUE(allows_loopback_http("http://127.0.0.1:8080/tavrin-update.json"));
    EXPECT_TRUE(allows_loopback_http("http://localhost/u.json"));
    EXPECT_FALSE(allows_loopback_http("https://www.example.com/downloads/tavrin-update.json"));
    EXPECT_FALSE(allows_loopback_http("https://localhost/u.json"));
    EXPECT_FALSE(allows_loopback_http("http://www.example.com/u.json"));
    // Text that does not parse as a URL answers false and is not an error.
    EXPECT_FALSE(allows_loopback_http("not a url"));

    // Plain http to loopback needs both the flag and a current address that is itself http; the
    // first row has the flag set and is still refused because it comes from https. A relative
    // location is resolved against the current address, so "v2.json" from /u.json becomes /v2.json
    // on the same host and port. Moving up to https is allowed from either side.
    struct Case {
        const char* from;
        const char* location;
        bool loopback_http;
        const char* target; // nullptr: refused
    } cases[] = {
        {"https://updates.example.com/u.json", "http://127.0.0.1:631/admin", true, nullptr},
        {"https://updates.example.com/u.json", "http://localhost:8080/x", false, nullptr},
        {"https://updates.example.com/u.json", "http://[::1]/x", false, nullptr},
        {"https://updates.example.com/u.json", "/v2.json", false, "https://updates.example.com/v2.json"},
        {"https://updates.example.com/u.json", "https://cdn.example.com/p", false, "https://cdn.example.com/p"},
        {"http://127.0.0.1:9/u.json", "http://127.0.0.1:10/v2.json", true, "http://127.0.0.1:10/v2.json"},
        {"http://127.0.0.1:9/u.json", "v2.json", true, "http://127.0.0.1:9/v2.json"},
        {"http://127.0.0.1:9/u.json", "http://127.0.0.1:10/v2.json", false, nullptr},
        {"http://127.0.0.1:9/u.json", "https://cdn.example.com/p", true, "https://cdn.example.com/p"},
        // Once on https, a loopback endpoint's chain does not go back to http either.
        {"https://cdn.example.com/p", "http://127.0.0.1:10/p", true, nullptr},
    };
    for (const auto& c : cases) {
        auto r = redirect_target(c.from, c.location, c.loopback_http);
        if (c.target) {
            ASSERT_TRUE(r.has_value()) << c.from << " -> " << c.location << ": " << r.error().message;
            EXPECT_EQ(*r, c.target);
        } else {
            EXPECT_FALSE(r.has_value()) << c.from << " -> " << c.location;
        }
    }
}
