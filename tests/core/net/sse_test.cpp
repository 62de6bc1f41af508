/*
 * Feeds text to LineFramer in chunks and checks the lines handed to the callback, the returned
 * status and the unfinished tail kept between calls. Lines end in LF or CRLF and arrive without
 * that ending. The callback's return value decides whether feeding goes on.
 */
#include <gtest/gtest.h>

#include <random>

#include "net/sse.hpp"

using namespace tavrin::net;

namespace {

std::vector<std::string> feed_all(LineFramer& framer, const std::vector<std::string_view>& chunks)
{
    std::vector<std::string> lines;
    for (auto c : chunks)
        EXPECT_EQ(framer.feed(
                      c,
                      [&](std::string_view l) {
            lines.emplace_back(l);
            return true;
                      }),
                  FeedStatus::ok);
    return lines;
}

} // namespace

TEST(LineFramer, EverySplitGivesTheSameLines)
{
    // Mixes both line endings, blank lines and a multi-byte character, so a cut can fall between
    // \r and \n or inside the character. The last piece has no newline and must stay in the tail.
    const std::string body =
        "data: a\r\n\r\n: comment\ndata: {\"x\":\"\xe4\xb8\xad\"}\n\nevent: e\r\ndata: [DONE]\ntail";
    const std::vector<std::string> expected = {"data: a", "",         ": comment",   "data: {\"x\":\"\xe4\xb8\xad\"}",
                                               "",        "event: e", "data: [DONE]"};
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(42);
    for (int round = 0; round < 500; ++round) {
        // Cut the body at random points (0 to 5 cuts, duplicates give empty chunks).
        std::vector<size_t> cuts;
        std::uniform_int_distribution<size_t> pos(0, body.size());
        for (int n = round % 6; n > 0; --n)
            cuts.push_back(pos(rng));
        // The two ends make the chunks cover the whole body; with no random cuts that is one
        // single chunk.
        cuts.push_back(0);
        cuts.push_back(body.size());
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::string_view> chunks;
        for (size_t i = 0; i + 1 < cuts.size(); ++i)
            chunks.push_back(std::string_view(body).substr(cuts[i], cuts[i + 1] - cuts[i]));
        LineFramer framer;
        EXPECT_EQ(feed_all(framer, chunks), expected) << "round " << round;
        EXPECT_EQ(framer.tail(), "tail");
    }
}

TEST(LineFramer, CapAppliesToTheUnterminatedTailOnly)
{
    LineFramer framer(8);
    std::vector<std::string> lines;
    auto keep = [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    };
    // Long complete lines in one chunk are fine; only what stays buffered counts.
    EXPECT_EQ(framer.feed("0123456789abcdef\n01234567", keep), FeedStatus::ok);
    EXPECT_EQ(framer.tail(), "01234567");
    // The newline completes the line and empties the tail, so the count starts again: 4 + 4 bytes
    // just fit the cap of 8, and the ninth overflows.
    EXPECT_EQ(framer.feed("\n", keep), FeedStatus::ok);
    EXPECT_EQ(lines, (std::vector<std::string>{"0123456789abcdef", "01234567"}));
    EXPECT_EQ(framer.feed("0123", keep), FeedStatus::ok);
    EXPECT_EQ(framer.feed("4567", keep), FeedStatus::ok);
    EXPECT_EQ(framer.feed("8", keep), FeedStatus::overflow);
}

TEST(LineFramer, StopDropsTheRestOfTheChunk)
{
    LineFramer framer;
    std::vector<std::string> lines;
    auto status = framer.feed("a\nSTOP\nb\nc", [&](std::string_view l) {
        lines.emplace_back(l);
        // The line for which the callback returns false has already been delivered; b and c are
        // not.
        return l != "STOP";
    });
    EXPECT_EQ(status, FeedStatus::stopped);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "STOP"}));
}
