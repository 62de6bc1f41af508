/*
 * Checks how raw text becomes a session id and how an id becomes a folder path. One table drives
 * validate_session_id: an expected std::nullopt means the input must be refused, another value is
 * the trimmed id that must come back.
 */
#include <gtest/gtest.h>

#include "session/session_id.hpp"

namespace tavrin::persist {
namespace {

struct IdCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(SessionId, AcceptsTrimmedAsciiIdsUpTo128Bytes)
{
    // The case with a NUL byte gives its length, 3, by hand. Without it the string would end at
    // "a", which is a valid id.
    const std::vector<IdCase> cases = {
        {" abc ", "abc"},
        {"\t\u3000abc\u00a0\n", "abc"}, // Unicode white space on both ends
        {"Ab_9-z", "Ab_9-z"},
        {"ABC", "ABC"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a.b", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"..", std::nullopt},
        {"a b", std::nullopt},
        {"\u00e9", std::nullopt},
        {"abc\u00e9", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_session_id(c.input), c.expected) << "input: '" << c.input << "'";
}

TEST(SessionId, SessionDirAppendsTheValidatedIdWithoutTouchingTheDisk)
{
    EXPECT_EQ(session_dir("/w", " abc "), std::filesystem::path("/w/.tavrin/sessions/abc"));
    EXPECT_EQ(session_dir("rel/dir", "x"), std::filesystem::path("rel/dir/.tavrin/sessions/x"));
    // Case is kept, so ids that differ just in case get separate folders.
    EXPECT_NE(session_dir("/w", "ABC"), session_dir("/w", "abc"));
    const auto missing = std::filesystem::path("/nonexistent-tavrin-dir/work");
    EXPECT_EQ(session_dir(missing, "s1"), missing / ".tavrin" / "sessions" / "s1");
    // The path built above lies under this folder, which must still not exist.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-tavrin-dir"));
    for (const char* bad : {"", "..", "a/b", "a b", "\u00e9"})
        EXPECT_FALSE(session_dir("/w", bad)) << bad;
}

} // namespace
} // namespace tavrin::persist
