#include "store/journal.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::store {

namespace {

constexpr std::size_t read_buffer_size = 65536;

// Reads a record of the usual shape straight from the line into its message, without a
// document and with every string allocated once at its final size: an object of "ts",
// "role", "content" and optionally "tool_calls" and "tool_call_id", content a text or a
// list of text and image parts, every key known, once and written without escapes.
// Anything else (an unknown or repeated key, a number, a wrong type, a syntax error, a
// control character, a bad escape or UTF-8 sequence) ends it with false, and the strict
// reader, which gives the same record or the error, decides instead. A line it reads is
// valid UTF-8: outside strings it takes only ASCII.
class RecordScanner {
public:
    // Without `keep_ts` the time stamp is checked but not kept.
    explicit RecordScanner(std::string_view line, bool keep_ts = true)
        : m_at(line.data()), m_end(line.data() + line.size()), m_keep_ts(keep_ts)
    {
    }

    bool read(JsonlRecord& record)
    {
        unsigned seen = 0;
        skip_space();
        bool read = members([&](std::string_view name) {
            if (name == "ts")
                return first_time(seen, TopKey::ts) && (m_keep_ts ? string(record.ts) : skip_string());
            if (name == "role")
                return first_time(seen, TopKey::role) && role(record.message.role);
            if (name == "content")
                return first_time(seen, TopKey::content) && content(record.message.content);
            // null reads as absent
            if (name == "tool_calls")
                return first_time(seen, TopKey::tool_calls) &&
                       (take_null() || tool_calls(record.message.tool_calls.emplace()));
            if (name == "tool_call_id")
                return first_time(seen, TopKey::tool_call_id) &&
                       (take_null() || string(record.message.tool_call_id.emplace()));
            return false;
        });
        const unsigned required = bit(TopKey::ts) | bit(TopKey::role) | bit(TopKey::content);
        if (!read || (seen & required) != required)
            return false;
        skip_space();
        return m_at == m_end;
    }

private:
    enum class TopKey : std::uint8_t { ts, role, content, tool_calls, tool_call_id };

    template<class Key>
    static constexpr unsigned bit(Key key)
    {
        return 1u << static_cast<unsigned>(key);
    }
    template<class Key>
    static bool first_time(unsigned& seen, Key key)
    {
        if (seen & bit(key))
            return false;
        seen |= bit(key);
        return true;
    }

    [[nodiscard]] char peek() const { return m_at < m_end ? *m_at : '\0'; }

    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    void skip_space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool take_null()
    {
        if (m_end - m_at < 4 || std::string_view(m_at, 4) != "null")
            return false;
        m_at += 4;
        return true;
    }

    // A key as written, up to its ":"; one with an escape or a byte beyond ASCII is no
    // key of the usual shape.
    bool key(std::string_view& name)
    {
        if (!take('"'))
            return false;
        const char* start = m_at;
        while (m_at < m_end && *m_at != '"') {
            auto c = static_cast<unsigned char>(*m_at);
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        name = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        skip_space();
        if (!take(':'))
            return false;
        skip_space();
        return true;
    }

    // The four hex digits of a \u escape at `at` (just after the "u"), or -1.
    [[nodiscard]] long unit_at(const char* at) const
    {
        if (m_end - at < 4)
            return -1;
        long unit = 0;
        for (int k = 0; k < 4; ++k) {
            int d = hex_digit_value(at[k]);
            if (d < 0)
                return -1;
            unit = unit * 16 + d;
        }
        return unit;
    }

    // The code point of the escape at `at` (on its backslash) and the bytes it spans; a
    // lone or unpaired surrogate gives false.
    bool escape_at(const char* at, char32_t& code_point, std::size_t& span) const
    {
        if (m_end - at < 2)
            return false;
        switch (at[1]) {
        case '"':
            code_point = '"';
            break;
        case '\\':
            code_point = '\\';
            break;
        case '/':
            code_point = '/';
            break;
        case 'b':
            code_point = '\b';
            break;
        case 'f':
            code_point = '\f';
            break;
        case 'n':
            code_point = '\n';
            break;
        case 'r':
            code_point = '\r';
            break;
        case 't':
            code_point = '\t';
            break;
        case 'u': {
            long unit = unit_at(at + 2);
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (m_end - at < 12 || at[6] != '\\' || at[7] != 'u')
                    return false;
                long low = unit_at(at + 8);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                code_point = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                span = 12;
                return true;
            }
            code_point = static_cast<char32_t>(unit);
            span = 6;
            return true;
        }
        default:
            return false;
        }
        span = 2;
        return true;
    }

