#pragma once
// Line framing for Server-Sent Events: received chunks go in, complete lines come out
// (without the line feed and one carriage return before it). Only the unterminated tail
// is buffered, and it is capped: a tail that grows past the limit fails the feed.
// Lines are raw bytes; decoding is the caller's business. One thread at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::net {

enum class FeedStatus {
    ok,       // every complete line was handed out
    stopped,  // the line handler asked to stop; the rest of the chunk is dropped
    overflow, // the unterminated tail is longer than the limit
};

class LineFramer {
public:
    static constexpr size_t default_tail_limit = 1048576;

    explicit LineFramer(size_t tail_limit = default_tail_limit) : m_limit(tail_limit) { m_tail.reserve(4096); }

    // `on_line(std::string_view line) -> bool` (false = stop). Lines handed out before
    // an overflow stay handed out.
    template<class OnLine>
    FeedStatus feed(std::string_view chunk, OnLine&& on_line)
    {
        size_t nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
            m_tail.append(chunk);
            return m_tail.size() > m_limit ? FeedStatus::overflow : FeedStatus::ok;
        }
        // The first line may start in the buffered tail.
        if (!m_tail.empty()) {
            m_tail.append(chunk.substr(0, nl));
            bool go_on = on_line(strip_cr(m_tail));
            m_tail.clear();
            if (!go_on)
                return FeedStatus::stopped;
        } else if (!on_line(strip_cr(chunk.substr(0, nl)))) {
            return FeedStatus::stopped;
        }
        size_t pos = nl + 1;
        while ((nl = chunk.find('\n', pos)) != std::string_view::npos) {
            if (!on_line(strip_cr(chunk.substr(pos, nl - pos))))
                return FeedStatus::stopped;
            pos = nl + 1;
        }
        m_tail.assign(chunk.substr(pos));
        return m_tail.size() > m_limit ? FeedStatus::overflow : FeedStatus::ok;
    }

    // The bytes after the last line feed.
    [[nodiscard]] std::string_view tail() const { return m_tail; }
    [[nodiscard]] size_t limit() const { return m_limit; }

private:
    static std::string_view strip_cr(std::string_view line)
    {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

    size_t m_limit;
    std::string m_tail;
};

} // namespace tavrin::net
