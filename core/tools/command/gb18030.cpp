/*
 * Turns gb18030 bytes into UTF-8 in one forward pass. Decoder::run sorts sequences by their lead
 * byte, finds two-byte ones in a table and turns four-byte ones into a linear pointer that
 * four_byte maps to a code point; append_utf8 writes what is not plain ASCII. Nothing carries over
 * between calls, so input split inside a sequence gives a replacement character at the split.
 */
#include "tools/command/gb18030.hpp"

#include <algorithm>
#include <optional>

#include "tools/command/gb18030_table.hpp"

namespace tavrin::tools {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp)
{
    // The value picks the length, from one to four bytes: U+20AC takes the three-byte branch and
    // becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool in(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

class Decoder {
public:
    explicit Decoder(std::string& out) : m_out(out) {}

    static std::optional<char32_t> four_byte(unsigned long pointer)
    {
        // Pointers in the gap between the two blocks, or past the one for U+10FFFF (0x10000 +
        // 1237575 - 189000), have no character.
        if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
            return std::nullopt;
        if (pointer >= 189000)
            return static_cast<char32_t>(0x10000 + pointer - 189000);
        // The last range that starts at or before the pointer.
        const auto& ranges = gb18030::four_byte_ranges;
        auto after = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                                      [](unsigned long p, const gb18030::FourByteRange& r) { return p < r.pointer; });
        // upper_bound gives the first range past the pointer, so the wanted one is just before it.
        // This needs the table sorted by pointer and its first range to start at 0.
        const auto& range = *(after - 1);
        return static_cast<char32_t>(range.code_point + (pointer - range.pointer));
    }

    void run(std::string_view bytes)
    {
        const auto& index = gb18030::two_byte_index;
        // Without the cast, a signed char of 0x81 would widen to a huge unsigned value and miss
        // the comparisons below.
        auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        size_t i = 0;
        while (i < bytes.size()) {
            unsigned first = at(i);
            if (first < 0x80) {
                m_out += static_cast<char>(first);
                ++i;
                continue;
            }
            if (first == 0x80) {
                append_utf8(m_out, 0x20AC);
                ++i;
                continue;
            }
            if (first == 0xFF) {
                append_utf8(m_out, k_replacement);
                ++i;
                continue;
            }
            // A lead byte: what follows decides.
            if (i + 1 >= bytes.size()) {
                append_utf8(m_out, k_replacement); // open at the end
                return;
            }
            unsigned second = at(i + 1);
            if (in(second, 0x30, 0x39)) {
                if (i + 2 >= bytes.size()) {
                    append_utf8(m_out, k_replacement);
                    return;
                }
                unsigned third = at(i + 2);
                if (!in(third, 0x81, 0xFE)) {
                    append_utf8(m_out, k_replacement);
                    // Skips just the lead byte: 81 30 41 becomes U+FFFD, then "0" and "A".
                    i += 1; // the second and third bytes are read again
                    continue;
                }
                if (i + 3 >= bytes.size()) {
                    append_utf8(m_out, k_replacement);
                    return;
                }
                unsigned fourth = at(i + 3);
                if (!in(fourth, 0x30, 0x39)) {
                    append_utf8(m_out, k_replacement);
                    i += 1; // second, third and fourth are read again
                    continue;
                }
                // The four bytes are digits of a mixed-radix number with 126, 10, 126 and 10
                // values: 90 30 81 30 gives 15 * 10 * 126 * 10 = 189000, which four_byte maps to
                // U+10000.
                unsigned long pointer =
                    (((first - 0x81) * 10ul + (second - 0x30)) * 126ul + (third - 0x81)) * 10ul + (fourth - 0x30);
                auto cp = four_byte(pointer);
                append_utf8(m_out, cp ? *cp : k_replacement);
                i += 4;
                continue;
            }
            std::optional<char32_t> cp;
            if (in(second, 0x40, 0x7E) || in(second, 0x80, 0xFE)) {
                // 0x7F is no trail byte, so the offset grows by one above it to leave no hole:
                // 0x7E is column 62 and 0x80 is column 63 of 190.
                unsigned offset = second < 0x7F ? 0x40 : 0x41;
                // A zero entry means the pair has no character; cp stays empty and the error path
                // below handles it.
                if (char32_t c = index[(first - 0x81) * 190 + (second - offset)])
                    cp = c;
            }
            if (cp) {
                append_utf8(m_out, *cp);
                i += 2;
                continue;
            }
            append_utf8(m_out, k_replacement);
            // 81 20 gives U+FFFD and a space, while 81 FF is used up as one U+FFFD.
            i += second < 0x80 ? 1 : 2; // an ASCII byte is read again
        }
    }

private:
    std::string& m_out;
};

} // namespace

std::string decode_gb18030(std::string_view bytes)
{
    std::string out;
    // Two input bytes become at most three in UTF-8 when they form a table pair; this is an
    // estimate, and the string still grows if needed.
    out.reserve(bytes.size() * 3 / 2);
    Decoder(out).run(bytes);
    return out;
}

} // namespace tavrin::tools
