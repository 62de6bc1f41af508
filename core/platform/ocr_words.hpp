#pragma once
// Turning the engine's lines of words into an OcrResult: boxes from the engine's edges,
// blank words left out, runs of Chinese split into single characters joined again, and
// the page text.
//
// Tesseract splits a run of CJK characters into words at random ("保存到个人库" may
// come as 保存 到 个人库, or one word per character). Two consecutive words of one line
// that are both made only of CJK characters, less than half the line height apart,
// become one word with the union box; and the text puts no space between CJK
// characters.
//
// Threads: pure.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ocr.hpp"

namespace tavrin::platform {

struct OcrLine {
    std::int32_t height = 0; // of the line's box
    std::vector<OcrWord> words;
};

// A word whose box has these edges (right and bottom exclusive); a negative value
// becomes 0.
OcrWord word_from_edges(std::string text, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

// Characters of the Han, kana, Hangul and Bopomofo blocks, CJK symbols and punctuation,
// and full-width forms.
bool is_cjk(char32_t c);

// Not empty, and every character is_cjk (ill-formed UTF-8 is not).
bool is_cjk_only(std::string_view text);

// Joins the line's CJK runs as described above.
void join_cjk_words(OcrLine& line);

// The result of a page: every line's words (blank ones left out, CJK runs joined) and
// the text, one line per line with words, joined by line feeds.
OcrResult assemble_page(std::vector<OcrLine> lines);

} // namespace tavrin::platform
