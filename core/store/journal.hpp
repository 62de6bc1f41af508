#pragma once
// messages.jsonl: one compact JSON object per message, its time stamp "ts" first and
// the message's own keys after it, each line ended by one LF.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "llm/message.hpp"

namespace tavrin::store {

class FileSink;
class StoreFolder;

struct JsonlRecord {
    std::string ts;
    llm::ChatMessage message;

    bool operator==(const JsonlRecord&) const = default;
};

Json jsonl_record_json(const JsonlRecord& record);

// Writes the record's compact JSON, without the line end (the caller writes the LF).
Result<void> write_jsonl_record(FileSink& file, const JsonlRecord& record);

// One line's text: one JSON object (white space around it allowed), "ts" exactly once
// and a string, the other keys read as a message. Errors carry the reader's text.
Result<JsonlRecord> parse_jsonl_record(std::string_view line);

// The journal form of a message: image parts removed; no part left gives "[图片]", one
// text part left gives that text as plain content. Text content is never changed.
void strip_image_parts(llm::ChatMessage& message);

// One physical line of a journal: counted from 1 (blank lines too), without its LF and
// a CR just before it. A last line without LF counts.
struct JournalLine {
    std::size_t number = 0;
    std::string_view text;
    bool valid_utf8 = true;
};

// Streams the journal `name` of `folder` through a 64 KiB buffer, line by line.
// Open and read failures are returned; so is the first error `on_line` returns, which
// ends the walk.
Result<void> read_journal_lines(const StoreFolder& folder, std::string_view name,
                                const std::function<Result<void>(const JournalLine&)>& on_line);

// The records of the journal `name` of `folder` in line order; lines of white space
// only are passed over. A line that is not UTF-8 or not a record goes to `on_bad_line`
// with its number and the error instead, and the caller decides: skip it, warn, or end
// the walk by returning an error. Open and read failures are returned; so is the first
// error a callback returns.
Result<void> read_journal_records(const StoreFolder& folder, std::string_view name,
                                  const std::function<Result<void>(JsonlRecord&&)>& on_record,
                                  const std::function<Result<void>(std::size_t number, const Error&)>& on_bad_line);

// The same walk giving only the messages: the time stamps are checked as above but not
// kept.
Result<void> read_journal_messages(const StoreFolder& folder, std::string_view name,
                                   const std::function<Result<void>(llm::ChatMessage&&)>& on_message,
                                   const std::function<Result<void>(std::size_t number, const Error&)>& on_bad_line);

} // namespace tavrin::store
