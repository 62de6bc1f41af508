/*
 * Checks, repairs, cuts, counts and trims UTF-8 text, and converts it to and from UTF-16. Repair
 * and trimming judge bytes with sequence_at, which also tells how far to skip after a bad
 * sequence; is_valid uses the header's inline sequence_length, so a change to the accepted ranges
 * must be made in both. Cutting and counting only ask whether a byte is a continuation byte: they
 * do not check the text, and their results are exact for well-formed input. No state is kept
 * between calls.
 */
#include "base/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrin::utf8 {

namespace {

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the valid sequence starting at i, or 0 with `bad` set to the length of
// the maximal invalid subpart (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& bad)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80)
        return 1;
    size_t need;
    // These bounds apply to the second byte only. The narrower ranges below shut out overlong
    // forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        // The k bytes before this position were good, so they form the bad run: E2 82 41 fails at
        // k = 2, and the caller skips two bytes and reads 41 afresh.
        if (i + k >= s.size())
            return (bad = k, 0);
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h)
            return (bad = k, 0);
    }
    return need + 1;
}

// Picks the length from the size of cp and puts six bits in each trailing byte: U+20AC becomes E2
// 82 AC. Surrogates are not checked for here; from_utf16 replaces unpaired ones first.
void append_code_point(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code point of the valid sequence of `len` bytes at i.
char32_t decode(std::string_view s, size_t i, size_t len)
{
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// Length of the white space character starting at i, 0 when there is none there.
size_t white_space_at(std::string_view s, size_t i)
{
    size_t bad = 0;
    size_t len = sequence_at(s, i, bad);
    return len != 0 && is_white_space(decode(s, i, len)) ? len : 0;
}

} // namespace

// The skips below take the lowest flagged byte as the first.
static_assert(std::endian::native == std::endian::little);

bool is_valid(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII eight bytes at a time, up to the first byte beyond it.
        std::uint64_t word;
        if (s.size() - i >= sizeof word) {
            std::memcpy(&word, s.data() + i, sizeof word);
            const std::uint64_t high = word & 0x8080808080808080ull;
            if (high == 0) {
                i += sizeof word;
                continue;
            }
            // The lowest flag is bit 7 of its byte, so dividing by 8 gives the number of ASCII
            // bytes before it: a flag in byte 3 is bit 31, and 31 / 8 = 3.
            i += static_cast<size_t>(std::countr_zero(high)) / 8;
        }
        // Here i is still inside the text: it stands on the flagged byte, or fewer than eight
        // bytes remain and are taken one character at a time.
        size_t n = sequence_length(std::string_view(s.data() + i, s.size() - i));
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t bad = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = sequence_at(s, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // sequence_at sets bad to at least 1, so the loop moves on even when the lead byte
            // itself is wrong.
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

size_t floor_boundary(std::string_view text, size_t index)
{
    if (index >= text.size())
        return text.size();
    // In 61 E2 82 AC, index 3 steps back to 1, the lead byte. An index at or past the end has
    // already returned the size.
    while (index > 0 && is_continuation(static_cast<unsigned char>(text[index])))
        --index;
    return index;
}

std::string_view cut_bytes(std::string_view text, size_t max_bytes)
{
    return text.substr(0, floor_boundary(text, max_bytes));
}

std::string_view cut_chars(std::string_view text, size_t max_chars)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            // The cut waits for the start of the character after the last one wanted, so that one
            // keeps its trailing bytes.
            if (count == max_chars)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

size_t char_count(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if (!is_continuation(c))
            ++n;
    return n;
}

size_t utf16_units(std::string_view text)
{
    size_t n = 0;
    for (unsigned char c : text) {
        // A lead byte from F0 up starts a four-byte character, which lies above U+FFFF and needs a
        // surrogate pair.
        if (!is_continuation(c))
            n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

std::string from_utf16(std::u16string_view u)
{
    std::string out;
    out.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
            // extra step of i then consumes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_code_point(out, c);
    }
    return out;
}

std::u16string to_utf16(std::string_view text)
{
    // Repairing first lets the loop below take the length from the lead byte alone and read the
    // trailing bytes without bounds checks.
    std::string valid = lossy(text);
    std::u16string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        auto c = static_cast<unsigned char>(valid[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // The reverse of from_utf16: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t len = white_space_at(text, i);
        if (len == 0)
            break;
        i += len;
    }
    return text.substr(i);
}

std::string_view trim_white_space(std::string_view text)
{
    text = trim_white_space_start(text);
    size_t end = text.size();
    while (end > 0) {
        // A white space character is at most 3 bytes long; its start is a lead byte.
        size_t start = end - 1;
        while (start > 0 && end - start < 3 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        // The character must end exactly at end. U+3000 (E3 80 80) is found two bytes back with
        // length 3 and is trimmed; for a space followed by a stray 80, length 1 differs from the 2
        // bytes spanned, and trimming stops.
        if (white_space_at(text, start) != end - start)
            break;
        end = start;
    }
    return text.substr(0, end);
}

} // namespace tavrin::utf8
