/*
 * Turns raw console bytes into UTF-8 text, either in one call or line by line as chunks arrive.
 * The one-call form tries valid UTF-8 first, then a byte order mark, and falls back to GBK. The
 * line decoder collects bytes in m_pending, settles its mode once from the start of the stream,
 * and splits off each complete line. In byte mode every line goes through the one-call form, so
 * the encoding is chosen anew for each line. Chunks must be fed in stream order, with finish
 * called last to get an unterminated final line.
 */
#include "tools/output_decode.hpp"

#include <memory>

#include <unicode/ucnv.h>

#include "base/utf8.hpp"

namespace tavrin::tools {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

void decode_gbk_segment(std::string_view bytes, std::string& out)
{
    if (bytes.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the converter on each return path. If ICU cannot open it, the bytes
    // are read as UTF-8 with replacements.
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("windows-936", &status));
    if (U_FAILURE(status) || !conv) {
        out += utf8::lossy(bytes);
        return;
    }
    // This table yields at most one UTF-16 unit per input byte, and the extra unit leaves room for
    // the terminator ICU writes. If the buffer were too small, ICU would report a failure and the
    // fallback below would run.
    std::u16string units(bytes.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        out += utf8::lossy(bytes);
        return;
    }
    // n counts the units without the terminator, so this drops the unused tail.
    units.resize(static_cast<size_t>(n));
    // ICU substitutes U+001A for some malformed bytes of this table; the decoder's rule
    // is U+FFFD.
    for (auto& u : units)
        if (u == u'\x1A')
            u = u'\xFFFD';
    out += utf8::from_utf16(units);
}

// GBK as the WHATWG decoder reads it. The byte FF is never part of a character there
// (ICU's table maps it to a private-use character), so it splits the input.
std::string decode_gbk(std::string_view bytes)
{
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) == 0xFF) {
            // The bytes 41 FF 42 give A, U+FFFD, B. An FF at the very start or right after another
            // one leaves an empty segment, which adds nothing.
            decode_gbk_segment(bytes.substr(start, i - start), out);
            out += k_replacement;
            start = i + 1;
        }
    }
    decode_gbk_segment(bytes.substr(start), out);
    return out;
}

std::string decode_utf16_bytes(std::string_view bytes, bool little_endian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        // Both orders build the same unit: 41 00 in little endian and 00 41 in big endian give
        // U+0041. The bytes go through unsigned char first, since a negative char would set the
        // high bits.
        units.push_back(static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b)));
    }
    std::string out = utf8::from_utf16(units);
    if (bytes.size() % 2 != 0)
        out += k_replacement; // a unit cut in half
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    // substr stops at the end of s, so a string shorter than the prefix compares unequal and does
    // not throw.
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string decode_console_output(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    // Testing UTF-8 first cannot hide a UTF-16 mark, because the bytes FF and FE do not occur in
    // valid UTF-8.
    if (utf8::is_valid(bytes))
        return std::string(bytes);
    if (bytes.size() >= 3 && starts_with(bytes, "\xEF\xBB\xBF"))
        return utf8::lossy(bytes.substr(3));
    if (starts_with(bytes, "\xFF\xFE"))
        return decode_utf16_bytes(bytes.substr(2), true);
    if (starts_with(bytes, "\xFE\xFF"))
        return decode_utf16_bytes(bytes.substr(2), false);
    return decode_gbk(bytes);
}

// Settles the mode from the first bytes and then leaves it alone. With at_end set it no longer
// waits for a second byte, so a lone FF or FE is taken as plain bytes.
void ConsoleLineDecoder::decide(bool at_end)
{
    if (m_mode != Mode::undecided)
        return;
    if (m_pending.size() < 2 && !at_end) {
        if (m_pending.empty())
            return;
        auto first = static_cast<unsigned char>(m_pending[0]);
        // Both marks start with FF or FE, so any other first byte already rules them out.
        if (first != 0xFF && first != 0xFE)
            m_mode = Mode::bytes;
        return; // one byte of a possible mark: wait for the next
    }
    if (starts_with(m_pending, "\xFF\xFE")) {
        m_mode = Mode::utf16le;
        // Removing the mark makes the first unit start at offset 0, which the steps of two in
        // split depend on.
        m_pending.erase(0, 2);
    } else if (starts_with(m_pending, "\xFE\xFF")) {
        m_mode = Mode::utf16be;
        m_pending.erase(0, 2);
    } else {
        m_mode = Mode::bytes;
    }
}

std::string ConsoleLineDecoder::decode_utf16(std::string_view units) const
{
    // A mode other than utf16le is read as big endian here, so this must not be called in byte
    // mode.
    return decode_utf16_bytes(units, m_mode == Mode::utf16le);
}

void ConsoleLineDecoder::split(std::vector<std::string>& lines)
{
    size_t start = 0;
    if (m_mode == Mode::bytes) {
        // m_scanned is the length already searched without finding a line end, so a long line
        // arriving in small chunks is not searched again from its start.
        size_t pos = m_pending.find('\n', m_scanned);
        while (pos != std::string::npos) {
            // The line keeps its newline. Cutting at the byte 0A cannot split a GBK character,
            // whose second byte is 40 or higher.
            lines.push_back(decode_console_output(std::string_view(m_pending).substr(start, pos + 1 - start)));
            start = pos + 1;
            pos = m_pending.find('\n', start);
        }
        m_pending.erase(0, start);
        // With "ab\ncd" pending, the first line is split off, "cd" remains and m_scanned becomes
        // 2, so the next search starts at the new bytes.
        m_scanned = m_pending.size();
        return;
    }
    bool le = m_mode == Mode::utf16le;
    size_t i = m_scanned;
    // Only whole units are compared. In little endian, 00 0A 00 41 holds 0A 00 across two units,
    // and that is not a line end. An odd last byte waits for its partner.
    for (; i + 1 < m_pending.size(); i += 2) {
        char lo = le ? m_pending[i] : m_pending[i + 1];
        char hi = le ? m_pending[i + 1] : m_pending[i];
        if (lo == '\n' && hi == '\0') {
            lines.push_back(decode_utf16(std::string_view(m_pending).substr(start, i + 2 - start)));
            start = i + 2;
        }
    }
    m_pending.erase(0, start);
    m_scanned = i - start; // always even: whole units searched so far
}

void ConsoleLineDecoder::feed(std::string_view bytes, std::vector<std::string>& lines)
{
    m_pending.append(bytes);
    decide(false);
    // While the mode is open, the bytes just stay in m_pending until the next feed or finish.
    if (m_mode != Mode::undecided)
        split(lines);
}

std::optional<std::string> ConsoleLineDecoder::finish()
{
    // Every line end was split off by feed; what is left holds none.
    decide(true);
    std::optional<std::string> rest;
    if (!m_pending.empty())
        rest = m_mode == Mode::bytes ? decode_console_output(m_pending) : decode_utf16(m_pending);
    // Only the buffer is reset. The mode stays settled, so later bytes would not be checked for a
    // mark.
    m_pending.clear();
    m_scanned = 0;
    return rest;
}

} // namespace tavrin::tools
