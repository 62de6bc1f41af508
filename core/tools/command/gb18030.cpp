#include "tools/command/gb18030.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace tavrin::tools {

namespace {

constexpr char32_t k_replacement = 0xFFFD;
constexpr size_t k_two_byte_count = 126 * 190;

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's gb18030 converter, stopping at unmapped or illegal input instead of
// substituting (its substitute for a single byte would be U+001A, a real character).
Converter open_converter()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open("gb18030", &status));
    if (U_FAILURE(status))
        return nullptr;
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return U_FAILURE(status) ? nullptr : std::move(conv);
}

// One sequence through the converter: its code point, or nullopt when ICU has none.
std::optional<char32_t> convert_one(UConverter* conv, std::string_view bytes)
{
    ucnv_reset(conv);
    UChar units[4];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, units, 4, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || n <= 0)
        return std::nullopt;
    if (n == 1)
        return units[0];
    if (n == 2 && units[0] >= 0xD800 && units[0] < 0xDC00 && units[1] >= 0xDC00 && units[1] < 0xE000)
        return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
    return std::nullopt;
}

// The two-byte index by pointer ((lead - 0x81) * 190 + trail - offset); 0 = none.
const std::vector<char32_t>& two_byte_index()
{
    static const std::vector<char32_t> index = [] {
        std::vector<char32_t> out(k_two_byte_count, 0);
        auto conv = open_converter();
        if (!conv)
            return out;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F)
                    continue;
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                unsigned offset = trail < 0x7F ? 0x40 : 0x41;
                if (auto cp = convert_one(conv.get(), std::string_view(pair, 2)))
                    out[(lead - 0x81) * 190 + (trail - offset)] = *cp;
            }
        return out;
    }();
    return index;
}

void append_utf8(std::string& out, char32_t cp)
{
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

    // Four-byte sequences below U+10000 go through ICU's ranges.
    std::optional<char32_t> four_byte(std::string_view bytes, unsigned long pointer)
    {
        if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
            return std::nullopt;
        if (pointer >= 189000)
            return static_cast<char32_t>(0x10000 + pointer - 189000);
        if (pointer == 7457)
            return 0xE7C7;
        if (!m_conv)
            m_conv = open_converter();
        return m_conv ? convert_one(m_conv.get(), bytes) : std::nullopt;
    }

    void run(std::string_view bytes)
    {
        const auto& index = two_byte_index();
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
                unsigned long pointer =
                    (((first - 0x81) * 10ul + (second - 0x30)) * 126ul + (third - 0x81)) * 10ul + (fourth - 0x30);
                auto cp = four_byte(bytes.substr(i, 4), pointer);
                append_utf8(m_out, cp ? *cp : k_replacement);
                i += 4;
                continue;
            }
            std::optional<char32_t> cp;
            if (in(second, 0x40, 0x7E) || in(second, 0x80, 0xFE)) {
                unsigned offset = second < 0x7F ? 0x40 : 0x41;
                if (char32_t c = index[(first - 0x81) * 190 + (second - offset)])
                    cp = c;
            }
            if (cp) {
                append_utf8(m_out, *cp);
                i += 2;
                continue;
            }
            append_utf8(m_out, k_replacement);
            i += second < 0x80 ? 1 : 2; // an ASCII byte is read again
        }
    }

private:
    std::string& m_out;
    Converter m_conv;
};

} // namespace

std::string decode_gb18030(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    Decoder(out).run(bytes);
    return out;
}

} // namespace tavrin::tools
