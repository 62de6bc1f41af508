// Session store operations on a stored session:
//   session load --work-dir D --id ID
//     {"outcome":"absent"}, or {"outcome":"loaded","session":{...},"manifest":{...}}
//   session list --work-dir D
//     {"ids":[...]}
//   session list-checkpoints --work-dir D --id ID
//     one line per readable checkpoint, newest first
//   session diff --work-dir D --id ID --older E1 --newer E2
//     {"older":E1,"newer":E2,"lines":[...]}: a heading, then one section per changed list
//   session rollback --work-dir D --id ID --epoch N
//     {"epoch":N,"summary":"...","resume_text":"..."}
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "probe.hpp"
#include "probe_session.hpp"
#include "session/checkpoint_store.hpp"
#include "session/diff.hpp"
#include "session/layers_file.hpp"
#include "session/load.hpp"
#include "session/maintenance.hpp"
#include "session/manifest.hpp"
#include "session/rollback.hpp"
#include "session/session_id.hpp"

namespace {

using namespace tavrin::probe;
using tavrin::Json;
using tavrin::Result;
namespace persist = tavrin::persist;

// Five session subcommands, each a lambda registered under its name by a namespace-scope
// Registration object. A lambda turns its options into values, calls the persist function that
// does the work, and prints the outcome with emit; a failed Result ends the command through fail,
// save for the manifest read in rollback. Commands that work on one session go through folder_of,
// which takes the folder out of session_target and hands its error on through TRY. Diff and
// rollback also read their epochs with epoch_arg. The commands share no variables, only what is
// stored on disk.
Result<std::filesystem::path> folder_of(const Args& a)
{
    return TRY(session_target(a)).folder;
}

// Builds the name the epoch's checkpoint file would have and lets checkpoint_epoch_of take the
// number out, so the option and the file names go by one parser: "7" becomes "epoch-7.json" and
// comes back as 7. A missing option and a text that is no epoch give different messages, both
// naming the option.
Result<std::uint32_t> epoch_arg(const Args& a, const std::string& name)
{
    auto text = a.opt(name);
    if (!text)
        return tavrin::fail(name + " is required");
    auto epoch = persist::checkpoint_epoch_of("epoch-" + *text + ".json");
    // The plus sign is tested on the raw text, so "+7" is refused even where the parser would read
    // it as 7.
    if (!epoch || text->starts_with('+'))
        return tavrin::fail(name + " must be an epoch number");
    return *epoch;
}

// The keys match the list that session_from in probe_session.cpp opens its input with, since this
// output is meant to be fed back to session save; change the two together.
Json session_json(const persist::AgentSession& s)
{
    Json messages = Json::array();
    for (const auto& m : s.messages)
        messages.push_back(tavrin::llm::chat_message_json(m));
    Json layers = nullptr;
    // Without layers the key is still printed, as null, which session_from treats like a missing
    // one. With layers, the session's own epoch goes into the layers file form.
    if (s.layers)
        layers = persist::layers_file_json(persist::layers_file_from(*s.layers, s.epoch));
    return Json{{"messages", std::move(messages)},
                {"layers", std::move(layers)},
                {"iteration", s.iteration},
                {"token_estimate", s.token_estimate},
                {"epoch", s.epoch}};
}

// The item texts of the four list fields, as the resume text shows them.
std::vector<std::pair<std::string, std::vector<std::string>>> sections_of(const persist::Checkpoint& cp)
{
    std::vector<std::string> decisions, artifacts;
    for (const auto& d : cp.decisions)
        decisions.push_back(persist::decision_item_text(d));
    for (const auto& art : cp.artifacts)
        artifacts.push_back(persist::artifact_item_text(art));
    // The four sections come in this fixed order even when a list is empty; session diff relies on
    // that to pair the sections of two checkpoints by index.
    return {{"Goals", cp.goals}, {"Decisions", decisions}, {"Open", cp.open_items}, {"Artifacts", artifacts}};
}

Registration session_load({"session load", "--work-dir D --id ID", {}, [](const Args& a) {
                               auto folder = folder_of(a);
                               if (!folder)
                                   return fail(folder.error().message);
                               auto loaded = persist::load_session(*folder);
                               if (!loaded)
                                   return fail(loaded.error().message);
                               // Two levels are unwrapped here: the Result was checked above, and
                               // an empty value inside it means there is no stored session. That
                               // is an answer, not an error, so the command still returns 0.
                               if (!*loaded) {
                                   emit(Json{{"outcome", "absent"}});
                                   return 0;
                               }
                               emit(Json{{"outcome", "loaded"},
                                         {"session", session_json((*loaded)->session)},
                                         {"manifest", persist::manifest_json((*loaded)->manifest)}});
                               return 0;
                           }});

// Checks --work-dir itself instead of calling folder_of, because session_target would also demand
// an --id.
Registration session_list({"session list", "--work-dir D", {}, [](const Args& a) {
                               auto work_dir = a.opt("--work-dir");
                               if (!work_dir)
                                   return fail("--work-dir is required");
                               auto ids = persist::list_session_ids(*work_dir);
                               if (!ids)
                                   return fail(ids.error().message);
                               emit(Json{{"ids", *ids}});
                               return 0;
                           }});

Registration session_list_checkpoints({"session list-checkpoints", "--work-dir D --id ID", {}, [](const Args& a) {
                                           auto folder = folder_of(a);
                                           if (!folder)
                                               return fail(folder.error().message);
                                           auto rows = persist::list_checkpoints(*folder);
                                           if (!rows)
                                               return fail(rows.error().message);
                                           // Each row is emitted as a line of its own, so a
                                           // session without checkpoints prints nothing and still
                                           // returns 0.
                                           for (const auto& row : *rows)
                                               emit(persist::checkpoint_summary_json(row));
                                           return 0;
                                       }});

Registration session_diff({"session diff", "--work-dir D --id ID --older E1 --newer E2", {}, [](const Args& a) {
                               auto folder = folder_of(a);
                               if (!folder)
                                   return fail(folder.error().message);
                               auto older_epoch = epoch_arg(a, "--older");
                               auto newer_epoch = epoch_arg(a, "--newer");
                               // Both options are parsed before either is judged; when both are
                               // bad, the error of --older is the one reported.
                               if (!older_epoch || !newer_epoch)
                                   return fail((older_epoch ? newer_epoch.error() : older_epoch.error()).message);
                               auto older = persist::load_checkpoint(*folder, *older_epoch);
                               auto newer = persist::load_checkpoint(*folder, *newer_epoch);
                               // Pointers let one loop check both results without copying a
                               // checkpoint. The older one comes first, so its error wins when
                               // both loads fail.
                               for (const auto* r : {&older, &newer}) {
                                   if (!*r)
                                       return fail((*r).error().message);
                               }
                               // A load can succeed and yet hold no checkpoint. The message names
                               // the older epoch if that one is absent, otherwise the newer: with
                               // --older 2 --newer 5 and only 2 stored it says 5, and with neither
                               // stored it says 2.
                               if (!*older || !*newer)
                                   return fail(fmt::format("checkpoint epoch {} not found",
                                                           *older ? *newer_epoch : *older_epoch));
                               // The heading follows the options as given, without comparing the
                               // numbers: --older 5 --newer 2 prints "Epoch 5 → 2".
                               std::vector<std::string> lines{fmt::format("Epoch {} → {}", *older_epoch, *newer_epoch)};
                               auto old_sections = sections_of(**older);
                               auto new_sections = sections_of(**newer);
                               // Indexing new_sections by the size of old_sections holds because
                               // sections_of returns the same four titles in the same order for
                               // any checkpoint. The title is therefore taken from the old side
                               // alone.
                               for (std::size_t i = 0; i < old_sections.size(); ++i) {
                                   auto diff = persist::diff_lists(old_sections[i].second, new_sections[i].second);
                                   persist::render_diff_section(lines, old_sections[i].first, diff.added, diff.removed);
                               }
                               emit(Json{{"older", *older_epoch}, {"newer", *newer_epoch}, {"lines", lines}});
                               return 0;
                           }});

Registration session_rollback({"session rollback", "--work-dir D --id ID --epoch N", {}, [](const Args& a) {
                                   // This check also covers the dereferences of --id and
                                   // --work-dir below: session_target fails unless both options
                                   // are present, so it must stay ahead of Manifest::create.
                                   auto folder = folder_of(a);
                                   if (!folder)
                                       return fail(folder.error().message);
                                   auto target = epoch_arg(a, "--epoch");
                                   if (!target)
                                       return fail(target.error().message);
                                   // The stored manifest, or a fresh one when it is missing, unreadable or unparsable.
                                   persist::Manifest manifest =
                                       persist::Manifest::create(*a.opt("--id"), *a.opt("--work-dir"));
                                   // Either step may fail without ending the command; the fresh
                                   // manifest built above then stays in place and is the one
                                   // handed to the rollback.
                                   if (auto bytes = tavrin::read_file(*folder / "manifest.json"))
                                       if (auto parsed = persist::parse_manifest(*bytes))
                                           manifest = *parsed;
                                   auto done = persist::rollback_to_epoch(*folder, *target, manifest);
                                   if (!done)
                                       return fail(done.error().message);
                                   // A reference into done, which has to stay alive until the line
                                   // is emitted.
                                   const persist::Checkpoint& cp = done->second;
                                   emit(Json{{"epoch", cp.epoch},
                                             {"summary", cp.summary_natural},
                                             {"resume_text", persist::checkpoint_resume_text(cp)}});
                                   return 0;
                               }});

} // namespace
