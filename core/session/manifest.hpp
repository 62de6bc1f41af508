#pragma once
// manifest.json: the metadata of one stored session, and the store's time stamps.
// Written as two-space indented JSON with a final line feed; read strictly (duplicate
// keys, integer ranges, trailing characters). Pure apart from write_manifest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::store {
class StoreFolder;
}

namespace tavrin::persist {

// UTC, whole seconds, "Z": 2025-03-01T08:15:42Z.
std::string now_rfc3339(const Clock& clock = Clock::system());
// The same moment for a file name: 20250301T081542Z.
std::string file_stamp(const Clock& clock = Clock::system());

struct Manifest {
    std::uint32_t version = 1;
    std::string session_id;
    std::string work_dir; // the path as text, broken sequences replaced by U+FFFD
    std::uint32_t committed_epoch = 0;
    std::uint64_t msg_count = 0;
    std::uint64_t estimated_tokens = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> restore_degraded; // never written as null
    // While a save is moving its files into place: the staged files that hold this
    // state's journal and layers. Absent (every stored manifest before staging, and
    // every one after a save got through): the usual names.
    std::optional<std::string> journal_file;
    std::optional<std::string> layers_file;

    // A fresh manifest (the text's Manifest::new): version 1, counters 0, both time
    // stamps one reading of the clock. The id is taken as given.
    static Manifest create(std::string session_id, const std::filesystem::path& work_dir,
                           const Clock& clock = Clock::system());

    bool operator==(const Manifest&) const = default;
};

Json manifest_json(const Manifest& manifest);

// The exact file content: "{", one line per field, "}", LF.
std::string manifest_text(const Manifest& manifest);

// The whole file content. Unknown keys are skipped; "restore_degraded" may be null.
Result<Manifest> parse_manifest(std::string_view bytes);

// What a session folder's manifest.json gave. Only "no such file" (the folder or the
// file absent) is a session never stored; a file that cannot be read or parsed, or is
// no regular file, is damaged: a state is stored there that nobody can tell.
enum class StoredManifest { absent, read, damaged };

struct CarriedManifest {
    Manifest manifest;
    StoredManifest stored = StoredManifest::absent;
};

// The stored manifest: nothing when absent, its error when damaged.
Result<std::optional<Manifest>> read_stored_manifest(const std::filesystem::path& session_folder);

// The manifest a turn starts from: a fresh one that carries the stored manifest's
// created_at and committed_epoch when it reads; fresh values otherwise, with `stored`
// telling whether that was because nothing is stored or because it did not read.
CarriedManifest carry_manifest(const std::filesystem::path& session_folder, const std::string& session_id,
                               const std::filesystem::path& work_dir, const Clock& clock = Clock::system());

// Creates the session folder (and its parents) and replaces manifest.json atomically.
Result<void> write_manifest(const std::filesystem::path& session_folder, const Manifest& manifest);
Result<void> write_manifest(const store::StoreFolder& session_folder, const Manifest& manifest);

} // namespace tavrin::persist
