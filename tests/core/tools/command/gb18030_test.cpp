// The GBK decoding of command output against the WHATWG gb18030 decoder: the codes
// whose mapping the 2022 edition of the index changed, and every sequence against
// node's TextDecoder("gb18030"), which follows the standard.
#include <cstdio>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/command/gb18030.hpp"
#include "tools/command/output_decode.hpp"

namespace {

using namespace tavrin::tools;

std::u32string code_points(std::string_view utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string hex(std::u32string_view cps)
{
    std::string out;
    for (char32_t c : cps)
        out += fmt::format("{}{:X}", out.empty() ? "" : " ", static_cast<std::uint32_t>(c));
    return out;
}

TEST(Gb18030, TwoByteCodesDecodeAsTheCurrentIndexSays)
{
    struct Case {
        std::uint16_t code;
        char32_t expected;
    } cases[] = {
        {0xA6D9, 0xFE10},
        {0xA6DA, 0xFE12},
        {0xA6DB, 0xFE11},
        {0xA6DC, 0xFE13},
        {0xA6DD, 0xFE14},
        {0xA6DE, 0xFE15},
        {0xA6DF, 0xFE16},
        {0xA6EC, 0xFE17},
        {0xA6ED, 0xFE18},
        {0xA6F3, 0xFE19},
        {0xFE59, 0x9FB4},
        {0xFE61, 0x9FB5},
        {0xFE66, 0x9FB6},
        {0xFE67, 0x9FB7},
        {0xFE6D, 0x9FB8},
        {0xFE7E, 0x9FB9},
        {0xFE90, 0x9FBA},
        {0xFEA0, 0x9FBB},
        {0xA3A0, 0x3000},
        // Neighbours that did not change.
        {0xA1A1, 0x3000},
        {0xA6D8, 0x03C9},
        {0xFE5A, 0x359E},
        {0xD6D0, 0x4E2D},
    };
    for (const auto& c : cases) {
        const char bytes[2] = {static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xFF)};
        std::string_view text(bytes, 2);
        EXPECT_EQ(hex(code_points(decode_gb18030(text))), hex(std::u32string(1, c.expected)))
            << fmt::format("{:04X}", c.code);
        // Through the command tool's decoding, which takes bytes that are not UTF-8 for GBK.
        EXPECT_EQ(hex(code_points(decode_console_output(text))), hex(std::u32string(1, c.expected)))
            << fmt::format("{:04X}", c.code);
    }
    // The four-byte codes of the same characters decode to them as well.
    EXPECT_EQ(hex(code_points(decode_gb18030("\x84\x31\x82\x36"))), "FE10");
    EXPECT_EQ(hex(code_points(decode_gb18030("\x82\x35\x90\x37"))), "9FB4");
}

// node prints, per line, a sequence's bytes and what its decoder makes of them: every
// single byte, every lead with every second byte, every four-byte sequence below
// U+10000, and samples past it and in the gaps.
constexpr const char* reference_script = R"(
const d = new TextDecoder("gb18030");
const out = [];
const put = (bytes) => out.push(bytes.map((b) => b.toString(16).padStart(2, "0")).join("") + " " +
  [...d.decode(Uint8Array.from(bytes))].map((c) => c.codePointAt(0).toString(16).toUpperCase()).join(" "));
for (let b = 0; b < 256; b++) put([b]);
for (let lead = 0x81; lead <= 0xfe; lead++) for (let t = 0; t < 256; t++) if (t < 0x30 || t > 0x39) put([lead, t]);
for (let p = 0; p <= 39419; p++)
  put([0x81 + Math.floor(p / 12600), 0x30 + Math.floor((p % 12600) / 1260), 0x81 + Math.floor((p % 1260) / 10), 0x30 + (p % 10)]);
for (const p of [39420, 100000, 188999, 189000, 500000, 1237575, 1237576])
  put([0x81 + Math.floor(p / 12600), 0x30 + Math.floor((p % 12600) / 1260), 0x81 + Math.floor((p % 1260) / 10), 0x30 + (p % 10)]);
process.stdout.write(out.join("\n") + "\n");
)";

TEST(Gb18030, EverySequenceDecodesAsNodesTextDecoder)
{
    ASSERT_STRNE(TAVRIN_NODE, "") << "node is needed (scripts/install-deps)";
    std::string command = fmt::format("'{}' -e '{}'", TAVRIN_NODE, reference_script);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        output.append(buffer, n);
    std::istringstream lines(output);
    size_t checked = 0, differ = 0;
    for (std::string line; std::getline(lines, line);) {
        auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        std::string bytes;
        for (size_t i = 0; i + 1 < space; i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        std::string ours = hex(code_points(decode_gb18030(bytes)));
        ++checked;
        if (ours != line.substr(space + 1) && ++differ <= 20)
            ADD_FAILURE() << line.substr(0, space) << ": ours " << ours << ", node " << line.substr(space + 1);
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(checked, 256u + 126u * 246u + 39420u + 7u);
}

} // namespace
