/*
 * Decodes the raw bytes of a console program into UTF-8 text, either one whole piece through
 * decode_console_output or a stream through ConsoleLineDecoder. In the stream, feed appends to
 * m_pending, decide settles the encoding from the first bytes, and split cuts off the finished
 * lines and decodes each. An unfinished line stays in m_pending for the next feed, and finish
 * decodes what is left at the end. Both ways share the same helpers, so a line of bytes is judged
 * by the same rules as a whole piece.
 */
#include "tools/command/output_decode.hpp"

#include "base/utf8.hpp"
#include "tools/command/gb18030.hpp"

namespace tavrin::tools {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

std::string decode_utf16_bytes(std::string_view bytes, bool little_endian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // An odd last byte is left out of the loop: 5 bytes give two units here and one U+FFFD below.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        // The bytes 41 00 give U+0041 when little-endian and U+4100 when big-endian.
        units.push_back(static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b)));
    }
    std::string out = utf8::from_utf16(units);
    if (bytes.size() % 2 != 0)
        out += k_replacement; // a unit cut in half
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix)
{
    // substr shortens itself to what is there, so a text shorter than the prefix compares unequal
    // and nothing is read past its end.
    return s.substr(0, prefix.size()) == prefix;
}

// A piece without a look for a byte-order mark: UTF-8 when valid, else GBK.
std::string decode_unmarked(std::string_view bytes)
{
    if (utf8::is_valid(bytes))
        return std::string(bytes);
    return decode_gb18030(bytes);
}

} // namespace

std::string decode_console_output(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    // Tested before the marks: valid UTF-8 that opens with EF BB BF keeps those three bytes. This
    // cannot hide a UTF-16 mark, since FF and FE never occur in valid UTF-8.
    if (utf8::is_valid(bytes))
        return std::string(bytes);
    if (bytes.size() >= 3 && starts_with(bytes, "\xEF\xBB\xBF"))
        return utf8::lossy(bytes.substr(3));
    if (starts_with(bytes, "\xFF\xFE"))
        return decode_utf16_bytes(bytes.substr(2), true);
    if (starts_with(bytes, "\xFE\xFF"))
        return decode_utf16_bytes(bytes.substr(2), false);
    return decode_gb18030(bytes);
}

void ConsoleLineDecoder::decide(bool at_end)
{
    if (m_mode != Mode::undecided)
        return;
    if (m_pending.size() < 2 && !at_end) {
        if (m_pending.empty())
            return;
        auto first = static_cast<unsigned char>(m_pending[0]);
        // A first byte that cannot open a UTF-16 mark settles the mode at once, so a lone "\n"
        // comes out as a line without waiting for a second byte.
        if (first != 0xFF && first != 0xFE)
            m_mode = Mode::bytes;
        return; // one byte of a possible mark: wait for the next
    }
    if (starts_with(m_pending, "\xFF\xFE")) {
        m_mode = Mode::utf16le;
        // Without this the mark would be decoded as part of the first line.
        m_pending.erase(0, 2);
    } else if (starts_with(m_pending, "\xFE\xFF")) {
        m_mode = Mode::utf16be;
        m_pending.erase(0, 2);
    } else {
        // A UTF-8 mark also ends up here and stays in m_pending; decode_byte_line deals with it on
        // the first line. At the end of the stream a lone FF or FE is treated as bytes too.
        m_mode = Mode::bytes;
    }
}

std::string ConsoleLineDecoder::decode_byte_line(std::string_view line)
{
    // A mark counts at the start of the stream only; later lines that begin with
    // bytes like FF FE are ordinary output.
    bool first = m_first_line;
    m_first_line = false;
    return first ? decode_console_output(line) : decode_unmarked(line);
}

std::string ConsoleLineDecoder::decode_utf16(std::string_view units) const
{
    return decode_utf16_bytes(units, m_mode == Mode::utf16le);
}

void ConsoleLineDecoder::split(std::vector<std::string>& lines)
{
    size_t start = 0;
    if (m_mode == Mode::bytes) {
        // Resumes where the last call stopped. With "ab" already searched, feeding "c\nd" finds
        // the line end at 3, emits "abc\n", keeps "d" and sets m_scanned to 1.
        size_t pos = m_pending.find('\n', m_scanned);
        while (pos != std::string::npos) {
            lines.push_back(decode_byte_line(std::string_view(m_pending).substr(start, pos + 1 - start)));
            start = pos + 1;
            pos = m_pending.find('\n', start);
        }
        // Erased once, after the loop, because start and pos are offsets into the unshortened
        // buffer.
        m_pending.erase(0, start);
        m_scanned = m_pending.size();
        return;
    }
    bool le = m_mode == Mode::utf16le;
    size_t i = m_scanned;
    for (; i + 1 < m_pending.size(); i += 2) {
        char lo = le ? m_pending[i] : m_pending[i + 1];
        char hi = le ? m_pending[i + 1] : m_pending[i];
        // Both halves must match: U+010A also holds a 0A byte, but its high byte is 01, so it ends
        // no line.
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
    // Must come before split, which treats any mode other than bytes as UTF-16.
    decide(false);
    if (m_mode != Mode::undecided)
        split(lines);
}

std::optional<std::string> ConsoleLineDecoder::finish()
{
    // Every line end was split off by feed; what is left holds none.
    decide(true);
    std::optional<std::string> rest;
    if (!m_pending.empty())
        rest = m_mode == Mode::bytes ? decode_byte_line(m_pending) : decode_utf16(m_pending);
    m_pending.clear();
    m_scanned = 0;
    m_first_line = true;
    return rest;
}

} // namespace tavrin::tools
