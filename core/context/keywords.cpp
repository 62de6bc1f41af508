/*
 * Draws keywords from UTF-8 text in two passes over the same decoder: runs of word characters,
 * lowered and filtered, and then pairs of wide characters, since such scripts do not put spaces
 * between words. Extraction appends to the caller's list in text order and may repeat itself;
 * normalize_keywords is the step that sorts, removes repeats and caps the list.
 */
#include "context/keywords.hpp"

#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tavrin::agent {
namespace {

// Entries must be lower case, as words are lowered before the lookup, and shorter than four
// letters would be pointless because such runs are dropped earlier.
constexpr std::array<std::string_view, 32> stop_words = {
    "this",  "that",  "with",   "from",  "have", "been",  "were", "they", "their", "about", "which",
    "would", "could", "should", "there", "when", "where", "into", "also", "then",  "just",  "like",
    "over",  "than",  "them",   "some",  "only", "other", "more", "very", "much",  "such",
};

void append_utf8(std::string& out, char32_t c)
{
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    // The macro sets the error flag for a value that is no valid code point, and nothing is
    // appended then.
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
    if (!error)
        out.append(buf, static_cast<std::size_t>(len));
}

} // namespace

// Needs pos below text.size(), since the macro reads a byte before checking. It moves at least one
// byte even on malformed input, so loops built on it end; a bad sequence comes back as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& pos)
{
    auto i = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_wide_char(char32_t c)
{
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool is_non_ascii_space(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// ASCII is answered without ICU, as ICU answers it: a call per character was most of
// the filing of a long session.
bool is_keyword_char(char32_t c)
{
    // Joins identifiers: "foo_bar-baz" is one keyword, not three.
    if (c == U'_' || c == U'-')
        return true;
    if (c < 0x80)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    auto uc = static_cast<UChar32>(c);
    // Ideographs are alphabetic to ICU, so a stretch of Chinese text also counts as a word run.
    if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC))
        return true;
    switch (u_charType(uc)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

std::string to_lower_unicode(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; a Turkish locale, for one, would
    // lower "I" differently.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

void extract_keywords(std::string_view text, std::vector<std::string>& out)
{
    auto flush_run = [&](std::size_t start, std::size_t end) {
        // The length is in bytes, not characters: "the" is dropped at 3, while two Chinese
        // characters make 6 and pass.
        if (end - start < 4)
            return;
        std::string word = to_lower_unicode(text.substr(start, end - start));
        if (std::find(stop_words.begin(), stop_words.end(), word) == stop_words.end())
            out.push_back(std::move(word));
    };
    std::size_t pos = 0;
    std::size_t run_start = 0;
    bool in_run = false;
    while (pos < text.size()) {
        // The start of the character, noted before decoding moves pos, so that the character
        // ending a run is left out of it.
        std::size_t at = pos;
        char32_t c = next_char(text, pos);
        bool keep = is_keyword_char(c);
        if (keep && !in_run) {
            run_start = at;
            in_run = true;
        } else if (!keep && in_run) {
            flush_run(run_start, at);
            in_run = false;
        }
    }
    // A run that reaches the end of the text has no closing character to flush it.
    if (in_run)
        flush_run(run_start, text.size());

    char32_t previous = 0;
    bool have_previous = false;
    // Pairs overlap: wide characters A, B, C, D give AB, BC and CD. Other characters are passed
    // over without breaking the chain, so two wide ones with a space between them still pair.
    for (pos = 0; pos < text.size();) {
        char32_t c = next_char(text, pos);
        if (!is_wide_char(c))
            continue;
        if (have_previous) {
            std::string pair;
            append_utf8(pair, previous);
            append_utf8(pair, c);
            out.push_back(std::move(pair));
        }
        previous = c;
        have_previous = true;
    }
}

void normalize_keywords(std::vector<std::string>& keywords, std::size_t limit)
{
    // unique drops only neighbouring repeats, so the sort must come first. The cap then keeps the
    // first words in byte order, not the most frequent.
    std::sort(keywords.begin(), keywords.end());
    keywords.erase(std::unique(keywords.begin(), keywords.end()), keywords.end());
    if (keywords.size() > limit)
        keywords.resize(limit);
}

} // namespace tavrin::agent
