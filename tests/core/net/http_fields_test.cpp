/*
 * Checks with good and bad samples which strings pass as HTTP header names and which pass as
 * header values.
 */
#include <gtest/gtest.h>

#include "net/http_fields.hpp"

using namespace tavrin::net;

TEST(HttpFields, NamesAreTokensAndValuesHoldNoLineBreaks)
{
    for (std::string_view good : {"X-Key", "a", "!#$%&'*+-.^_`|~09AZaz"})
        EXPECT_TRUE(is_http_token(good)) << good;
    for (std::string_view bad : {"", "Bad Name", "X:Y", "a/b", "q\"", "x\t", "\xC3\xA4", "{}", "a@b"})
        EXPECT_FALSE(is_http_token(bad)) << bad;
    for (std::string_view good : {"", "v", "a\tb", "é ü", "x y"})
        EXPECT_TRUE(is_valid_header_value(good)) << good;
    // The explicit length 3 keeps the NUL and the b in the view; without it the view would end
    // after the a.
    for (std::string_view bad : {std::string_view("a\r\nX-Injected: b"), std::string_view("a\nb"),
                                 std::string_view("\x7f"), std::string_view("a\0b", 3)})
        EXPECT_FALSE(is_valid_header_value(bad)) << bad;
}
