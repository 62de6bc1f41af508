/*
 * Moves long tool outputs out of the journal into files of their own and puts them back on
 * loading. externalize_tool_outputs writes the file and leaves a stub with its name and a preview;
 * parse_external_stub reads that name back for inline_external_outputs and for the set of files
 * the journal still needs. That set guards the files on disk: a save does not overwrite a file the
 * journal on disk names, and prune_orphan_outputs does not delete one.
 */
#include "agent/persist/outputs.hpp"

#include <algorithm>
#include <set>

#include "agent/persist/journal.hpp"
#include "agent/persist/store_folder.hpp"
#include "agent/persist/texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::persist {

namespace {

bool is_stem_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool ends_with_txt(std::string_view name)
{
    return name.size() >= output_suffix.size() && name.ends_with(output_suffix);
}

// A temporary an interrupted output replacement left behind ("NAME.txt.tmp").
bool is_output_temp(std::string_view name)
{
    return name.ends_with(temp_suffix) && ends_with_txt(name.substr(0, name.size() - temp_suffix.size()));
}

// The output names the journal of `folder` refers to in its stubs. Lines the loader
// skips (not UTF-8, not a record) refer to nothing; no journal refers to nothing.
Result<std::set<std::string, std::less<>>> referenced_outputs(const StoreFolder& folder)
{
    // The transparent std::less<> allows lookups by string_view without building a string.
    std::set<std::string, std::less<>> referenced;
    if (folder.kind(journal_file) != EntryKind::file)
        return referenced;
    // Both callbacks return success, so an error here means that the file itself could not be
    // read.
    TRY(read_journal_records(
        folder, journal_file,
        [&](JsonlRecord&& record) -> Result<void> {
            // The name is a view into the record, which ends with the callback, so the set stores
            // a copy.
            if (auto name = parse_external_stub(llm::first_text(record.message.content)))
                referenced.emplace(*name);
            return {};
        },
        [](std::size_t, const Error&) -> Result<void> { return {}; }));
    return referenced;
}

enum class Stored { same, differs, absent };

// Whether `name` already holds exactly `text`, compared as it is read.
Stored stored_as(const StoreFolder& outputs, const std::string& name, std::string_view text)
{
    // Anything that cannot be compared, such as a folder or an unreadable file, counts as differs
    // and not as absent, so the caller consults the journal before replacing it.
    EntryKind kind = outputs.kind(name);
    if (kind == EntryKind::missing)
        return Stored::absent;
    if (kind != EntryKind::file)
        return Stored::differs;
    auto in = outputs.open_read(name);
    if (!in)
        return Stored::differs;
    char buffer[65536];
    std::size_t at = 0;
    for (;;) {
        auto n = in->read(buffer, sizeof buffer);
        if (!n)
            return Stored::differs;
        // Reaching the end early means the file holds just a prefix of text.
        if (*n == 0)
            return at == text.size() ? Stored::same : Stored::differs;
        // The length test comes first and catches a file longer than text. It also keeps at within
        // text.size(), so the subtraction cannot wrap.
        if (*n > text.size() - at || std::string_view(buffer, *n) != text.substr(at, *n))
            return Stored::differs;
        at += *n;
    }
}

} // namespace

// The id "call:é1" at position 4 gives the stem call__1 and the name call__1-4 plus the suffix:
// the colon and the two-byte é become one '_' each.
std::string output_file_name(const std::optional<std::string>& tool_call_id, std::size_t position)
{
    std::string stem;
    if (!tool_call_id || tool_call_id->empty()) {
        stem = output_stem_without_id;
    } else {
        // One '_' per character outside the alphabet, whatever its length in bytes.
        std::string_view id = *tool_call_id;
        for (size_t i = 0; i < id.size();) {
            auto b = static_cast<unsigned char>(id[i]);
            if (b < 0x80) {
                stem.push_back(is_stem_char(id[i]) ? id[i] : '_');
                ++i;
                continue;
            }
            stem.push_back('_');
            size_t next = i + 1;
            // Skips UTF-8 continuation bytes (10xxxxxx), taking at most four bytes for one
            // character.
            while (next < id.size() && (static_cast<unsigned char>(id[next]) & 0xC0) == 0x80 &&
                   next - i < 4)
                ++next;
            i = next;
        }
        // The stem is pure ASCII by now, so a cut by bytes cannot split a character. The position
        // is added afterwards and is not cut.
        if (stem.size() > output_stem_max_bytes)
            stem.resize(output_stem_max_bytes);
    }
    // The position makes names unique: the suffix after the last '-' is all digits, so
    // two messages never map to the same name even when their ids do.
    return fmt::format("{}-{}{}", stem, position, output_suffix);
}

std::string external_stub(std::string_view file_name, std::string_view full_text)
{
    std::string stub;
    // Four is the most bytes one UTF-8 character takes, so the preview fits whatever its script.
    stub.reserve(stub_prefix.size() + file_name.size() + stub_preview_chars * 4 + 8);
    stub.append(stub_prefix).append(file_name).append("]\n");
    stub.append(utf8::cut_chars(full_text, stub_preview_chars));
    stub.append("\n").append(stub_ellipsis);
    return stub;
}

