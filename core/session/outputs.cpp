#include "session/outputs.hpp"

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "session/texts.hpp"
#include "store/journal.hpp"
#include "store/output_stub.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

bool ends_with_txt(std::string_view name)
{
    return name.size() >= store::output_suffix.size() && name.ends_with(store::output_suffix);
}

// A temporary an interrupted output replacement left behind ("NAME.txt.tmp").
bool is_output_temp(std::string_view name)
{
    return name.ends_with(store::temp_suffix) && ends_with_txt(name.substr(0, name.size() - store::temp_suffix.size()));
}

// The output names the journal of `folder` refers to in its stubs. Lines the loader
// skips (not UTF-8, not a record) refer to nothing; no journal refers to nothing.
// A staged journal (a save between its commit and its renames) counts as well, and so
// do the journals kept beside an unreadable manifest.
bool is_journal(std::string_view name)
{
    for (std::string_view journal : {store::journal_file, staged_journal_file})
        if (name == journal || (name.starts_with(journal) && name.substr(journal.size()).starts_with(kept_copy_infix)))
            return true;
    return false;
}

Result<std::set<std::string, std::less<>>> referenced_outputs(const store::StoreFolder& folder)
{
    std::set<std::string, std::less<>> referenced;
    for (const auto& entry : TRY(folder.list())) {
        const std::string& journal = entry.name;
        if (entry.kind != store::EntryKind::file || !is_journal(journal))
            continue;
        TRY(store::read_journal_records(
            folder, journal,
            [&](store::JsonlRecord&& record) -> Result<void> {
                if (auto name = store::parse_external_stub(llm::first_text(record.message.content)))
                    referenced.emplace(*name);
                return {};
            },
            [](std::size_t, const Error&) -> Result<void> { return {}; }));
    }
    return referenced;
}

enum class Stored { same, differs, absent };

// Whether `name` already holds exactly `text`, compared as it is read.
Stored stored_as(const store::StoreFolder& outputs, const std::string& name, std::string_view text)
{
    store::EntryKind kind = outputs.kind(name);
    if (kind == store::EntryKind::missing)
        return Stored::absent;
    if (kind != store::EntryKind::file)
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
        if (*n == 0)
            return at == text.size() ? Stored::same : Stored::differs;
        if (*n > text.size() - at || std::string_view(buffer, *n) != text.substr(at, *n))
            return Stored::differs;
        at += *n;
    }
}

} // namespace

Result<void> externalize_tool_outputs(const store::StoreFolder& folder, std::vector<llm::ChatMessage>& journal_copy)
{
    std::optional<store::StoreFolder> outputs;
    // Read only when a name is taken by other bytes; an unreadable journal counts as
    // naming everything.
    std::optional<Result<std::set<std::string, std::less<>>>> named_on_disk;
    for (size_t i = 0; i < journal_copy.size(); ++i) {
        auto& message = journal_copy[i];
        if (message.role != llm::Role::tool)
            continue;
        std::string_view text = llm::first_text(message.content);
        if (text.size() <= inline_output_limit || store::parse_external_stub(text))
            continue;
        std::string name = store::output_file_name(message.tool_call_id, i);
        if (!outputs) {
            auto opened = TRY(folder.sub(store::outputs_folder, store::Create::yes));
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
        if (stored != Stored::same)
            TRY(outputs->replace(name, text));
        message.content = llm::Content::text(store::external_stub(name, text));
    }
    return {};
}

Result<void> externalize_tool_outputs(const std::filesystem::path& session_folder,
                                      std::vector<llm::ChatMessage>& journal_copy)
{
    auto folder = TRY(store::StoreFolder::open(session_folder, store::Create::yes));
    return externalize_tool_outputs(folder, journal_copy);
}

Result<std::size_t> prune_orphan_outputs(const std::filesystem::path& session_folder)
{
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    if (!folder || folder->kind(store::outputs_folder) != store::EntryKind::folder)
        return 0;
    auto outputs = folder->sub(store::outputs_folder, store::Create::no);
    if (!outputs)
        return 0;

    auto referenced = TRY(referenced_outputs(*folder));

    size_t deleted = 0;
    for (const auto& entry : TRY(outputs->list())) {
        if (entry.kind != store::EntryKind::file)
            continue;
        bool orphan = ends_with_txt(entry.name) && !referenced.contains(entry.name);
        if (!orphan && !is_output_temp(entry.name))
            continue;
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
    std::optional<Result<store::StoreFolder>> outputs;
    for (auto& message : messages) {
        if (message.role != llm::Role::tool)
            continue;
        auto name = store::parse_external_stub(llm::first_text(message.content));
        if (!name)
            continue;
        std::filesystem::path path = session_folder / store::outputs_folder / *name;
        if (!outputs) {
            auto folder = store::StoreFolder::open(session_folder, store::Create::no);
            outputs.emplace(folder ? folder->sub(store::outputs_folder, store::Create::no)
                                   : Result<store::StoreFolder>(fail(folder.error())));
        }
        Result<std::string> text = *outputs ? (*outputs)->read_whole(*name) : fail((*outputs).error());
        if (text && !utf8::is_valid(*text))
            text = fail(std::string(utf8::not_utf8_message));
        // An empty file is what an interrupted write leaves: no text to put back.
        if (text && text->empty())
            text = fail(std::string(empty_output_error));
        if (!text) {
            log::get(log_target)->warn("{} path={} e={}", log_missing_output, path.string(), text.error().message);
            continue;
        }
        message.content = llm::Content::text(std::move(*text));
    }
}

} // namespace tavrin::persist