    static std::size_t encoded_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

    static char* encode(char* out, char32_t cp)
    {
        if (cp < 0x80) {
            *out++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out++ = static_cast<char>(0xC0 | (cp >> 6));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (cp >> 12));
            *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (cp >> 18));
            *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return out;
    }

    // The bytes of `word` that end plain ASCII text (a quote, a backslash, a control
    // character, a byte beyond ASCII) flagged by their high bit; the lowest flag is
    // exact, which is all the scan needs.
    static std::uint64_t special_bytes(std::uint64_t word)
    {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        auto zero_bytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        return zero_bytes(word ^ (ones * '"')) | zero_bytes(word ^ (ones * '\\')) |
               ((word - ones * 0x20) & ~word & highs) | (word & highs);
    }

    // Checks the string value at the current place and measures it: `start` and `stop`
    // bound its bytes between the quotes, `saved` is what its escapes give back when
    // decoded (every escape is longer than what it stands for, so 0 means none).
    bool scan_string(const char*& start, const char*& stop, std::size_t& saved)
    {
        if (!take('"'))
            return false;
        start = m_at;
        const char* at = m_at;
        saved = 0;
        for (;;) {
            while (m_end - at >= 8) {
                std::uint64_t word;
                std::memcpy(&word, at, sizeof word);
                if (std::uint64_t special = special_bytes(word)) {
                    at += std::countr_zero(special) / 8;
                    break;
                }
                at += 8;
            }
            if (at == m_end)
                return false;
            auto c = static_cast<unsigned char>(*at);
            if (c == '"')
                break;
            if (c == '\\') {
                char32_t cp = 0;
                std::size_t span = 0;
                if (!escape_at(at, cp, span))
                    return false;
                at += span;
                saved += span - encoded_length(cp);
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++at;
            } else {
                std::size_t n = utf8::sequence_length(std::string_view(at, static_cast<std::size_t>(m_end - at)));
                if (n == 0)
                    return false;
                at += n;
            }
        }
        stop = at;
        m_at = at + 1;
        return true;
    }

    bool skip_string()
    {
        const char* start = nullptr;
        const char* stop = nullptr;
        std::size_t saved = 0;
        return scan_string(start, stop, saved);
    }

    // A string value into `out`, allocated once at its size; the second pass over it
    // runs only when it holds escapes.
    bool string(std::string& out)
    {
        const char* start = nullptr;
        const char* at = nullptr;
        std::size_t saved = 0;
        if (!scan_string(start, at, saved))
            return false;
        const std::size_t length = static_cast<std::size_t>(at - start) - saved;
        if (saved == 0) {
            out.assign(start, length);
            return true;
        }
        out.resize_and_overwrite(length, [&](char* buffer, std::size_t) {
            char* to = buffer;
            for (const char* from = start; from < at;) {
                const char* slash =
                    static_cast<const char*>(std::memchr(from, '\\', static_cast<std::size_t>(at - from)));
                const char* stop = slash ? slash : at;
                std::memcpy(to, from, static_cast<std::size_t>(stop - from));
                to += stop - from;
                if (!slash)
                    break;
                char32_t cp = 0;
                std::size_t span = 0;
                escape_at(slash, cp, span);
                to = encode(to, cp);
                from = slash + span;
            }
            return length;
        });
        return true;
    }

    bool role(llm::Role& out)
    {
        std::string name;
        if (!string(name))
            return false;
        for (llm::Role role : {llm::Role::system, llm::Role::user, llm::Role::assistant, llm::Role::tool})
            if (name == llm::role_name(role)) {
                out = role;
                return true;
            }
        return false;
    }

