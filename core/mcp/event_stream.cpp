/*
 * Cuts a server-sent event stream, arriving in chunks of any size, into events for a callback.
 * feed finds the line ends and keeps an unfinished line in m_tail; line splits off the field name,
 * field collects the values, and an empty line makes dispatch deliver what was collected. Feed the
 * chunks in order, since a line, a CR LF pair or the leading byte order mark may span several.
 * Once the limit is exceeded the reader stays in overflow.
 */
#include "mcp/event_stream.hpp"

#include <utility>

#include "base/utf8.hpp"

namespace tavrin::mcp {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

} // namespace

EventStreamReader::EventStreamReader(OnEvent on_event, size_t limit, std::optional<std::string> last_id)
    : m_on_event(std::move(on_event)), m_limit(limit), m_id_buffer(last_id.value_or("")), m_last_id(std::move(last_id))
{
    // An empty id means no id, as in dispatch. The id buffer starts from the same value, so events
    // that carry no id keep it.
    if (m_last_id && m_last_id->empty())
        m_last_id.reset();
}

EventStreamReader::Status EventStreamReader::feed(std::string_view chunk)
{
    if (m_overflow)
        return Status::overflow;
    if (!m_started) {
        // The mark may come in pieces; what is not the mark is read as it is.
        size_t take = std::min(chunk.size(), byte_order_mark.size() - m_start.size());
        m_start.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (byte_order_mark.starts_with(m_start) && m_start.size() < byte_order_mark.size())
            return Status::ok;
        m_started = true;
        // Bytes held back that are not the mark are replayed; m_started is already set, so this
        // goes one level deep. For "data: x", "dat" is replayed and "a: x" follows below.
        std::string start = std::exchange(m_start, {});
        if (start != byte_order_mark) {
            Status first = feed(start);
            if (first != Status::ok)
                return first;
        }
    }
    size_t pos = 0;
    // The second half of a CR LF split between chunks; taken as a line end of its own it would be
    // an empty line and dispatch too early. Must come after the replay, which can itself end in
    // CR.
    if (m_after_cr && !chunk.empty() && chunk.front() == '\n')
        pos = 1;
    if (!chunk.empty())
        m_after_cr = false;
    for (;;) {
        size_t end = chunk.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            m_tail.append(chunk.substr(pos));
            if (m_tail.size() > m_limit) {
                m_overflow = true;
                return Status::overflow;
            }
            return Status::ok;
        }
        bool go_on;
        // A line that lies whole in the chunk is read in place; only one begun in an earlier chunk
        // is joined in m_tail.
        if (m_tail.empty()) {
            go_on = line(chunk.substr(pos, end - pos));
        } else {
            m_tail.append(chunk.substr(pos, end - pos));
            go_on = line(m_tail);
            m_tail.clear();
        }
        if (m_overflow)
            return Status::overflow;
        // The callback asked to stop; the rest of this chunk is not read.
        if (!go_on)
            return Status::stopped;
        if (chunk[end] == '\r') {
            if (end + 1 == chunk.size())
                m_after_cr = true;
            else if (chunk[end + 1] == '\n')
                ++end;
        }
        pos = end + 1;
    }
}

bool EventStreamReader::line(std::string_view text)
{
    // Declared out here because `text` may point into it until the function returns.
    std::string decoded;
    if (!utf8::is_valid(text)) {
        decoded = utf8::lossy(text);
        text = decoded;
    }
    if (text.empty())
        return dispatch();
    if (text.front() == ':')
        return true;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return field(text, {});
    std::string_view value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    return field(text.substr(0, colon), value);
}

bool EventStreamReader::field(std::string_view name, std::string_view value)
{
    if (name == "data") {
        m_data.append(value);
        m_data.push_back('\n');
        // Bounds the event as a whole, so many short data lines cannot grow it without end.
        if (m_data.size() > m_limit) {
            m_overflow = true;
            return false;
        }
    } else if (name == "event") {
        m_type.assign(value);
    } else if (name == "id") {
        // An id holding a NUL is ignored and the previous one stays.
        if (value.find('\0') == std::string_view::npos)
            m_id_buffer.assign(value);
    } else if (name == "retry") {
        // Digits only; more than nine would say nothing a client could wait for.
        if (!value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string_view::npos)
            m_retry = std::chrono::milliseconds(std::stol(std::string(value)));
    }
    return true;
}

bool EventStreamReader::dispatch()
{
    // The id is taken over even when the event has no data and is not delivered. It also outlives
    // the event, whereas data and type start afresh.
    if (m_id_buffer.empty())
        m_last_id.reset();
    else
        m_last_id = m_id_buffer;
    std::string data = std::exchange(m_data, {});
    std::string type = std::exchange(m_type, {});
    // An empty "data:" line still leaves a line feed, so it is delivered as an event with empty
    // data. Lines "a" and "b" give "a\nb\n", delivered as "a\nb".
    if (data.empty())
        return true;
    data.pop_back(); // the line feed after the last data line
    return m_on_event(ServerEvent{type.empty() ? "message" : std::move(type), std::move(data)});
}

} // namespace tavrin::mcp
