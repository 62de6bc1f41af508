/*
 * Checks how raw console bytes become UTF-8 text and how that text is cut, joined and stamped for
 * an answer. Whole byte strings go through the one-shot decoder first. Then decode_stream drives
 * the line decoder, which keeps state between reads: chunks go in by feed, and one finish at the
 * end gives up an unended line. The remaining tests call the output functions directly, so no
 * process is started.
 */
#include <gtest/gtest.h>

#include "tools/command/cmd_output.hpp"
#include "tools/command/output_decode.hpp"

using namespace tavrin::tools;
using namespace std::chrono_literals;

// The rows settle how an encoding is chosen: valid UTF-8 stays as it is, even with its mark;
// otherwise a mark picks UTF-8 or UTF-16 and is dropped; without a mark the bytes are read as GBK.
TEST(DecodeConsoleOutput, ByteVectors)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Strings holding a zero byte pass their length, since a plain literal would end at the first
    // zero. A four-byte code counts in steps of 12600, 1260, 10 and 1: 90 30 81 30 is 15 * 12600 =
    // 189000, where U+10000 begins, and E3 32 9A 35 is 1237575, which is U+10FFFF.
    const Case cases[] = {
        {"empty", "", ""},
        {"GBK", "\xD6\xD0\xCE\xC4", "中文"},
        {"UTF-16LE with mark", std::string("\xFF\xFE\x41\x00", 4), "A"},
        {"UTF-16BE with mark", std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"the single byte 80 is the euro sign", "\x80", "€"},
        {"valid UTF-8 is never GBK", "中文 and ascii", "中文 and ascii"},
        {"a UTF-8 mark on valid UTF-8 stays", "\xEF\xBB\xBFok", "\xEF\xBB\xBFok"},
        {"a UTF-8 mark chooses UTF-8 for invalid bytes",
         "\xEF\xBB\xBF"
         "a\xC3",
         "a\xEF\xBF\xBD"},
        {"a half UTF-16 unit", std::string("\xFF\xFE\x41\x00\x42", 5), "A\xEF\xBF\xBD"},
        {"unpaired surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6),
         "\xEF\xBF\xBD"
         "A"},
        {"GBK lead byte at the end", "\xD6\xD0\xCE", "中\xEF\xBF\xBD"},
        {"FF is no GBK character",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"GBK mixed with ASCII", "x=\xB2\xE2\xCA\xD4\r\n", "x=测试\r\n"},
        // The gb18030 decoder, as the WHATWG "GBK" label decodes.
        {"A2 E3 is the euro sign", "\xA2\xE3", "€"},
        {"four bytes at the start of the ranges", "\x81\x30\x81\x30", "\xC2\x80"},
        {"four bytes inside the BMP ranges", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
        {"four bytes beyond the BMP", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
        {"the last four-byte sequence", "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
        {"four bytes past the last",
         "\xE3\x32\x9A\x36"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"four bytes in the gap after the BMP", "\x84\x31\xA5\x30", "\xEF\xBF\xBD"},
        {"the control byte 1A stays", "\x1A\xD6\xD0", "\x1A中"},
        {"a lead before ASCII: the ASCII is read again", "\xD6!", "\xEF\xBF\xBD!"},
        {"a lead before FF: both go",
         "\xD6\xFF"
         "b",
         "\xEF\xBF\xBD"
         "b"},
        {"a broken four-byte start gives its digit back",
         "\x81\x30"
         "A",
         "\xEF\xBF\xBD"
         "0A"},
        {"a broken four-byte end gives its bytes back", "\x81\x30\xD6\xD0\xCE\xC4",
         "\xEF\xBF\xBD"
         "0中文"},
        {"an open four-byte sequence at the end", "a\x81\x30\x81", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_console_output(c.bytes), c.text);
    }
}

namespace {

// Without rest, the unended line from finish becomes the last element. With rest it is handed back
// apart, so a test can tell no value from an empty string.
std::vector<std::string> decode_stream(const std::vector<std::string>& chunks,
                                       std::optional<std::string>* rest = nullptr)
{
    ConsoleLineDecoder d;
    std::vector<std::string> lines;
    for (const auto& c : chunks)
        d.feed(c, lines);
    auto r = d.finish();
    if (rest)
        *rest = r;
    else if (r)
        lines.push_back(*r);
    return lines;
}

// Writes the low byte of each unit first and adds no mark: U+4E2D becomes 2D 4E.
std::string le(std::u16string_view units)
{
    std::string out;
    for (char16_t u : units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

} // namespace

TEST(ConsoleLineDecoder, SplitsLinesWholeAcrossChunks)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(decode_stream({"abc\r\n"}), V({"abc\r\n"}));
    EXPECT_EQ(decode_stream({"Name? ", "yes\n"}), V({"Name? yes\n"}));
    // The b waits in the decoder until "c\n" ends its line; "last" comes out only through finish.
    EXPECT_EQ(decode_stream({"a\nb", "c\nlast"}), V({"a\n", "bc\n", "last"}));
    // Each line on its own: a GBK line does not make its UTF-8 neighbour GBK.
    EXPECT_EQ(decode_stream({"\xD6\xD0\n中\n"}), V({"中\n", "中\n"}));
    // A UTF-8 character split between two reads.
    EXPECT_EQ(decode_stream({"\xE4\xB8", "\xAD\n"}), V({"中\n"}));

    std::optional<std::string> rest;
    EXPECT_EQ(decode_stream({"done\n"}, &rest), V({"done\n"}));
    EXPECT_FALSE(rest);
}

TEST(ConsoleLineDecoder, Utf16StreamIsSplitByCodeUnits)
{
    using V = std::vector<std::string>;
    // Two mark bytes and seven two-byte units make 16 bytes, so cuts run from 0 to 16, and at
    // either end one chunk is empty.
    std::string stream = "\xFF\xFE" + le(u"A\r\nB\n中\n");
    // Every way of cutting the stream into two reads gives the same lines, also cuts
    // inside the mark and inside a unit; "A\0\n\0" alone would be valid UTF-8 bytes.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(decode_stream({stream.substr(0, cut), stream.substr(cut)}), V({"A\r\n", "B\n", "中\n"}));
    }
    EXPECT_EQ(decode_stream({"\xFE\xFF" + std::string("\x00\x41\x00\x0A\x00\x42", 6)}), V({"A\n", "B"}));
    // A lone FF at the very end is a GBK-side byte, not a mark.
    EXPECT_EQ(decode_stream({"\xFF"}), V({"\xEF\xBF\xBD"}));
    // Only the stream's start is looked at for a mark: later lines are bytes.
    EXPECT_EQ(decode_stream({"one\n\xFF\xFE\ntwo\n"}), V({"one\n", "\xEF\xBF\xBD\xEF\xBF\xBD\n", "two\n"}));
    // FE is a GBK lead that takes the invalid FF with it, so the pair gives one replacement
    // character. In FF FE above, FF fails alone and FE fails at the line feed, which gives two.
    EXPECT_EQ(decode_stream({"one\n", std::string("\xFE\xFF\x00\x41\n", 5)}), V({"one\n", std::string("\xEF\xBF\xBD\x00"
                                                                                                      "A\n",
                                                                                                      6)}));
}

TEST(CommandOutput, TruncateAtTheByteLimit)
{
    const std::string exact(100000, 'a');
    EXPECT_EQ(truncate_output(exact), exact);
    EXPECT_EQ(truncate_output(exact + "b"), exact + "\n... [truncated at 100000 bytes, total 100001]");
    // The 100,001st byte in the middle of a three-byte character: the cut falls before it.
    const std::string split = std::string(99999, 'a') + "中";
    // Cutting at 100000 would keep one byte of the last character, so the cut moves back to 99999;
    // the total still counts all 99999 + 3 bytes.
    EXPECT_EQ(truncate_output(split), std::string(99999, 'a') + "\n... [truncated at 99999 bytes, total 100002]");
}

TEST(CommandOutput, JoinStreams)
{
    struct Case {
        std::string out, err, joined;
    };
    const Case cases[] = {
        {"a\n", "", "a\n"},
        {"", "e\n", "[stderr]\ne\n"},
        {"a\n", "e\n", "a\n\n[stderr]\ne\n"},
        {"", "", "(no output)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_command_output(c.out, c.err), c.joined);
    // Each stream is cut on its own.
    auto both = join_command_output(std::string(100001, 'o'), std::string(100001, 'e'));
    // Both streams keep 100000 bytes and get their own notice, so the limit does not cover the
    // joined text.
    EXPECT_EQ(both.size(), 2 * (100000 + std::string("\n... [truncated at 100000 bytes, total 100001]").size()) +
                               std::string("\n[stderr]\n").size());
}

TEST(CommandOutput, Timeline)
{
    // Milliseconds are cut, not rounded: 123.4567 s shows as 123.456. Seconds are padded to a
    // width that 1234.500 may exceed, and a negative time shows as zero.
    OutputLog log = {
        {"stdout", 1500ms, "hi\n"},
        {"stderr", std::chrono::nanoseconds(123'456'700'000), "oops\n"},
        {"stdout", 1234500ms, "late\n"},
        {"stdout", std::chrono::nanoseconds(-5), "clock went back\n"},
    };
    EXPECT_EQ(render_output_timeline(log),
              "[  1.500s] hi\n[123.456s] [stderr] oops\n[1234.500s] late\n[  0.000s] clock went back\n");
}
