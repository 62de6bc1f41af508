/*
 * Checks the text form of a session's manifest: what is written, and what the reader accepts.
 * Manifest::create fills a new one from an id, a work directory and a clock; manifest_text and
 * write_manifest turn it into JSON, and parse_manifest reads it back or gives an error. A fixed
 * clock makes the output repeatable, so it can be compared with golden files. The later tests edit
 * one valid JSON text and look at which changes are refused.
 */
#include <gtest/gtest.h>

#include <regex>

#include "session/manifest.hpp"
#include "session_test_support.hpp"

namespace tavrin::persist {
namespace {

using tavrin::testing::read_text;
using tavrin::testing::TempDir;

// Sets the epoch and the message count to the largest 32-bit and 64-bit values. A count that
// passed through a double on the way would come back changed. Its text is also a golden file, so
// the two must change together.
Manifest degraded_manifest()
{
    ManualClock clock(test::fixed_time());
    Manifest m = Manifest::create("s-2", "/w/\xe9\xa1\xb9\xe7\x9b\xae", clock);
    m.committed_epoch = 4294967295u;
    m.msg_count = 18446744073709551615ull;
    m.estimated_tokens = 1234;
    // Differs from the creation time, so mixing up the two fields would show.
    m.updated_at = "2025-03-02T00:00:00Z";
    m.restore_degraded = "checkpoint_fallback";
    return m;
}

TEST(Manifest, NewManifestIsWrittenInItsExactForm)
{
    TempDir dir;
    ManualClock clock(test::fixed_time());
    Manifest m = Manifest::create("abc", "/home/user/proj \"x\"", clock);
    EXPECT_EQ(m.created_at, "2025-03-01T08:15:42Z");
    EXPECT_EQ(m.updated_at, m.created_at);
    EXPECT_FALSE(m.restore_degraded);

    // None of these folders exist in the new temporary directory; write_manifest has to create the
    // whole path.
    auto folder = dir.path() / "w/.tavrin/sessions/abc";
    ASSERT_TRUE(write_manifest(folder, m));
    EXPECT_EQ(read_text(folder / "manifest.json"), test::golden("manifest_new.json"));
    EXPECT_EQ(manifest_text(degraded_manifest()), test::golden("manifest_degraded.json"));
}

TEST(Manifest, ReadsBackWhatItWrites)
{
    Manifest staged = degraded_manifest();
    staged.journal_file = "messages.next.jsonl";
    staged.layers_file = "layers.next.json";
    // The three cover a set restore_degraded, one that is absent, and the two file names of a
    // staged manifest.
    for (const Manifest& m : {degraded_manifest(), Manifest::create("abc", "/x"), staged}) {
        auto back = parse_manifest(manifest_text(m));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, m);
    }
}

TEST(Manifest, WorkDirectoryTextReplacesBrokenBytes)
{
    Manifest m = Manifest::create("a", std::filesystem::path(std::string("/w/\xff"
                                                                         "x")));
    // The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, while the x after it stays. The
    // stored text of such a path no longer leads back to the directory.
    EXPECT_EQ(m.work_dir, "/w/\uFFFDx");
}

TEST(Manifest, TimeStampsAreUtcWholeSecondsWithZ)
{
    ManualClock clock(test::fixed_time() + std::chrono::milliseconds(999));
    // The 999 milliseconds are cut off, not rounded up to the next second.
    EXPECT_EQ(now_rfc3339(clock), "2025-03-01T08:15:42Z");
    // This one reads the real clock, so only its shape can be checked.
    std::string now = now_rfc3339();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
}

// A valid manifest with the eight required fields. The argument goes in before the closing brace
// and has to start with a comma; empty gives the plain text.
std::string body(const std::string& fields)
{
    return "{\"version\":1,\"session_id\":\"abc\",\"work_dir\":\"/w\",\"committed_epoch\":3,\"msg_count\":2,"
           "\"estimated_tokens\":9,\"created_at\":\"c\",\"updated_at\":\"u\"" +
           fields + "}";
}

TEST(Manifest, ReaderIsStrict)
{
    struct Case {
        std::string text;
        std::string error; // empty: reads
    };
    // Key order, unknown keys and white space at the end do not matter. A known key given twice is
    // refused, even with a sound value, and so is an array holding the eight values in order.
    const std::vector<Case> cases = {
        {body(""), ""},
        {body(",\"restore_degraded\":null"), ""},
        {body(",\"extra\":[1,{\"x\":null}]"), ""},
        {body("") + "\n\n \t\r\n", ""},
        {"{\"updated_at\":\"u\",\"created_at\":\"c\",\"estimated_tokens\":9,\"msg_count\":2,\"committed_epoch\":3,"
         "\"work_dir\":\"/w\",\"session_id\":\"abc\",\"version\":1}",
         ""},
        {body(",\"version\":2"), "duplicate field `version`"},
        {body(",\"session_id\":\"b\""), "duplicate field `session_id`"},
        {"{\"version\":1}", "missing field `session_id`"},
        {body("") + "{}", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"[1,\"abc\",\"/w\",3,2,9,\"c\",\"u\"]", "invalid type: sequence, expected struct Manifest"},
        {"null", "invalid type: null, expected struct Manifest"},
        {body(",\"restore_degraded\":5"), "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = parse_manifest(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << " -> " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.text;
            // Searches for a part of the message, which leaves room for a position after it.
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.text << " -> " << r.error().message;
        }
    }
    // A null reads the same as a missing field.
    EXPECT_FALSE(parse_manifest(body(",\"restore_degraded\":null"))->restore_degraded);
    EXPECT_EQ(parse_manifest(body(",\"restore_degraded\":\"manual_rollback_to_2\""))->restore_degraded,
              "manual_rollback_to_2");
}

TEST(Manifest, NumbersMustBeInRangeWholeAndNonNegative)
{
    // Replaces the value of one key as raw text, so that numbers no integer type can hold reach
    // the parser unchanged. With msg_count and 1e2, "msg_count":2 becomes "msg_count":1e2. The key
    // must be among those in body, and the old value must hold no comma or closing brace, because
    // the first of these is taken as its end.
    auto with = [](const std::string& key, const std::string& value) {
        Json v = parse_json(body("")).value();
        std::string text = dump_json(v);
        std::string needle = "\"" + key + "\":";
        auto at = text.find(needle) + needle.size();
        auto end = text.find_first_of(",}", at);
        return text.substr(0, at) + value + text.substr(end);
    };
    struct Case {
        std::string key, value;
        bool ok;
    };
    // The limits are tried on both sides: 4294967295 passes as a version and 4294967296 does not,
    // and likewise for msg_count at 64 bits. 1.0 and 1e2 are whole in value but are refused for
    // the way they are written.
    const std::vector<Case> cases = {
        {"version", "0", true},
        {"version", "4294967295", true},
        {"version", "4294967296", false},
        {"version", "-1", false},
        {"committed_epoch", "4294967296", false},
        {"committed_epoch", "1.0", false},
        {"msg_count", "18446744073709551615", true},
        {"msg_count", "18446744073709551616", false},
        {"msg_count", "1e2", false},
        {"estimated_tokens", "-5", false},
        {"estimated_tokens", "\"9\"", false},
        {"created_at", "null", false},
        {"work_dir", "7", false},
    };
    for (const auto& c : cases) {
        std::string text = with(c.key, c.value);
        EXPECT_EQ(parse_manifest(text).has_value(), c.ok) << text;
    }
}

} // namespace
} // namespace tavrin::persist
