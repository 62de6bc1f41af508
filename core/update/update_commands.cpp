/*
 * Runs the check and install commands and turns their outcomes into JSON or user-facing error
 * text. A check copies the settings, replaces the current version if an install has already
 * succeeded, and sorts a failure by the words in its text. An install first claims the shared
 * UpdateState, then checks, downloads and installs; a scope guard hands the claim back on every
 * path after that. Checks only read the state and make no claim, so they may run beside an
 * install.
 */
#include "update/update_commands.hpp"

#include <span>

#include "base/log.hpp"
#include "update/texts.hpp"

namespace tavrin::update {

namespace {

bool contains_any(std::string_view text, std::span<const std::string_view> words)
{
    for (auto word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

std::unexpected<Error> answer(std::string_view prefix, const Error& error)
{
    return fail(fmt::format("{}{}", prefix, error.message));
}

} // namespace

Json to_json(const UpdateCheck& check)
{
    // An absent value is written as null, so the object has the same keys in every answer.
    auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json out = Json::object();
    out["available"] = check.available;
    out["current_version"] = check.current_version;
    out["latest_version"] = optional(check.latest_version);
    out["release_notes"] = optional(check.release_notes);
    out["download_url"] = optional(check.download_url);
    return out;
}

UpdateCheck update_check_answer(std::string current_version, const std::optional<Update>& update)
{
    UpdateCheck check;
    check.current_version = std::move(current_version);
    if (update) {
        // Compares text, not order: an offered "1.2.0" against a current "1.2.0" is not available,
        // while any other text is. It must read check.current_version, since the parameter has
        // been moved from.
        check.available = update->version != check.current_version;
        check.latest_version = update->version;
        check.release_notes = update->notes;
    }
    return check;
}

std::string check_failure_answer(std::string_view error_text)
{
    // Key words go first: a key problem is reported as such even if the text also mentions a
    // connection.
    if (contains_any(error_text, texts::key_words))
        return std::string(texts::no_pubkey_answer);
    if (contains_any(error_text, texts::connection_words))
        return std::string(texts::unreachable_answer);
    return fmt::format("{}{}", texts::check_failed, error_text);
}

namespace {

// The settings with the installed version as the current one, once there is one.
UpdaterSettings after_install(const UpdaterSettings& settings, const UpdateState& state)
{
    // Works on a copy, so the caller's settings keep the version they were given.
    UpdaterSettings out = settings;
    if (auto installed = state.installed())
        out.current_version = installed->version;
    return out;
}

} // namespace

Result<Json> check_update_command(const UpdaterSettings& given, const UpdateState& state)
{
    const UpdaterSettings settings = after_install(given, state);
    std::string current = settings.current_version;
    auto updater = Updater::create(settings);
    if (!updater)
        return answer(texts::init_failed, updater.error());
    auto found = updater->check();
    if (!found) {
        // The raw text is logged here because the answer below may replace it with a general
        // sentence.
        log::get(texts::log_target)->warn("{}{}", texts::check_failed_log, found.error().message);
        return fail(check_failure_answer(found.error().message));
    }
    return to_json(update_check_answer(std::move(current), *found));
}

Result<Json> install_update_command(const UpdaterSettings& settings, UpdateState& state)
{
    // Only `claimed` goes past this switch. The other cases return before the guard exists, so a
    // refused call cannot end someone else's install.
    switch (state.claim()) {
    case UpdateState::Claim::claimed:
        break;
    case UpdateState::Claim::installing:
        return fail(std::string(texts::install_running));
    case UpdateState::Claim::installed:
        return failf(fmt::runtime(texts::already_installed), state.installed() ? state.installed()->version : "");
    }
    // Declared before the guard, and so destroyed after it: the destructor can still move from
    // `done`.
    std::optional<InstalledUpdate> done;
    struct Release {
        UpdateState& state;
        std::optional<InstalledUpdate>& done;
        // Runs on each return below. After a failure `done` is empty, so finish() frees the claim
        // without recording an install and a later attempt is possible.
        ~Release() { state.finish(std::move(done)); }
    } release{state, done};

    auto updater = Updater::create(settings);
    if (!updater)
        return answer(texts::init_failed, updater.error());
    auto found = updater->check();
    if (!found)
        return answer(texts::check_failed, found.error());
    if (!*found)
        return fail(std::string(texts::no_update));
    // Both callbacks do nothing; this command answers only once, at the end.
    auto installed = updater->download_and_install(
        **found, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!installed)
        return answer(texts::install_failed, installed.error());
    // Set only after the install succeeded, since a filled `done` makes finish() block further
    // installs.
    done = InstalledUpdate{(*found)->version, std::move(*installed)};
    return Json(nullptr);
}

} // namespace tavrin::update
