#pragma once
// Turning a child's console bytes into text. One rule per piece of output: bytes that
// are valid UTF-8 stand as they are; otherwise a byte-order mark picks UTF-8, UTF-16LE
// or UTF-16BE; otherwise the bytes are GBK (the WHATWG decoder, which is its gb18030
// decoder; see gb18030.hpp). Malformed sequences become U+FFFD. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tools {

std::string decode_console_output(std::string_view bytes);

// Splits one output stream into decoded lines, each with its line feed ("\r\n" kept as
// printed). A stream that begins with a UTF-16 byte-order mark is decoded as UTF-16
// throughout and split at the code unit U+000A, so its lines are never cut inside a
// unit; any other stream is split at the byte 0x0A and each line decoded on its own,
// where only the first line is looked at for a (UTF-8) byte-order mark.
class ConsoleLineDecoder {
public:
    // Appends the lines that `bytes` completes to `lines`.
    void feed(std::string_view bytes, std::vector<std::string>& lines);
    // The unterminated rest at the end of the stream, if any.
    std::optional<std::string> finish();

private:
    enum class Mode { undecided, bytes, utf16le, utf16be };
    void decide(bool at_end);
    void split(std::vector<std::string>& lines);
    std::string decode_utf16(std::string_view units) const;
    std::string decode_byte_line(std::string_view line);

    Mode m_mode = Mode::undecided;
    std::string m_pending;
    size_t m_scanned = 0; // bytes of m_pending already searched for a line end
    bool m_first_line = true;
};

} // namespace tavrin::tools