    bool content(llm::Content& out)
    {
        if (peek() == '"') {
            std::string text;
            if (!string(text))
                return false;
            out = llm::Content::text(std::move(text));
            return true;
        }
        if (!take('['))
            return false;
        out = llm::Content::parts({});
        auto& parts = *out.as_parts();
        return elements([&] {
            llm::ContentPart part;
            if (!content_part(part))
                return false;
            parts.push_back(std::move(part));
            return true;
        });
    }

    // The elements of an array whose "[" was taken, each read by `element`.
    template<class Element>
    bool elements(Element&& element)
    {
        skip_space();
        if (take(']'))
            return true;
        for (;;) {
            if (!element())
                return false;
            skip_space();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
            skip_space();
        }
    }

    // The members of an object, each read by `member` from its key; true once "}" closed it.
    template<class Member>
    bool members(Member&& member)
    {
        if (!take('{'))
            return false;
        skip_space();
        if (take('}'))
            return true;
        for (;;) {
            std::string_view name;
            if (!key(name) || !member(name))
                return false;
            skip_space();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
            skip_space();
        }
    }

    bool content_part(llm::ContentPart& out)
    {
        enum class Key : std::uint8_t { type, text, image_url };
        unsigned seen = 0;
        std::string type;
        std::string text;
        bool read = members([&](std::string_view name) {
            if (name == "type")
                return first_time(seen, Key::type) && string(type);
            if (name == "text")
                return first_time(seen, Key::text) && string(text);
            if (name == "image_url") {
                bool url = false;
                return first_time(seen, Key::image_url) && members([&](std::string_view inner) {
                           if (inner != "url" || url)
                               return false;
                           url = true;
                           return string(text);
                       }) &&
                       url;
            }
            return false;
        });
        if (!read)
            return false;
        if (seen == (bit(Key::type) | bit(Key::text)) && type == "text")
            out = llm::ContentPart::text(std::move(text));
        else if (seen == (bit(Key::type) | bit(Key::image_url)) && type == "image_url")
            out = llm::ContentPart::image(std::move(text));
        else
            return false;
        return true;
    }

    bool tool_calls(std::vector<llm::ToolCall>& out)
    {
        if (!take('['))
            return false;
        return elements([&] {
            enum class Key : std::uint8_t { id, type, function, name, arguments };
            unsigned seen = 0;
            llm::ToolCall call;
            bool read = members([&](std::string_view name) {
                if (name == "id")
                    return first_time(seen, Key::id) && string(call.id);
                if (name == "type")
                    return first_time(seen, Key::type) && string(call.type);
                if (name != "function" || !first_time(seen, Key::function))
                    return false;
                unsigned inner_seen = 0;
                return members([&](std::string_view inner) {
                           if (inner == "name")
                               return first_time(inner_seen, Key::name) && string(call.function.name);
                           if (inner == "arguments")
                               return first_time(inner_seen, Key::arguments) && string(call.function.arguments);
                           return false;
                       }) &&
                       inner_seen == (bit(Key::name) | bit(Key::arguments));
            });
            if (!read || seen != (bit(Key::id) | bit(Key::type) | bit(Key::function)))
                return false;
            out.push_back(std::move(call));
            return true;
        });
    }

    const char* m_at;
    const char* m_end;
    bool m_keep_ts;
};

Result<JsonlRecord> parse_jsonl_record_strictly(std::string_view line)
{
    Json value = TRY(parse_json(line));
    if (!value.is_object())
        return fail(invalid_type(value, "struct JsonlRecord"));
    auto ts = value.find("ts");
    if (ts == value.end())
        return fail(missing_field("ts"));
    JsonlRecord record;
    record.ts = TRY(read_json<std::string>(*ts));
    // The message reader looks only at the message keys, so "ts" can stay.
    record.message = TRY(llm::deserialize_chat_message(value));
    return record;
}

} // namespace

Json jsonl_record_json(const JsonlRecord& record)
{
    Json obj = Json::object();
    obj["ts"] = record.ts;
    llm::append_chat_message_fields(obj, record.message);
    return obj;
}

Result<void> write_jsonl_record(FileSink& file, const JsonlRecord& record)
{
    return file.write(dump_json(jsonl_record_json(record)));
}

Result<JsonlRecord> parse_jsonl_record(std::string_view line)
{
    JsonlRecord record;
    if (RecordScanner(line).read(record))
        return record;
    return parse_jsonl_record_strictly(line);
}

