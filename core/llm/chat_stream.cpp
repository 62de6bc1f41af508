/*
 * Body bytes enter through feed, which has the framer cut them into lines; handle_line turns a
 * data line into a provider error, the end of the answer or a parsed chunk, and handle_chunk emits
 * text at once while gathering tool calls until flush. finish must be called when the body ends,
 * because it reads the unterminated tail and decides between Done and Error. The status leaves
 * reading once, and after that neither feed nor finish emits anything more. The JsonRead functions
 * at the end are the full, strict read behind parse_stream_chunk.
 */
#include "llm/chat_stream.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "llm/chunk_reader.hpp"
#include "llm/http.hpp"
#include "llm/texts.hpp"

namespace tavrin::llm {

namespace {

constexpr std::string_view log_target = "tavrin::llm";
constexpr std::string_view data_prefix = "data: ";
constexpr std::string_view done_payload = "[DONE]";
// Enough of a body or a payload for the excerpt of a failure text (60 characters).
constexpr size_t body_start_bytes = 256;

// Whether every byte is below 0x80, eight at a time: most lines of a stream are ASCII,
// and a full UTF-8 check of each would cost as much as a good part of its parse.
bool is_ascii(std::string_view s)
{
    size_t i = 0;
    // An 11-byte line takes one round here and leaves three bytes for the loop below.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        // memcpy because the text may start at any address; the mask then tests the top bit of all
        // eight bytes at once.
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

// The line as UTF-8 text, broken sequences replaced, trimmed.
std::string_view decode_line(std::string_view raw, std::string& storage)
{
    // The result points into `raw` here and into `storage` after a repair, so both must outlive
    // it.
    if (is_ascii(raw) || utf8::is_valid(raw))
        return utf8::trim_white_space(raw);
    storage = utf8::lossy(raw);
    return utf8::trim_white_space(storage);
}

// The payload of a "data: " line, or nothing for every other kind of line.
std::optional<std::string_view> data_payload(std::string_view line)
{
    if (line.size() < data_prefix.size() || !line.starts_with(data_prefix))
        return std::nullopt;
    return line.substr(data_prefix.size());
}

// A number in the error's "code" or "status" that names an HTTP failure status.
std::optional<std::uint16_t> error_status(const Json& error)
{
    // "code" goes first, but a value outside 400-599 does not end the search:
    // {"code":1301,"status":"503"} gives 503.
    for (const char* key : {"code", "status"}) {
        auto it = error.find(key);
        if (it == error.end())
            continue;
        std::int64_t value = 0;
        if (it->is_number_integer())
            value = it->get<std::int64_t>();
        else if (it->is_string() && it->get_ref<const std::string&>().size() == 3)
            value = std::strtol(it->get_ref<const std::string&>().c_str(), nullptr, 10);
        // This also drops strings that are not wholly digits: "50x" reads as 50 and "abc" as 0.
        if (value >= 400 && value <= 599)
            return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> stream_provider_error(std::string_view payload)
{
    // Ordinary chunks never name the member; only they are skipped without a parse.
    if (payload.find("\"error\"") == std::string_view::npos)
        return std::nullopt;
    // The text search may have hit a string or a nested key, so the parse decides whether the
    // top-level object really has the member.
    auto value = parse_json(payload);
    if (!value || !value->is_object())
        return std::nullopt;
    auto it = value->find("error");
    if (it == value->end() || it->is_null())
        return std::nullopt;
    // The message is the error itself when it is a string, else its string "message", else the
    // whole member as JSON. The replace handler keeps dump from throwing on invalid UTF-8.
    const Json& error = *it;
    std::string message;
    if (error.is_string())
        message = error.get<std::string>();
    else if (auto m = error.is_object() ? error.find("message") : error.end(); m != error.end() && m->is_string())
        message = m->get<std::string>();
    else
        message = error.dump(-1, ' ', false, Json::error_handler_t::replace);
    // {"error":{"code":"429","message":"slow down"}} takes this path with status 429; an error
    // that is a plain string has no status and gets the general text.
    if (auto status = error.is_object() ? error_status(error) : std::nullopt)
        return http_status_message(*status, message, Retried::no); // a stream is never retried
    return fmt::format(fmt::runtime(texts::stream_provider_error), utf8::trim_white_space(message));
}

Result<ChatStreamChunk> parse_stream_chunk(std::string_view payload)
{
    // Nothing from the direct reader means undecided, not invalid: the full read below then
    // accepts the payload or supplies the error text. What the direct reader accepts is not
    // checked again, so the two must agree on what a valid chunk is.
    if (auto direct = read_stream_chunk_directly(payload))
        return std::move(*direct);
    Json value = TRY(parse_json(payload));
    return read_json<ChatStreamChunk>(value);
}

ChatStreamParser::ChatStreamParser(Emit emit, size_t tail_limit) : m_emit(std::move(emit)), m_framer(tail_limit) {}

std::string ChatStreamParser::overflow_message() const
{
    return fmt::format(fmt::runtime(texts::line_buffer_exceeded), m_framer.limit());
}

ChatStreamParser::Status ChatStreamParser::feed(std::string_view chunk)
{
    // Bytes that arrive after the stream has ended are ignored, and the caller gets the same final
    // status again.
    if (m_status != Status::reading)
        return m_status;
    // Collected across calls, since the first chunk may be shorter than the excerpt needs: after
    // 200 bytes, the next chunk adds at most 56.
    if (m_body_start.size() < body_start_bytes)
        m_body_start.append(chunk.substr(0, body_start_bytes - m_body_start.size()));
    // handle_line returns false exactly when it has ended the stream, and has set the status and
    // emitted the last event by then.
    auto fed = m_framer.feed(chunk, [this](std::string_view line) { return handle_line(line); });
    // The status is tested too, so a stream that a line has already ended does not get a second
    // final event.
    if (fed == net::FeedStatus::overflow && m_status == Status::reading) {
        m_status = Status::overflow;
        // Half-assembled calls are dropped, so none can be emitted after the error.
        m_pending.clear();
        m_emit(StreamEvent{StreamEvent::Error{overflow_message()}});
    }
    return m_status;
}

bool ChatStreamParser::handle_line(std::string_view raw)
{
    // Declared out here because `line` may point into it for the rest of the function.
    std::string storage;
    std::string_view line = decode_line(raw, storage);
    // Blank lines separate SSE events and a leading ':' marks a comment, which servers use as
    // keep-alive.
    if (line.empty() || line.front() == ':')
        return true;
    auto payload = data_payload(line);
    if (!payload)
        return true;
    if (*payload == done_payload) {
        // An end marker with no readable chunk before it is a failure, not an empty answer.
        if (m_chunks == 0) {
            fail_with(no_answer_message());
            return false;
        }
        // Calls go out before Done, so the receiver has the whole answer when Done arrives. After
        // a "stop" or "tool_calls" reason the list is usually empty already.
        flush();
        m_emit(StreamEvent{StreamEvent::Done{}});
        m_status = Status::done;
        return false;
    }
    ++m_data_lines;
    // Must come before the chunk parse: an error object without "choices" would otherwise count as
    // merely unreadable, and the stream would go on.
    if (take_provider_error(*payload))
        return false;
    auto chunk = parse_stream_chunk(*payload);
    if (!chunk) {
        log::get(log_target)->debug("failed to parse SSE chunk data={} error={}", *payload, chunk.error().message);
        // One unreadable line does not end the stream; its text matters only if no chunk is ever
        // read.
        count_unreadable(*payload);
        return true;
    }
    ++m_chunks;
    handle_chunk(std::move(*chunk));
    return true;
}

void ChatStreamParser::count_unreadable(std::string_view payload)
{
    // Empty can stand for "none yet" because a payload is never empty: the line was trimmed, so a
    // bare "data: " has lost its space and no longer matches the prefix.
    if (m_first_unreadable.empty())
        m_first_unreadable = std::string(payload.substr(0, body_start_bytes));
}

void ChatStreamParser::fail_with(std::string message)
{
    // State is settled before the emit, so a callback that asks the parser sees the failed status
    // and the message.
    m_pending.clear();
    m_failure = std::move(message);
    m_status = Status::failed;
    m_emit(StreamEvent{StreamEvent::Error{m_failure}});
}

std::string ChatStreamParser::no_answer_message() const
{
    // The most telling cause wins: an unreadable payload, then a body that is not SSE at all, such
    // as an HTML page, then the general text. A body of only "data: [DONE]" has no counted data
    // line but does contain the prefix, so it ends at the general text.
    if (!m_first_unreadable.empty())
        return fmt::format(fmt::runtime(texts::stream_unreadable), body_excerpt(m_first_unreadable));
    if (m_data_lines == 0 && !utf8::trim_white_space(utf8::lossy(m_body_start)).empty() &&
        m_body_start.find(data_prefix) == std::string::npos)
        return fmt::format(fmt::runtime(texts::stream_not_sse), body_excerpt(m_body_start));
    return std::string(texts::stream_empty);
}

bool ChatStreamParser::take_provider_error(std::string_view payload)
{
    auto failure = stream_provider_error(payload);
    if (!failure)
        return false;
    // What came before the error is not an answer: its calls are never run.
    fail_with(std::move(*failure));
    return true;
}

void ChatStreamParser::handle_chunk(ChatStreamChunk&& chunk)
{
    for (auto& choice : chunk.choices) {
        if (choice.delta.content && !choice.delta.content->empty())
            m_emit(StreamEvent{StreamEvent::Text{std::move(*choice.delta.content)}});
        if (choice.delta.tool_calls) {
            for (const auto& fragment : *choice.delta.tool_calls) {
                // The index is at most max_tool_call_index, checked by both readers, so the list
                // never passes 256 entries. Fragments may skip an index: a first one at 2 creates
                // empty entries 0 and 1, which flush passes over.
                auto index = static_cast<size_t>(fragment.index);
                if (index >= m_pending.size())
                    m_pending.resize(index + 1);
                auto& pending = m_pending[index];
                // An id or a name replaces the earlier one, while arguments are joined in order of
                // arrival: {"a": and then 1} give {"a":1}.
                if (fragment.id)
                    pending.id = *fragment.id;
                if (fragment.function) {
                    if (fragment.function->name)
                        pending.name = *fragment.function->name;
                    if (fragment.function->arguments)
                        pending.arguments += *fragment.function->arguments;
                }
            }
        }
        if (choice.finish_reason) {
            m_finish_seen = true;
            // Another reason, such as "length", marks the answer as finished but leaves the calls
            // pending until "[DONE]" or finish.
            if (*choice.finish_reason == "stop" || *choice.finish_reason == "tool_calls")
                flush();
        }
    }
}

void ChatStreamParser::flush()
{
    // The list is taken out before the first emit, so a later flush cannot send the same calls
    // twice. A call that never got both an id and a name is dropped.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& call : pending)
        if (call.id && call.name)
            m_emit(StreamEvent{
                StreamEvent::ToolCall{std::move(*call.id), std::move(*call.name), std::move(call.arguments)}});
}

bool ChatStreamParser::finish()
{
    // A stream that has already ended emits nothing here; only one that ended with Done counts as
    // success.
    if (m_status != Status::reading)
        return m_status == Status::done;
    // A finish reason is enough: the body may end without "[DONE]".
    bool terminated = m_finish_seen;
    if (!m_framer.tail().empty()) {
        std::string storage;
        std::string_view line = decode_line(m_framer.tail(), storage);
        if (auto payload = data_payload(line)) {
            // An error in the tail fails the stream even if a finish reason came earlier.
            if (take_provider_error(*payload))
                return false;
            if (*payload == done_payload) {
                terminated = true;
            } else if (auto chunk = parse_stream_chunk(*payload)) {
                ++m_data_lines;
                ++m_chunks;
                // A last line without its line feed contributes text only.
                for (const auto& choice : chunk->choices) {
                    if (choice.delta.content && !choice.delta.content->empty())
                        m_emit(StreamEvent{StreamEvent::Text{*choice.delta.content}});
                    if (choice.finish_reason)
                        terminated = true;
                }
            } else {
                ++m_data_lines;
                count_unreadable(*payload);
            }
        }
    }
    // Nothing that reads as an answer: the body was something else, or nothing.
    if (m_chunks == 0) {
        // Reached even when the tail was "[DONE]", as that alone is no answer.
        fail_with(no_answer_message());
        return false;
    }
    if (!terminated) {
        // Without a finish reason the arguments may be cut short, so the pending calls are
        // discarded; text already emitted stands.
        m_pending.clear();
        m_status = Status::truncated;
        m_emit(StreamEvent{StreamEvent::Error{std::string(texts::stream_truncated)}});
        return false;
    }
    // Sends calls gathered from complete lines that no finish reason or end marker has flushed.
    flush();
    m_emit(StreamEvent{StreamEvent::Done{}});
    m_status = Status::done;
    return true;
}

} // namespace tavrin::llm

namespace tavrin {

using namespace llm;

// TRY returns the first failure to the caller, so one bad member makes the whole chunk unreadable;
// the same holds for the reads below.
Result<FunctionDelta> JsonRead<FunctionDelta>::read(const Json& v)
{
    auto rec = TRY(Record::open(v, "FunctionDelta", {"name", "arguments"}));
    FunctionDelta d;
    d.name = TRY(rec.opt<std::string>("name"));
    d.arguments = TRY(rec.opt<std::string>("arguments"));
    return d;
}

Result<ToolCallDelta> JsonRead<ToolCallDelta>::read(const Json& v)
{
    auto rec = TRY(Record::open(v, "ToolCallDelta", {"index", "id", "function"}));
    ToolCallDelta d;
    d.index = TRY(rec.req<std::uint64_t>("index"));
    // Refused here, before handle_chunk sizes its list by the index: 255 passes, 256 fails the
    // chunk.
    if (d.index > max_tool_call_index)
        return failf("tool call index {} is above {}", d.index, max_tool_call_index);
    d.id = TRY(rec.opt<std::string>("id"));
    d.function = TRY(rec.opt<FunctionDelta>("function"));
    return d;
}

Result<DeltaContent> JsonRead<DeltaContent>::read(const Json& v)
{
    auto rec = TRY(Record::open(v, "DeltaContent", {"content", "tool_calls"}));
    DeltaContent d;
    d.content = TRY(rec.opt<std::string>("content"));
    d.tool_calls = TRY(rec.opt<std::vector<ToolCallDelta>>("tool_calls"));
    return d;
}

Result<ChoiceDelta> JsonRead<ChoiceDelta>::read(const Json& v)
{
    auto rec = TRY(Record::open(v, "ChoiceDelta", {"delta", "finish_reason"}));
    ChoiceDelta d;
    d.delta = TRY(rec.req<DeltaContent>("delta"));
    d.finish_reason = TRY(rec.opt<std::string>("finish_reason"));
    return d;
}

// "choices", "delta" and "index" are the required members; required_of in the direct reader names
// the same three, and a change to one side needs the other.
Result<ChatStreamChunk> JsonRead<ChatStreamChunk>::read(const Json& v)
{
    auto rec = TRY(Record::open(v, "ChatStreamChunk", {"choices"}));
    return ChatStreamChunk{TRY(rec.req<std::vector<ChoiceDelta>>("choices"))};
}

} // namespace tavrin
