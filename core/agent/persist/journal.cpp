/*
 * Converts journal records to and from JSON lines and reads a journal file line by line.
 * read_journal_lines does the splitting, numbering and UTF-8 check; read_journal_records sits on
 * top of it and parses each line into a record. Control stays with the callbacks: a callback that
 * returns an error ends the read with that error, one that returns success lets it go on.
 */
#include "agent/persist/journal.hpp"

#include "agent/persist/store_folder.hpp"
#include "agent/persist/texts.hpp"
#include "base/utf8.hpp"

namespace tavrin::persist {

namespace {

constexpr std::size_t read_buffer_size = 8192;

} // namespace

Json jsonl_record_json(const JsonlRecord& record)
{
    Json obj = Json::object();
    obj["ts"] = record.ts;
    llm::append_chat_message_fields(obj, record.message);
    return obj;
}

// Writes the JSON text alone. The line feed on which the reader splits is not added here.
Result<void> write_jsonl_record(FileSink& file, const JsonlRecord& record)
{
    return file.write(dump_json(jsonl_record_json(record)));
}

// Rejects a value that is not an object, a missing "ts" or one that is not a string, before the
// message fields are read.
Result<JsonlRecord> parse_jsonl_record(std::string_view line)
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

// Plain text content is left alone. A list of text, image, text becomes a list of two texts; one
// remaining text becomes plain content; a list without any text becomes images_only_text.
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
        // Numbers start at 1 and count blank and invalid lines too, so they match the position in
        // the file.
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
            // A line that lies wholly in the buffer is delivered without a copy.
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
    // A last line without a line feed is still delivered; a file that ends in one yields no extra
    // empty line.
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
        // Blank lines are passed over without a call to on_bad_line.
        if (text.empty())
            return {};
        auto record = parse_jsonl_record(text);
        if (!record)
            return on_bad_line(line.number, record.error());
        return on_record(std::move(*record));
    });
}

} // namespace tavrin::persist