void strip_image_parts(llm::ChatMessage& message)
{
    auto* parts = message.content.as_parts();
    if (!parts)
        return;
    std::vector<llm::ContentPart> texts;
    for (auto& part : *parts)
        if (part.as_text())
            texts.push_back(std::move(part));
    if (texts.empty())
        message.content = llm::Content::text(std::string(images_only_text));
    else if (texts.size() == 1)
        message.content = llm::Content::text(std::move(texts.front().as_text()->text));
    else
        message.content = llm::Content::parts(std::move(texts));
}

namespace {

// Walks the physical lines of the journal `name` (without LF and a CR before it),
// reading it in large pieces; a line that spans two pieces is put together in `pending`.
template<class OnLine>
Result<void> walk_lines(const StoreFolder& folder, std::string_view name, OnLine&& on_line)
{
    InputFile in = TRY(folder.open_read(name, max_journal_bytes));
    std::string pending;
    std::uint64_t total = 0;
    std::size_t number = 0;
    auto deliver = [&](std::string_view raw) -> Result<void> {
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        return on_line(++number, raw);
    };
    auto buffer = std::make_unique_for_overwrite<char[]>(read_buffer_size);
    for (;;) {
        std::size_t n = TRY(in.read(buffer.get(), read_buffer_size));
        if (n == 0)
            break;
        // A journal that grows past the bound while it is read is refused too.
        total += n;
        if (total > max_journal_bytes)
            return fail(Error(fmt::format(fmt::runtime(err_file_too_large), total, max_journal_bytes), error_code::io));
        std::string_view chunk(buffer.get(), n);
        for (;;) {
            auto lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            if (pending.empty()) {
                TRY(deliver(chunk.substr(0, lf)));
            } else {
                pending.append(chunk.substr(0, lf));
                TRY(deliver(pending));
                pending.clear();
            }
            chunk.remove_prefix(lf + 1);
        }
    }
    if (!pending.empty())
        TRY(deliver(pending));
    return {};
}

} // namespace

Result<void> read_journal_lines(const StoreFolder& folder, std::string_view name,
                                const std::function<Result<void>(const JournalLine&)>& on_line)
{
    return walk_lines(folder, name, [&](std::size_t number, std::string_view text) -> Result<void> {
        return on_line(JournalLine{number, text, utf8::is_valid(text)});
    });
}

namespace {

// The records of the journal through `on_record`, bad lines through `on_bad_line`.
template<class OnRecord>
Result<void> walk_records(const StoreFolder& folder, std::string_view name, bool keep_ts, OnRecord&& on_record,
                          const std::function<Result<void>(std::size_t number, const Error&)>& on_bad_line)
{
    return walk_lines(folder, name, [&](std::size_t number, std::string_view raw) -> Result<void> {
        // The usual line reads in one pass that checks its UTF-8 too; only other lines
        // take the checks one by one.
        {
            JsonlRecord record;
            if (RecordScanner(raw, keep_ts).read(record))
                return on_record(std::move(record));
        }
        if (!utf8::is_valid(raw))
            return on_bad_line(number, Error(std::string(utf8::not_utf8_message)));
        std::string_view text = utf8::trim_white_space(raw);
        if (text.empty())
            return {};
        auto record = parse_jsonl_record(text);
        if (!record)
            return on_bad_line(number, record.error());
        return on_record(std::move(*record));
    });
}

} // namespace

Result<void> read_journal_records(const StoreFolder& folder, std::string_view name,
                                  const std::function<Result<void>(JsonlRecord&&)>& on_record,
                                  const std::function<Result<void>(std::size_t number, const Error&)>& on_bad_line)
{
    return walk_records(folder, name, true, on_record, on_bad_line);
}

Result<void> read_journal_messages(const StoreFolder& folder, std::string_view name,
                                   const std::function<Result<void>(llm::ChatMessage&&)>& on_message,
                                   const std::function<Result<void>(std::size_t number, const Error&)>& on_bad_line)
{
    return walk_records(
        folder, name, false, [&](JsonlRecord&& record) { return on_message(std::move(record.message)); }, on_bad_line);
}

} // namespace tavrin::store
