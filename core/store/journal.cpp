#include "store/journal.hpp"

#include <initializer_list>

#include "base/utf8.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::store {

namespace {

constexpr std::size_t read_buffer_size = 8192;

// Reads a record of the usual shape straight into its message, without the document:
// an object of "ts", "role", "content" and optionally "tool_calls" and "tool_call_id",
// content a text or a list of text and image parts, every key known and once. Anything
// else (an unknown or repeated key, a wrong type, a syntax error) ends it with false,
// and the strict reader, which gives the same record or the error, decides instead.
class RecordReader final : public nlohmann::json_sax<Json> {
public:
    JsonlRecord record;

    [[nodiscard]] bool finished() const { return m_at == At::end; }

    bool null() override
    {
        if (m_at != At::top || (m_field != Field::tool_calls && m_field != Field::tool_call_id))
            return false;
        return true; // null reads as absent
    }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& v) override
    {
        switch (m_at) {
        case At::top:
            switch (m_field) {
            case Field::ts: record.ts = std::move(v); return true;
            case Field::role: return read_role(v);
            case Field::content: record.message.content = llm::Content::text(std::move(v)); return true;
            case Field::tool_call_id: record.message.tool_call_id = std::move(v); return true;
            default: return false;
            }
        case At::part:
            if (m_field == Field::type)
                m_part_type = std::move(v);
            else if (m_field == Field::text)
                m_text = std::move(v);
            else
                return false;
            return true;
        case At::image:
            m_text = std::move(v); // the only key is "url"
            return true;
        case At::call:
            if (m_field == Field::id)
                m_call.id = std::move(v);
            else if (m_field == Field::type)
                m_call.type = std::move(v);
            else
                return false;
            return true;
        case At::function:
            if (m_field == Field::name)
                m_call.function.name = std::move(v);
            else
                m_call.function.arguments = std::move(v);
            return true;
        default: return false;
        }
    }

    bool start_object(std::size_t) override
    {
        switch (m_at) {
        case At::start: return enter(At::top);
        case At::parts: m_part_type.clear(); m_text.clear(); return enter(At::part);
        case At::part: return m_field == Field::image_url && enter(At::image);
        case At::calls: m_call = llm::ToolCall{}; return enter(At::call);
        case At::call: return m_field == Field::function && enter(At::function);
        default: return false;
        }
    }

    bool key(string_t& k) override
    {
        Field field = Field::none;
        switch (m_at) {
        case At::top:
            field = k == "ts" ? Field::ts : k == "role" ? Field::role : k == "content" ? Field::content
                  : k == "tool_calls" ? Field::tool_calls : k == "tool_call_id" ? Field::tool_call_id : Field::none;
            break;
        case At::part: field = k == "type" ? Field::type : k == "text" ? Field::text : k == "image_url" ? Field::image_url : Field::none; break;
        case At::image: field = k == "url" ? Field::url : Field::none; break;
        case At::call: field = k == "id" ? Field::id : k == "type" ? Field::type : k == "function" ? Field::function : Field::none; break;
        case At::function: field = k == "name" ? Field::name : k == "arguments" ? Field::arguments : Field::none; break;
        default: break;
        }
        if (field == Field::none)
            return false;
        unsigned& seen = m_seen[static_cast<std::size_t>(m_at)];
        const unsigned bit = 1u << static_cast<unsigned>(field);
        if (seen & bit)
            return false;
        seen |= bit;
        m_field = field;
        return true;
    }

