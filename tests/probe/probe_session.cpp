// Session store: save a conversation into a session folder the way a finished turn
// does, and show what a session folder holds, parsed.
//   session save --work-dir D --id ID --from FILE
//     FILE: a JSON list of messages, or {"messages": [...], "layers": {"warm": [...],
//     "cold": [...]}, "epoch": N} with layers and epoch optional.
//   session show --work-dir D --id ID
//     one line each: the manifest, every journal line, the messages with their
//     externalised outputs put back, the layers file, the output file names.
#include <algorithm>

#include "agent/persist/layers_file.hpp"
#include "agent/persist/manifest.hpp"
#include "agent/persist/outputs.hpp"
#include "agent/persist/save.hpp"
#include "agent/persist/session_id.hpp"
#include "agent/persist/texts.hpp"
#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "probe.hpp"
#include "probe_session.hpp"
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

Result<persist::AgentSession> session_from(const Json& input)
{
    persist::AgentSession state;
    const Json* messages = &input;
    if (input.is_object()) {
        auto rec = TRY(tavrin::Record::open(input, "SessionInput", {"messages", "layers", "epoch"}));
        messages = rec.find("messages");
        if (!messages)
            return tavrin::fail(tavrin::missing_field("messages"));
        state.epoch = TRY(rec.def<std::uint32_t>("epoch", 0));
        if (const Json* layers = rec.find("layers")) {
            auto lr = TRY(tavrin::Record::open(*layers, "Layers", {"warm", "cold"}));
            tavrin::agent::MemoryLayers memory;
            memory.warm = TRY(lr.def<std::vector<tavrin::agent::CompressedTurn>>("warm", {}));
            memory.cold = TRY(lr.def<std::vector<tavrin::agent::ColdEntry>>("cold", {}));
            state.layers = std::move(memory);
        }
    }
    state.messages = TRY(tavrin::read_json<std::vector<tavrin::llm::ChatMessage>>(*messages));
    return state;
}

Registration
    session_save({"session save", "--work-dir D --id ID --from FILE", {}, [](const Args& a) {
                      auto target = session_target(a);
                      if (!target)
                          return fail(target.error().message);
                      auto from = a.opt("--from");
                      if (!from)
                          return fail("--from is required");
                      auto text = tavrin::read_file(*from);
                      if (!text)
                          return fail(text.error().message);
                      auto input = tavrin::parse_json(*text);
                      if (!input)
                          return fail(input.error().message);
                      auto state = session_from(*input);
                      if (!state)
                          return fail(state.error().message);

                      // The stored manifest carries on; a missing or damaged one starts afresh.
                      std::optional<persist::Manifest> manifest;
                      if (auto folder = store::StoreFolder::open(target->folder, store::Create::no))
                          if (auto bytes = folder->read_whole(persist::manifest_file))
                              if (auto parsed = persist::parse_manifest(*bytes))
                                  manifest = std::move(*parsed);
                      if (!manifest)
                          manifest = persist::Manifest::create(target->id, target->work_dir);

                      if (auto saved = persist::save_session(target->folder, *state, *manifest); !saved)
                          return fail(saved.error().message);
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
