// Session store: save a conversation into a session folder the way a finished turn
// does, and show what a session folder holds, parsed.
//   session save --work-dir D --id ID --from FILE
//     FILE: a JSON list of messages, or {"messages": [...], "layers": {"warm": [...],
//     "cold": [...]}, "epoch": N} with layers and epoch optional. The layers' entries
//     may also come as the layers file holds them ({"epoch": E, "entry": {...}}), so
//     the "session" that session load prints reads back as it is. Stored through the
//     end-of-turn save itself: the checkpoint of a moved epoch and the save, one commit.
//   session show --work-dir D --id ID
//     one line each: the manifest, every journal line, the messages with their
//     externalised outputs put back, the layers file, the output file names.
#include <algorithm>

#include "app/chat/turn_persistence.hpp"
#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "probe.hpp"
#include "probe_session.hpp"
#include "session/layers_file.hpp"
#include "session/manifest.hpp"
#include "session/outputs.hpp"
#include "session/save.hpp"
#include "session/session_id.hpp"
#include "session/texts.hpp"
#include "store/journal.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::probe {

Result<SessionTarget> session_target(const Args& a)
{
    auto work_dir = a.opt("--work-dir");
    auto id = a.opt("--id");
    if (!work_dir || !id)
        return tavrin::fail("--work-dir and --id are required");
    auto valid = persist::validate_session_id(*id);
    if (!valid)
        return tavrin::fail("invalid session id");
    return SessionTarget{*work_dir, *valid, *persist::session_dir(*work_dir, *valid)};
}

} // namespace tavrin::probe

namespace {

using namespace tavrin::probe;
using tavrin::Json;
using tavrin::Result;
namespace persist = tavrin::persist;
namespace store = tavrin::store;

using tavrin::read_json;

// A layer list as given: plain entries, or records of the layers file whose entries are
// taken; absent is empty.
Json entries_of(const Json* list)
{
    Json out = Json::array();
    if (!list || !list->is_array())
        return list ? *list : out;
    for (const auto& item : *list)
        out.push_back(item.is_object() && item.contains("entry") ? item["entry"] : item);
    return out;
}

Result<persist::AgentSession> session_from(const Json& input)
{
    persist::AgentSession state;
    const Json* messages = &input;
    if (input.is_object()) {
        auto rec = TRY(tavrin::Record::open(input, "SessionInput",
                                            {"messages", "layers", "iteration", "token_estimate", "epoch"}));
        messages = rec.find("messages");
        if (!messages)
            return tavrin::fail(tavrin::missing_field("messages"));
        state.epoch = TRY(rec.def<std::uint32_t>("epoch", 0));
        if (const Json* layers = rec.find("layers"); layers && !layers->is_null()) {
            auto lr = TRY(tavrin::Record::open(*layers, "Layers", {"warm", "cold"}));
            tavrin::agent::MemoryLayers memory;
            memory.warm = TRY(read_json<std::vector<tavrin::agent::CompressedTurn>>(entries_of(lr.find("warm"))));
            memory.cold = TRY(read_json<std::vector<tavrin::agent::ColdEntry>>(entries_of(lr.find("cold"))));
            state.layers = std::move(memory);
        }
    }
    state.messages = TRY(tavrin::read_json<std::vector<tavrin::llm::ChatMessage>>(*messages));
    return state;
}

Registration
    session_save({"session save",
                  "--work-dir D --id ID --from FILE (stores FILE as a finished turn does: the checkpoint of a "
                  "moved epoch, then the save, one commit; FILE: {\"messages\":[...],\"layers\":{\"warm\":[...],"
                  "\"cold\":[...]},\"epoch\":N} with layers and epoch optional, a bare list of messages, or the "
                  "\"session\" that session load prints)",
                  {},
                  [](const Args& a) {
    auto target = session_target(a);
    if (!target)
        return fail(target.error().message);
    auto from = a.opt("--from");
    if (!from)
        return fail("--from is required");
    auto text = tavrin::read_file(*from, std::size_t{1} << 30);
    if (!text)
        return fail(text.error().message);
    auto input = tavrin::parse_json(*text);
    if (!input)
        return fail(input.error().message);
    auto state = session_from(*input);
    if (!state)
        return fail(state.error().message);

    auto manifest = tavrin::app::persist_agent_session(target->work_dir, target->id, *state);
    if (!manifest)
        return fail(manifest.error().message);
    emit(Json{{"folder", target->folder.string()}, {"manifest", persist::manifest_json(*manifest)}});
    return 0;
                  }});

Registration session_show({"session show",
                           "--work-dir D --id ID",
                           {},
                           [](const Args& a) {
    auto target = session_target(a);
    if (!target)
        return fail(target.error().message);
    auto folder = store::StoreFolder::open(target->folder, store::Create::no);
    if (!folder)
        return fail(folder.error().message);

    auto bytes = folder->read_whole(persist::manifest_file);
    auto manifest = bytes ? persist::parse_manifest(*bytes) : Result<persist::Manifest>(tavrin::fail(bytes.error()));
    emit(manifest ? Json{{"manifest", persist::manifest_json(*manifest)}}
                  : Json{{"manifest_error", manifest.error().message}});

    std::vector<tavrin::llm::ChatMessage> messages;
    auto read =
        store::read_journal_lines(*folder, store::journal_file, [&](const store::JournalLine& line) -> Result<void> {
            Json out = Json{{"line", line.number}};
            auto record = line.valid_utf8
                              ? store::parse_jsonl_record(line.text)
                              : Result<store::JsonlRecord>(tavrin::fail(std::string(tavrin::utf8::not_utf8_message)));
            if (record) {
                out["record"] = store::jsonl_record_json(*record);
                messages.push_back(std::move(record->message));
            } else if (!tavrin::utf8::trim_white_space(line.text).empty()) {
                out["error"] = record.error().message;
            }
            emit(out);
            return {};
        });
    if (!read)
        emit(Json{{"journal_error", read.error().message}});

    persist::inline_external_outputs(target->folder, messages);
    Json list = Json::array();
    for (const auto& m : messages)
        list.push_back(tavrin::llm::chat_message_json(m));
    emit(Json{{"messages", std::move(list)}});

    auto layers_bytes = folder->read_whole(persist::layers_file);
    if (!layers_bytes) {
        emit(Json{{"layers", nullptr}, {"layers_error", layers_bytes.error().message}});
    } else if (auto layers = persist::parse_layers_file(*layers_bytes)) {
        emit(Json{{"layers", persist::layers_file_json(*layers)}});
    } else {
        emit(Json{{"layers", nullptr}, {"layers_error", layers.error().message}});
    }

    std::vector<std::string> names;
    if (auto outputs = folder->sub(store::outputs_folder, store::Create::no))
        if (auto entries = outputs->list())
            for (const auto& e : *entries)
                names.push_back(e.name);
    std::sort(names.begin(), names.end());
    emit(Json{{"outputs", names}});
    return 0;
                           }});

} // namespace