    bool end_object() override
    {
        const unsigned seen = m_seen[static_cast<std::size_t>(m_at)];
        switch (m_at) {
        case At::top:
            if (!has(seen, {Field::ts, Field::role, Field::content}))
                return false;
            m_at = At::end;
            return true;
        case At::part: {
            auto* parts = record.message.content.as_parts();
            if (seen == bits({Field::type, Field::text}) && m_part_type == "text")
                parts->push_back(llm::ContentPart::text(std::move(m_text)));
            else if (seen == bits({Field::type, Field::image_url}) && m_part_type == "image_url")
                parts->push_back(llm::ContentPart::image(std::move(m_text)));
            else
                return false;
            m_at = At::parts;
            return true;
        }
        case At::image:
            if (seen != bits({Field::url}))
                return false;
            return leave(At::part, Field::image_url);
        case At::call:
            if (seen != bits({Field::id, Field::type, Field::function}))
                return false;
            record.message.tool_calls->push_back(std::move(m_call));
            m_at = At::calls;
            return true;
        case At::function:
            if (seen != bits({Field::name, Field::arguments}))
                return false;
            return leave(At::call, Field::function);
        default: return false;
        }
    }

    bool start_array(std::size_t) override
    {
        if (m_at != At::top)
            return false;
        if (m_field == Field::content) {
            record.message.content = llm::Content::parts({});
            m_at = At::parts;
            return true;
        }
        if (m_field == Field::tool_calls) {
            record.message.tool_calls.emplace();
            m_at = At::calls;
            return true;
        }
        return false;
    }

    bool end_array() override
    {
        if (m_at != At::parts && m_at != At::calls)
            return false;
        m_at = At::top;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class At : std::uint8_t { start, top, parts, part, image, calls, call, function, end, count };
    enum class Field : std::uint8_t {
        none, ts, role, content, tool_calls, tool_call_id, type, text, image_url, url, id, function, name, arguments
    };

    static unsigned bits(std::initializer_list<Field> fields)
    {
        unsigned out = 0;
        for (Field f : fields)
            out |= 1u << static_cast<unsigned>(f);
        return out;
    }
    static bool has(unsigned seen, std::initializer_list<Field> fields)
    {
        const unsigned want = bits(fields);
        return (seen & want) == want;
    }

    bool enter(At at)
    {
        m_at = at;
        m_seen[static_cast<std::size_t>(at)] = 0;
        m_field = Field::none;
        return true;
    }
    bool leave(At to, Field field)
    {
        m_at = to;
        m_field = field;
        return true;
    }
    bool read_role(const std::string& name)
    {
        for (llm::Role role : {llm::Role::system, llm::Role::user, llm::Role::assistant, llm::Role::tool})
            if (name == llm::role_name(role)) {
                record.message.role = role;
                return true;
            }
        return false;
    }

    At m_at = At::start;
    Field m_field = Field::none;
    unsigned m_seen[static_cast<std::size_t>(At::count)] = {};
    std::string m_part_type;
    std::string m_text;
    llm::ToolCall m_call;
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
    RecordReader reader;
    bool read = false;
    try {
        read = Json::sax_parse(line.begin(), line.end(), &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        read = false;
    }
    if (read && reader.finished())
        return std::move(reader.record);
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

Result<void> read_journal_lines(const StoreFolder& folder, std::string_view name,
                                const std::function<Result<void>(const JournalLine&)>& on_line)
{
    InputFile in = TRY(folder.open_read(name));
    std::string pending;
    std::size_t number = 0;
    auto deliver = [&](std::string_view raw) -> Result<void> {
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        return on_line(JournalLine{++number, raw, utf8::is_valid(raw)});
    };
    char buffer[read_buffer_size];
    for (;;) {
        std::size_t n = TRY(in.read(buffer, sizeof buffer));
        if (n == 0)
            break;
        std::string_view chunk(buffer, n);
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

Result<void> read_journal_records(const StoreFolder& folder, std::string_view name,
                                  const std::function<Result<void>(JsonlRecord&&)>& on_record,
                                  const std::function<Result<void>(std::size_t number, const Error&)>& on_bad_line)
{
    return read_journal_lines(folder, name, [&](const JournalLine& line) -> Result<void> {
        if (!line.valid_utf8)
            return on_bad_line(line.number, Error(std::string(invalid_utf8_error)));
        std::string_view text = utf8::trim_white_space(line.text);
        if (text.empty())
            return {};
        auto record = parse_jsonl_record(text);
        if (!record)
            return on_bad_line(line.number, record.error());
        return on_record(std::move(*record));
    });
}

} // namespace tavrin::store
