/*
 * Builds the page result from the engine's words with integer geometry and tests on code points,
 * sharing no state. assemble_page drives it: for each line it drops the blank words, lets
 * join_cjk_words merge neighbours, then writes the text and moves the words into the result. Blank
 * words must go first, because one left between two CJK words would keep them apart. Ill-formed
 * text decodes to nothing and so counts as not CJK.
 */
#include "platform/ocr_words.hpp"

#include <algorithm>
#include <optional>

#include "base/utf8.hpp"

namespace tavrin::platform {

namespace {

// Both ends belong to the range.
struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range cjk_ranges[] = {
    {0x1100, 0x11FF},   // Hangul Jamo
    {0x2E80, 0x2FDF},   // CJK and Kangxi radicals
    {0x2FF0, 0x303F},   // ideographic description, CJK symbols and punctuation
    {0x3040, 0x31FF},   // kana, Bopomofo, Hangul compatibility Jamo, kanbun, strokes
    {0x3200, 0x4DBF},   // enclosed CJK, compatibility, extension A
    {0x4E00, 0x9FFF},   // unified ideographs
    {0xA960, 0xA97F},   // Hangul Jamo extended A
    {0xAC00, 0xD7FF},   // Hangul syllables, Jamo extended B
    {0xF900, 0xFAFF},   // compatibility ideographs
    {0xFE30, 0xFE4F},   // CJK compatibility forms
    {0xFF00, 0xFFEF},   // half-width and full-width forms
    {0x20000, 0x3FFFF}, // supplementary ideographic planes
};

// The code points of well-formed UTF-8, or nothing.
std::optional<std::u32string> decode(std::string_view text)
{
    // The loop below reads as many continuation bytes as the lead byte announces without checking
    // the length, so only well-formed text may reach it.
    if (!utf8::is_valid(text))
        return std::nullopt;
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The shifted mask keeps the payload bits of the lead byte. For E4 BF 9D, extra is 2 and
        // the mask 0x0F, so c goes from 4 to 0x13F to 0x4FDD.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::uint32_t clamp_edge(std::int32_t v)
{
    return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

bool is_blank(std::string_view text)
{
    return utf8::trim_white_space(text).empty();
}

std::optional<char32_t> first_char(std::string_view text)
{
    auto chars = decode(text);
    if (!chars || chars->empty())
        return std::nullopt;
    return chars->front();
}

std::optional<char32_t> last_char(std::string_view text)
{
    auto chars = decode(text);
    if (!chars || chars->empty())
        return std::nullopt;
    return chars->back();
}

bool cjk_char(std::optional<char32_t> c)
{
    return c && is_cjk(*c);
}

} // namespace

OcrWord word_from_edges(std::string text, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    // Widened first, because the difference of two 32-bit edges can overflow; edges in reverse
    // order give a size of 0.
    auto width = static_cast<std::int64_t>(right) - left;
    auto height = static_cast<std::int64_t>(bottom) - top;
    return OcrWord{std::move(text), clamp_edge(left), clamp_edge(top),
                   width < 0 ? 0u : static_cast<std::uint32_t>(width),
                   height < 0 ? 0u : static_cast<std::uint32_t>(height)};
}

bool is_cjk(char32_t c)
{
    return std::any_of(std::begin(cjk_ranges), std::end(cjk_ranges),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

bool is_cjk_only(std::string_view text)
{
    auto chars = decode(text);
    // all_of holds for an empty range, so emptiness is refused separately.
    return chars && !chars->empty() && std::all_of(chars->begin(), chars->end(), is_cjk);
}

void join_cjk_words(OcrLine& line)
{
    std::vector<OcrWord> out;
    for (auto& word : line.words) {
        if (!out.empty()) {
            // A merged word stays at the back of out and is the left neighbour of the next one, so
            // a run of any length folds into one word.
            OcrWord& prev = out.back();
            // Signed, since overlapping boxes give a negative gap. With a line height of 20, a
            // previous word at x 100 and 20 wide joins one at 128 (gap 8, 16 < 20) but not one at
            // 130 (gap 10, 20 < 20 fails).
            std::int64_t gap = static_cast<std::int64_t>(word.x) - (static_cast<std::int64_t>(prev.x) + prev.width);
            // gap < height / 2, kept in integers
            if (is_cjk_only(prev.text) && is_cjk_only(word.text) && 2 * gap < line.height) {
                // All four edges are taken before prev changes, as right and bottom need its old
                // position and size. The sums are 64-bit so that x + width cannot wrap.
                std::uint64_t left = std::min(prev.x, word.x);
                std::uint64_t top = std::min(prev.y, word.y);
                std::uint64_t right =
                    std::max<std::uint64_t>(std::uint64_t{prev.x} + prev.width, std::uint64_t{word.x} + word.width);
                std::uint64_t bottom =
                    std::max<std::uint64_t>(std::uint64_t{prev.y} + prev.height, std::uint64_t{word.y} + word.height);
                prev.text += word.text;
                prev.x = static_cast<std::uint32_t>(left);
                prev.y = static_cast<std::uint32_t>(top);
                // The union can be wider than 32 bits hold; it is capped, where a bare cast would
                // wrap.
                prev.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(right - left, UINT32_MAX));
                prev.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(bottom - top, UINT32_MAX));
                continue;
            }
        }
        out.push_back(std::move(word));
    }
    line.words = std::move(out);
}

OcrResult assemble_page(std::vector<OcrLine> lines)
{
    OcrResult result;
    for (auto& line : lines) {
        std::erase_if(line.words, [](const OcrWord& w) { return is_blank(w.text); });
        // A line with nothing left adds neither text nor an empty row.
        if (line.words.empty())
            continue;
        join_cjk_words(line);
        std::string text;
        for (size_t i = 0; i < line.words.size(); ++i) {
            // Decided by the two characters that meet, so CJK words too far apart to merge still
            // get no space, while 保存 before OK gets one.
            if (i > 0 && !(cjk_char(last_char(line.words[i - 1].text)) && cjk_char(first_char(line.words[i].text))))
                text += ' ';
            text += line.words[i].text;
        }
        if (!result.text.empty())
            result.text += '\n';
        result.text += text;
        // Moved only now, after the text has been read from them.
        for (auto& word : line.words)
            result.words.push_back(std::move(word));
    }
    return result;
}

} // namespace tavrin::platform
