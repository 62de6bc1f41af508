/*
 * Turns session metadata into the text of manifest.json and back, and reads and replaces that file
 * in a session folder. Writing runs from manifest_json through manifest_text to the store folder's
 * replace; reading runs from read_stored_manifest through parse_manifest, and carry_manifest sorts
 * the result into absent, read or damaged. Writer and reader spell the keys separately, so a new
 * field belongs in both, or it does not survive a save and the next load.
 */
#include "session/manifest.hpp"

#include <ctime>

#include "base/utf8.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"

namespace tavrin::persist {

namespace {

constexpr std::string_view struct_name = "Manifest";

// The clock's moment in UTC by the strftime `format`.
std::string utc_text(const Clock& clock, const char* format)
{
    std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // The longer format gives 20 characters, as in 2025-03-01T08:15:42Z, and strftime needs one
    // more for the terminator. A result that did not fit would return 0 and give an empty string.
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

} // namespace

std::string now_rfc3339(const Clock& clock)
{
    return utc_text(clock, "%Y-%m-%dT%H:%M:%SZ");
}

std::string file_stamp(const Clock& clock)
{
    return utc_text(clock, "%Y%m%dT%H%M%SZ");
}

Manifest Manifest::create(std::string session_id, const std::filesystem::path& work_dir, const Clock& clock)
{
    Manifest m;
    m.version = manifest_version;
    m.session_id = std::move(session_id);
    m.work_dir = utf8::lossy(work_dir.native());
    m.created_at = now_rfc3339(clock);
    m.updated_at = m.created_at;
    return m;
}

Json manifest_json(const Manifest& m)
{
    Json obj = Json::object();
    obj["version"] = m.version;
    obj["session_id"] = m.session_id;
    obj["work_dir"] = m.work_dir;
    obj["committed_epoch"] = m.committed_epoch;
    obj["msg_count"] = m.msg_count;
    obj["estimated_tokens"] = m.estimated_tokens;
    obj["created_at"] = m.created_at;
    obj["updated_at"] = m.updated_at;
    // An unset optional leaves its key out, so a manifest without staged files reads back with
    // both file names unset.
    if (m.restore_degraded)
        obj["restore_degraded"] = *m.restore_degraded;
    if (m.journal_file)
        obj["journal_file"] = *m.journal_file;
    if (m.layers_file)
        obj["layers_file"] = *m.layers_file;
    return obj;
}

std::string manifest_text(const Manifest& manifest)
{
    return dump_json(manifest_json(manifest), 2) + "\n";
}

Result<Manifest> parse_manifest(std::string_view bytes)
{
    Json value = TRY(parse_json(bytes));
    // Only an object is a manifest (the record reader would also take an array).
    if (!value.is_object())
        return fail(invalid_type(value, fmt::format("struct {}", struct_name)));
    auto rec =
        TRY(Record::open(value, struct_name,
                         {"version", "session_id", "work_dir", "committed_epoch", "msg_count", "estimated_tokens",
                          "created_at", "updated_at", "restore_degraded", "journal_file", "layers_file"}));
    Manifest m;
    // The first field that fails returns its error at once, so the caller gets a complete manifest
    // or none.
    m.version = TRY(rec.req<std::uint32_t>("version"));
    m.session_id = TRY(rec.req<std::string>("session_id"));
    m.work_dir = TRY(rec.req<std::string>("work_dir"));
    m.committed_epoch = TRY(rec.req<std::uint32_t>("committed_epoch"));
    m.msg_count = TRY(rec.req<std::uint64_t>("msg_count"));
    m.estimated_tokens = TRY(rec.req<std::uint64_t>("estimated_tokens"));
    m.created_at = TRY(rec.req<std::string>("created_at"));
    m.updated_at = TRY(rec.req<std::string>("updated_at"));
    m.restore_degraded = TRY(rec.opt<std::string>("restore_degraded"));
    // Manifests stored before staging lack these two keys; were they required, such a session
    // would come out of carry_manifest as damaged.
    m.journal_file = TRY(rec.opt<std::string>("journal_file"));
    m.layers_file = TRY(rec.opt<std::string>("layers_file"));
    return m;
}

Result<std::optional<Manifest>> read_stored_manifest(const std::filesystem::path& session_folder)
{
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    if (!folder) {
        // Only not_found may become an empty result. Another error swallowed here would pass for a
        // new session, and save_finished_turn would count from epoch 0 instead of consulting the
        // checkpoints.
        if (folder.error().code == error_code::not_found)
            return std::optional<Manifest>{};
        return fail(folder.error());
    }
    auto bytes = folder->read_whole(manifest_file);
    if (!bytes) {
        if (bytes.error().code == error_code::not_found)
            return std::optional<Manifest>{};
        return fail(bytes.error());
    }
    return std::optional<Manifest>(TRY(parse_manifest(*bytes)));
}

CarriedManifest carry_manifest(const std::filesystem::path& session_folder, const std::string& session_id,
                               const std::filesystem::path& work_dir, const Clock& clock)
{
    CarriedManifest out{Manifest::create(session_id, work_dir, clock), StoredManifest::absent};
    auto stored = read_stored_manifest(session_folder);
    if (!stored) {
        out.stored = StoredManifest::damaged;
    } else if (*stored) {
        out.stored = StoredManifest::read;
        out.manifest.created_at = (*stored)->created_at;
        // The counters stay 0 because a save computes them anew. With 3 stored here, a session at
        // epoch 4 makes save_finished_turn write a checkpoint; one at epoch 3 does not.
        out.manifest.committed_epoch = (*stored)->committed_epoch;
    }
    return out;
}

Result<void> write_manifest(const store::StoreFolder& folder, const Manifest& manifest)
{
    // save_state calls this twice: with the staged names as its commit, then without them after
    // the renames.
    return folder.replace(manifest_file, manifest_text(manifest));
}

Result<void> write_manifest(const std::filesystem::path& session_folder, const Manifest& manifest)
{
    auto folder = TRY(store::StoreFolder::open(session_folder, store::Create::yes));
    return write_manifest(folder, manifest);
}

} // namespace tavrin::persist
