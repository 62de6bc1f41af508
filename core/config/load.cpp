/*
 * Loads the settings into a record ready for use and writes it back without leaking environment
 * values into the file. A load reads and parses the file, then `prepare` applies overrides,
 * migrations and profile repairs; a legacy file may supply a missing account token, and changes
 * are saved at once. Where an override hides a file value, the record carries an EnvOverlay with
 * both, and `file_view` uses it on each save to put the file's side back. Loading and saving take
 * the same recursive mutex.
 */
#include "config/load.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/parse.hpp"
#include "config/paths.hpp"
#include "config/profile_ops.hpp"
#include "config/text.hpp"
#include "config/texts.hpp"
#include "config/write.hpp"

namespace tavrin::config {

namespace {

auto logger()
{
    return log::get(texts::log_target);
}

std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

enum class Logging { on, off };

// The address is compared after trim_and_strip_slashes and without regard to ASCII case, but as a
// whole: one with a further path behind DEEPSEEK_API_V1 is left as it is. The result says whether
// either string was replaced.
bool migrate_model_and_base(std::string& model, std::string& base, Logging logging)
{
    bool changed = false;
    if (is_retired_deepseek_model(model)) {
        if (logging == Logging::on)
            logger()->info("{} from={} to={}", texts::log_model_alias, model, DEEPSEEK_DEFAULT_MODEL);
        model = std::string(DEEPSEEK_DEFAULT_MODEL);
        changed = true;
    }
    if (iequals_ascii(trim_and_strip_slashes(base), DEEPSEEK_API_V1)) {
        if (logging == Logging::on)
            logger()->info("{} from={} to={}", texts::log_deepseek_base, base, DEEPSEEK_API_ROOT);
        base = std::string(DEEPSEEK_API_ROOT);
        changed = true;
    }
    return changed;
}

bool migrate_deepseek(TavrinConfig& config, Logging logging)
{
    bool changed = migrate_model_and_base(config.llm_model, config.llm_api_base, logging);
    // `|=` does not short-circuit, so each profile is migrated even after an earlier one has
    // changed.
    for (auto& p : config.llm_profiles)
        changed |= migrate_model_and_base(p.model, p.api_base, Logging::off);
    return changed;
}

// Overrides, migrations and profile repairs of one load. When an override changed a
// value, the same steps are run on the file's own values too, and the record remembers
// both so that a save writes the file's side. `changed` says whether the file's side
// changed, which is what a write-back would write.
TavrinConfig prepare(const TavrinConfig& file, bool& changed)
{
    TavrinConfig memory = file;
    apply_env_overrides(memory);
    // Compares values, not the presence of variables: an override equal to the file's value needs
    // no overlay, and the single pass over `memory` is then also the file's side.
    bool overridden = memory.llm_api_key != file.llm_api_key || memory.llm_api_base != file.llm_api_base ||
                      memory.llm_model != file.llm_model;
    bool llm_changed = migrate_deepseek(memory, Logging::on);
    // The account steps run only on `memory`, because the overrides touch no account field; their
    // result therefore counts for the file's side as well.
    bool account_changed = migrate_account_api_base(memory);
    // Runs after the overrides, so a first profile made from the top level takes the override's
    // values. `file_view` later takes them out again by means of `file_profiles`.
    llm_changed |= ensure_llm_profiles(memory);
    account_changed |= ensure_account_profiles(memory);
    if (!overridden) {
        changed = llm_changed || account_changed;
        return memory;
    }

    TavrinConfig stored = file;
    // Logging is off because the pass over `memory` has already reported its migrations.
    bool stored_changed = migrate_deepseek(stored, Logging::off);
    stored_changed |= ensure_llm_profiles(stored);
    changed = stored_changed || account_changed;

    auto overlay = std::make_shared<EnvOverlay>();
    // The two sides are compared after migration, so a difference may have vanished. If the file
    // names a retired model and the override names DEEPSEEK_DEFAULT_MODEL, both sides now hold the
    // default and the model needs no slot.
    if (memory.llm_api_key != stored.llm_api_key)
        overlay->llm_api_key = EnvOverlay::Field{memory.llm_api_key, stored.llm_api_key};
    if (memory.llm_api_base != stored.llm_api_base)
        overlay->llm_api_base = EnvOverlay::Field{memory.llm_api_base, stored.llm_api_base};
    if (memory.llm_model != stored.llm_model)
        overlay->llm_model = EnvOverlay::Field{memory.llm_model, stored.llm_model};
    if (overlay->llm_api_key || overlay->llm_api_base || overlay->llm_model) {
        overlay->file_profiles = std::move(stored.llm_profiles);
        memory.env_overlay = std::move(overlay);
    }
    return memory;
}

bool is_blank_token(const std::optional<std::string>& token)
{
    return !token || is_blank(*token);
}

// Fills in an account token from the legacy file when the top level has none or no profile has
// one. Returns true when the record should be saved. Needs the account profiles that `prepare`
// sets up, so it runs after it.
bool legacy_takeover(TavrinConfig& config, const std::filesystem::path& config_file)
{
    bool top_blank = is_blank_token(config.api_token);
    bool profile_has_token = std::any_of(config.mcp_profiles.begin(), config.mcp_profiles.end(),
                                         [](const McpProfile& p) { return !is_blank_token(p.api_token); });
    if (!top_blank && profile_has_token)
        return false;
    auto legacy_path = legacy_config_path(config_file);
    if (legacy_path == config_file)
        return false;
    struct stat st {};
    if (::stat(legacy_path.c_str(), &st) != 0)
        return false;
    auto legacy = read_config_file(legacy_path);
    if (!legacy || is_blank_token(legacy->api_token))
        return false;
    // A token already at the top level is kept; the legacy address comes along only with the
    // legacy token, and only into a blank field.
    if (top_blank) {
        config.api_token = legacy->api_token;
        if (is_blank(config.api_base) && !is_blank(legacy->api_base))
            config.api_base = legacy->api_base;
    }
    sync_active_account_profile(config);
    logger()->info("{} from={}", texts::log_legacy_token, legacy_path.string());
    return true;
}

// With no config file, a readable legacy file is prepared and saved as the new config, whether or
// not anything in it changed. Without one, the defaults plus overrides are returned and nothing is
// written.
Result<TavrinConfig> load_absent(const std::filesystem::path& config_file)
{
    bool changed = false;
    if (auto legacy = read_config_file(legacy_config_path(config_file))) {
        TavrinConfig config = prepare(*legacy, changed);
        sync_active_account_profile(config);
        // A failed save is only logged: the settings are usable for this run, and the next load
        // finds no config file and tries again.
        if (auto saved = config.save(); !saved)
            logger()->warn("{} error={}", texts::log_persist_legacy_failed, saved.error().message);
        return config;
    }
    return prepare(TavrinConfig{}, changed);
}

// The value a field must hold for an override's value to "still stand", and assignment
// back from the remembered file value, for both plain and optional string fields.
bool holds(const std::string& v, const std::optional<std::string>& want)
{
    return want && v == *want;
}
bool holds(const std::optional<std::string>& v, const std::optional<std::string>& want)
{
    return v == want;
}
void assign(std::string& v, const std::optional<std::string>& from)
{
    // A plain string cannot be absent, so a missing file value becomes the empty string.
    v = from.value_or("");
}
void assign(std::optional<std::string>& v, const std::optional<std::string>& from)
{
    v = from;
}

// Undoes one override in `disk`, the copy about to be written. A value that no longer equals the
// override was edited after the load and is kept. Example: the file has key "a" at the top level
// and in active profile P, and the environment gives "b". In memory the top level is "b" and P is
// still "a"; P does not match and is skipped, then the top level takes "a" from P.
template<class TopField, class ProfileField>
void restore(TavrinConfig& disk, const EnvOverlay& overlay, const std::optional<EnvOverlay::Field>& slot,
             TopField TavrinConfig::*top, ProfileField LlmProfile::*in_profile)
{
    if (!slot)
        return;
    bool top_overridden = holds(disk.*top, slot->in_memory);
    // A profile the file already had that now holds the override's value is taken to
    // have got it from the top level (the profile made from it on this load, or a sync
    // of the active one). A profile new in this command keeps what the caller gave it.
    for (auto& p : disk.llm_profiles) {
        if (!holds(p.*in_profile, slot->in_memory))
            continue;
        auto stored = std::find_if(overlay.file_profiles.begin(), overlay.file_profiles.end(),
                                   [&](const LlmProfile& f) { return f.id == p.id; });
        if (stored != overlay.file_profiles.end())
            p.*in_profile = (*stored).*in_profile;
    }
    if (!top_overridden)
        return;
    // The top level mirrors the active profile, so where the override's value still
    // stands it takes that profile's file-side value. The file's old top-level value
    // would be wrong once another profile was activated whose own value happens to
    // equal the override: the top level would mix two profiles.
    const LlmProfile* active =
        disk.active_profile_id ? find_llm_profile(disk.llm_profiles, *disk.active_profile_id) : nullptr;
    // Relies on the loop above having restored the profiles; copied earlier, the active profile
    // could still hold the override.
    if (active)
        disk.*top = active->*in_profile;
    else
        assign(disk.*top, slot->in_file);
}

} // namespace

namespace detail {
// Recursive because `load_config` calls `save` while holding it, and both lock it; a plain mutex
// would deadlock there. It orders the threads of this process only.
std::recursive_mutex& config_file_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
} // namespace detail

// Touches the top-level model settings only, not the profiles. The TAVRIN_ variable wins over the
// OPENAI_ one, and the model has no second variable. A variable set to an empty string still
// counts as given: it replaces the value and keeps the fallback from being read. One that is not
// valid UTF-8 is treated as unset.
void apply_env_overrides(TavrinConfig& config)
{
    if (auto key = env_text("TAVRIN_LLM_API_KEY"); key)
        config.llm_api_key = *key;
    else if (auto fallback = env_text("OPENAI_API_KEY"); fallback)
        config.llm_api_key = *fallback;
    if (auto base = env_text("TAVRIN_LLM_API_BASE"); base)
        config.llm_api_base = *base;
    else if (auto fallback = env_text("OPENAI_API_BASE"); fallback)
        config.llm_api_base = *fallback;
    if (auto model = env_text("TAVRIN_LLM_MODEL"))
        config.llm_model = *model;
}

bool migrate_account_api_base(TavrinConfig& config)
{
    bool changed = false;
    // An empty result means the address needs no change, so a second run over migrated settings
    // should report nothing to save.
    if (auto canonical = canonical_platform_base(config.api_base)) {
        logger()->info("{} from={} to={}", texts::log_account_base, config.api_base, *canonical);
        config.api_base = *canonical;
        changed = true;
    }
    for (auto& p : config.mcp_profiles) {
        if (auto canonical = canonical_platform_base(p.api_base)) {
            p.api_base = *canonical;
            changed = true;
        }
    }
    for (auto& s : config.mcp_servers) {
        if (!s.url)
            continue;
        // A view into `s.url`, so it is stale once `s.url` is assigned below. The new text is
        // built in full before that assignment, and the `break` keeps the loop from using the view
        // again.
        std::string_view url = trim_and_strip_slashes(*s.url);
        for (std::string_view prefix : {SITE_HTTPS_BARE, SITE_HTTP_BARE, SITE_HTTP_WWW}) {
            if (url.starts_with(prefix)) {
                s.url = std::string(DEFAULT_SITE_BASE) + std::string(url.substr(prefix.size()));
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Afterwards the list is not empty and the active id names a profile in it. An id that is absent
// or matches nothing moves to the first profile. Returns whether the record changed.
bool ensure_llm_profiles(TavrinConfig& config)
{
    if (config.llm_profiles.empty()) {
        LlmProfile p;
        p.id = "default";
        p.label = provider_label(config.llm_provider);
        p.provider = config.llm_provider;
        p.api_base = config.llm_api_base;
        p.api_key = config.llm_api_key;
        p.model = config.llm_model;
        config.llm_profiles.push_back(std::move(p));
        config.active_profile_id = "default";
        return true;
    }
    if (config.active_profile_id && find_llm_profile(config.llm_profiles, *config.active_profile_id))
        return false;
    config.active_profile_id = config.llm_profiles.front().id;
    return true;
}

bool ensure_account_profiles(TavrinConfig& config)
{
    if (config.mcp_profiles.empty()) {
        McpProfile p;
        p.id = "default";
        p.label = std::string(texts::account_default_label);
        // Only the new profile gets the default address; a blank top-level one stays blank.
        p.api_base = is_blank(config.api_base) ? std::string(DEFAULT_SITE_BASE) : config.api_base;
        p.api_token = config.api_token;
        config.mcp_profiles.push_back(std::move(p));
        config.active_mcp_id = "default";
        return true;
    }
    if (config.active_mcp_id && find_account_profile(config.mcp_profiles, *config.active_mcp_id))
        return false;
    config.active_mcp_id = config.mcp_profiles.front().id;
    return true;
}

// Used for the legacy file, where an absent, unreadable, non-UTF-8 or unparsable file all mean the
// same: nothing to take over. `load_config` reports these cases separately for the main file.
std::optional<TavrinConfig> read_config_file(const std::filesystem::path& path)
{
    auto text = read_file(path);
    if (!text || !utf8::is_valid(*text))
        return std::nullopt;
    auto parsed = parse_config(*text);
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

Result<TavrinConfig> load_config()
{
    std::lock_guard lock(detail::config_file_mutex());
    auto path = config_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, since later calls may overwrite errno.
        int err = errno;
        // Only a file that does not exist leads to the legacy or default settings. Any other
        // failure, such as denied access, is returned, so that an existing config is not taken for
        // a missing one and replaced.
        if (err == ENOENT)
            return load_absent(path);
        return fail(os_error_text(err), error_code::io);
    }
    auto text = read_file(path);
    if (!text)
        return fail(text.error());
    if (!utf8::is_valid(*text))
        return fail(std::string(utf8::not_utf8_message), error_code::io);
    auto file = TRY(parse_config(*text));

    bool changed = false;
    TavrinConfig config = prepare(file, changed);
    if (legacy_takeover(config, path))
        changed = true;
    if (changed) {
        if (auto saved = config.save(); !saved)
            logger()->warn("{} error={}", texts::log_persist_failed, saved.error().message);
    }
    return config;
}

// Load, edit and save happen under one lock, so a concurrent update in this process cannot slip in
// between and be lost. If `edit` fails, its changes are not saved, though the load may already
// have written migrations. The returned record still holds the environment's values.
Result<TavrinConfig> update_config(const std::function<Result<void>(TavrinConfig&)>& edit)
{
    return with_config_locked([&]() -> Result<TavrinConfig> {
        TavrinConfig config = TRY(load_config());
        TRY(edit(config));
        TRY(config.save());
        return config;
    });
}

// `env_overlay` takes no part: two records with equal settings compare equal even if saving them
// would write different values.
bool TavrinConfig::operator==(const TavrinConfig& o) const
{
    return api_base == o.api_base && api_token == o.api_token && mcp_profiles == o.mcp_profiles &&
           active_mcp_id == o.active_mcp_id && mcp_servers == o.mcp_servers && llm_provider == o.llm_provider &&
           llm_api_base == o.llm_api_base && llm_api_key == o.llm_api_key && llm_model == o.llm_model &&
           llm_profiles == o.llm_profiles && active_profile_id == o.active_profile_id &&
           max_iterations == o.max_iterations && work_dir == o.work_dir &&
           sediment_visibility == o.sediment_visibility && local_vision == o.local_vision;
}

TavrinConfig TavrinConfig::file_view() const
{
    TavrinConfig disk = *this;
    // Clears only the copy's pointer; this record keeps its overlay, so later saves can restore
    // the file's side again.
    disk.env_overlay.reset();
    if (!env_overlay)
        return disk;
    const EnvOverlay& o = *env_overlay;
    restore(disk, o, o.llm_api_key, &TavrinConfig::llm_api_key, &LlmProfile::api_key);
    restore(disk, o, o.llm_api_base, &TavrinConfig::llm_api_base, &LlmProfile::api_base);
    restore(disk, o, o.llm_model, &TavrinConfig::llm_model, &LlmProfile::model);
    return disk;
}

Result<void> TavrinConfig::save() const
{
    std::lock_guard lock(detail::config_file_mutex());
    auto path = config_path();
    // Serialised first: a record that cannot be written touches nothing on disk.
    std::string text = TRY(config_to_toml(file_view()));
    // The path has no parent when it is a bare file name, and then there is no directory to
    // create.
    if (auto dir = path.parent_path(); !dir.empty())
        TRY(create_dirs(dir, FileMode::secret));
    TRY(write_atomic(path, text, FileMode::secret));
    logger()->info("{} path={}", texts::log_saved, path.string());
    return {};
}

} // namespace tavrin::config