// The returned name is a view into text and lives no longer than it.
std::optional<std::string_view> parse_external_stub(std::string_view text)
{
    if (!text.starts_with(stub_prefix))
        return std::nullopt;
    std::string_view rest = text.substr(stub_prefix.size());
    auto close = rest.find(']');
    // A stub must name a file: a missing bracket or an empty name makes this ordinary text.
    if (close == std::string_view::npos || close == 0)
        return std::nullopt;
    std::string_view name = rest.substr(0, close);
    if (!ends_with_txt(name))
        return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - output_suffix.size());
    // The same alphabet that output_file_name writes. It has no '/' or '.', so a name taken from
    // message text cannot lead into another folder.
    if (!std::all_of(stem.begin(), stem.end(), is_stem_char))
        return std::nullopt;
    return name;
}

// The index in journal_copy is part of the file name, so a message must keep its place between
// saves to find its file again. On an error, messages handled earlier already hold their stubs.
Result<void> externalize_tool_outputs(const StoreFolder& folder, std::vector<llm::ChatMessage>& journal_copy)
{
    // Opened at the first long output, so a session without one gets no outputs folder.
    std::optional<StoreFolder> outputs;
    // Read only when a name is taken by other bytes; an unreadable journal counts as
    // naming everything.
    std::optional<Result<std::set<std::string, std::less<>>>> named_on_disk;
    for (size_t i = 0; i < journal_copy.size(); ++i) {
        auto& message = journal_copy[i];
        if (message.role != llm::Role::tool)
            continue;
        std::string_view text = llm::first_text(message.content);
        // Text of exactly the limit stays inline. Stubs are passed over, so running this on its
        // own result changes nothing.
        if (text.size() <= inline_output_limit || parse_external_stub(text))
            continue;
        std::string name = output_file_name(message.tool_call_id, i);
        if (!outputs) {
            auto opened = TRY(folder.sub(outputs_folder, Create::yes));
            outputs.emplace(std::move(opened));
        }
        Stored stored = stored_as(*outputs, name, text);
        if (stored == Stored::differs) {
            if (!named_on_disk)
                named_on_disk.emplace(referenced_outputs(folder));
            // The journal on disk still needs that file as it is: this save keeps the
            // text in its line, and a later save moves it out once the name is free.
            if (!*named_on_disk || (*named_on_disk)->contains(name))
                continue;
        }
        // Identical bytes from an earlier save are not written again.
        if (stored != Stored::same)
            TRY(outputs->replace(name, text));
        // Set only once the file holds the text, so a failed write leaves the message whole. The
        // stub is built before the assignment because text points into the content being replaced.
        message.content = llm::Content::text(external_stub(name, text));
    }
    return {};
}

Result<void> externalize_tool_outputs(const std::filesystem::path& session_folder,
                                      std::vector<llm::ChatMessage>& journal_copy)
{
    auto folder = TRY(StoreFolder::open(session_folder, Create::yes));
    return externalize_tool_outputs(folder, journal_copy);
}

Result<std::size_t> prune_orphan_outputs(const std::filesystem::path& session_folder)
{
    auto folder = StoreFolder::open(session_folder, Create::no);
    // Without a session or outputs folder there is nothing to prune, which is no error.
    if (!folder || folder->kind(outputs_folder) != EntryKind::folder)
        return 0;
    auto outputs = folder->sub(outputs_folder, Create::no);
    if (!outputs)
        return 0;

    // Must succeed before the first removal: with an unreadable journal the function returns its
    // error and deletes nothing.
    auto referenced = TRY(referenced_outputs(*folder));

    size_t deleted = 0;
    for (const auto& entry : TRY(outputs->list())) {
        if (entry.kind != EntryKind::file)
            continue;
        // Files with another ending are left alone, while temporaries go even if the journal names
        // their final file.
        bool orphan = ends_with_txt(entry.name) && !referenced.contains(entry.name);
        if (!orphan && !is_output_temp(entry.name))
            continue;
        // One file that cannot be removed is logged and not counted, and the rest are still tried.
        if (auto removed = outputs->remove_file(entry.name); !removed) {
            log::get(log_target)->warn("{} e={} file={}", log_prune_one_failed, removed.error().message, entry.name);
            continue;
        }
        ++deleted;
    }
    return deleted;
}

void inline_external_outputs(const std::filesystem::path& session_folder, std::vector<llm::ChatMessage>& messages)
{
    // Keeps a failed open as well, so the folder is tried once and each affected message logs the
    // same error.
    std::optional<Result<StoreFolder>> outputs;
    for (auto& message : messages) {
        if (message.role != llm::Role::tool)
            continue;
        auto name = parse_external_stub(llm::first_text(message.content));
        if (!name)
            continue;
        std::filesystem::path path = session_folder / outputs_folder / *name;
        if (!outputs) {
            auto folder = StoreFolder::open(session_folder, Create::no);
            outputs.emplace(folder ? folder->sub(outputs_folder, Create::no) : Result<StoreFolder>(fail(folder.error())));
        }
        Result<std::string> text = *outputs ? (*outputs)->read_whole(*name) : fail((*outputs).error());
        if (text && !utf8::is_valid(*text))
            text = fail(std::string(invalid_utf8_error));
        // An empty file is what an interrupted write leaves: no text to put back.
        if (text && text->empty())
            text = fail(std::string(empty_output_error));
        // The stub stays in the message, so its preview and file name are not lost.
        if (!text) {
            log::get(log_target)->warn("{} path={} e={}", log_missing_output, path.string(), text.error().message);
            continue;
        }
        message.content = llm::Content::text(std::move(*text));
    }
}

} // namespace tavrin::persist
