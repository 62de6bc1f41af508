#pragma once
// The event streams of Streamable HTTP, read as the HTML standard reads an event
// stream: CR, LF and CRLF each end a line (a CR that ends a chunk ends its line, and an
// LF that opens the next chunk belongs to that end), one byte-order mark at the start is
// dropped, and lines are decoded as UTF-8 with U+FFFD for what is not. An event's id
// counts when the event is dispatched (at its blank line): an id line that no blank line
// follows is never used, and an empty id clears the last one. The model stream keeps its
// own framing (net::LineFramer). One thread at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::mcp {

struct ServerEvent {
    std::string type; // "message" when the stream named none
    std::string data;
};

class EventStreamReader {
public:
    enum class Status {
        ok,
        stopped,  // the handler asked to stop; the rest of the chunk is dropped
        overflow, // a line, or an event's data, is longer than the limit
    };
    // `on_event` returns false to stop reading. `last_id` is the id a resumed stream
    // starts from: it stays until an event of this stream sets another.
    using OnEvent = std::function<bool(ServerEvent&&)>;
    EventStreamReader(OnEvent on_event, size_t limit, std::optional<std::string> last_id = std::nullopt);

    Status feed(std::string_view chunk);

    // The id of the last event dispatched; none when no event had one or the last id
    // given was empty.
    [[nodiscard]] const std::optional<std::string>& last_event_id() const { return m_last_id; }
    // The server's reconnection delay, when it gave one.
    [[nodiscard]] std::optional<std::chrono::milliseconds> retry() const { return m_retry; }
    [[nodiscard]] size_t limit() const { return m_limit; }

private:
    bool line(std::string_view text);
    bool field(std::string_view name, std::string_view value);
    bool dispatch();

    OnEvent m_on_event;
    size_t m_limit;
    std::string m_start; // the first bytes, until they are known to be no byte-order mark
    bool m_started = false;
    bool m_after_cr = false; // the last chunk ended in a CR: an LF first is part of that end
    std::string m_tail;
    std::string m_data;
    std::string m_type;
    std::string m_id_buffer; // empty: no id
    std::optional<std::string> m_last_id;
    std::optional<std::chrono::milliseconds> m_retry;
    bool m_overflow = false;
};

} // namespace tavrin::mcp
