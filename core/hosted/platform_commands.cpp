/*
 * Runs the platform commands as a chain in which each step can end the rest: load the settings,
 * build a client from them, make one platform call, turn the outcome into JSON. The connection
 * test takes its base and token from choose_connection instead, so values typed into the form can
 * be tried before they are stored. Usage records have two routes: track_usage_command sends on the
 * calling thread and hides failures, while track_usage_background hands track_usage_task to the
 * pool, where a failed send is logged.
 */
#include "hosted/platform_commands.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/credentials.hpp"
#include "config/profile_ops.hpp"
#include "config/site.hpp"
#include "config/text.hpp"
#include "hosted/calls.hpp"
#include "hosted/texts.hpp"
#include "runtime/pool.hpp"

namespace tavrin::hosted {

namespace {

constexpr std::int64_t first_page = 1;
constexpr std::int64_t page_size = 50;

// An object context without a client id gets ours; anything else stays as it is.
void add_client_id(Json& context)
{
    if (context.is_object() && !context.contains(texts::client_key))
        context[std::string(texts::client_key)] = std::string(texts::client_id);
}

// A field holding only white space counts as not given, so choose_connection moves on to its next
// source instead of using an empty base.
std::optional<std::string> typed_base(const std::optional<std::string>& given)
{
    if (!given)
        return std::nullopt;
    std::string_view trimmed = utf8::trim_white_space(*given);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(config::strip_trailing_slashes(trimmed));
}

std::optional<std::string> typed_token(const std::optional<std::string>& given)
{
    if (!given)
        return std::nullopt;
    std::string_view trimmed = utf8::trim_white_space(*given);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

Result<Json> list_suites_command(const ConfigLoader& load)
{
    auto config = TRY(load());
    auto client = TRY(load_platform_client(config));
    auto suites = TRY(list_suites(client, first_page, page_size));
    return to_json_array(suites);
}

Result<Json> list_agents_command(const ConfigLoader& load)
{
    auto config = TRY(load());
    auto client = TRY(load_platform_client(config));
    auto agents = TRY(list_agents(client, first_page, page_size));
    return to_json_array(agents);
}

Result<ConnectionTarget> choose_connection(const TestOrbelwrightArgs& args, const config::TavrinConfig& config)
{
    auto base = typed_base(args.api_base);
    // A typed token means the stored credentials are never resolved; only a base is still looked
    // for, and the first hit wins.
    if (auto token = typed_token(args.api_token)) {
        if (base)
            return ConnectionTarget{std::move(*base), std::move(*token)};
        // An unknown profile id is no error on this path: the search goes on to the top-level
        // base. Without a typed token the same id goes to resolve_account_credentials, whose error
        // ends the call.
        if (args.profile_id)
            if (const auto* profile = config::find_account_profile(config.mcp_profiles, *args.profile_id))
                return ConnectionTarget{profile->api_base, std::move(*token)};
        if (!config::is_blank(config.api_base))
            return ConnectionTarget{config.api_base, std::move(*token)};
        return ConnectionTarget{std::string(config::DEFAULT_SITE_BASE), std::move(*token)};
    }
    // This view points into args, which outlives the call below.
    std::optional<std::string_view> profile_id;
    if (args.profile_id)
        profile_id = *args.profile_id;
    auto credentials = TRY(config::resolve_account_credentials(config, profile_id));
    return ConnectionTarget{base ? std::move(*base) : std::move(credentials.api_base),
                            std::move(credentials.api_token)};
}

Result<Json> test_orbelwright_command(const TestOrbelwrightArgs& args, const ConfigLoader& load)
{
    auto config = TRY(load());
    auto target = TRY(choose_connection(args, config));
    PlatformClient client(target.base, target.token);
    // One entry is enough to prove that base and token work. An empty list is a success as well
    // and is reported with a count of 0.
    auto suites = list_suites(client, first_page, 1);
    // Only the message is wrapped with the base; the code is carried over so that callers can
    // still tell the kinds of failure apart.
    if (!suites)
        return std::unexpected(
            Error(fmt::format(fmt::runtime(texts::connection_failed), target.base, suites.error().message),
                  suites.error().code));
    return Json(fmt::format(fmt::runtime(texts::connection_ok), target.base, suites->size()));
}

Json track_usage_command(std::string_view action, const Json& context, const ConfigLoader& load)
{
    std::string_view trimmed = utf8::trim_white_space(action);
    if (trimmed.empty())
        return nullptr;
    auto config = load();
    if (!config)
        return nullptr;
    auto client = load_platform_client(*config);
    if (!client)
        return nullptr;
    // The copy is needed because context is const. Null has to become an object before
    // add_client_id runs, since that function leaves anything but an object untouched.
    Json prepared = context.is_null() ? Json::object() : context;
    add_client_id(prepared);
    (void)track_usage(*client, trimmed, std::move(prepared)); // best effort: the interface ignores the answer
    return nullptr;
}

void track_usage_task(std::string action, Json context, const ConfigLoader& load)
{
    auto config = load();
    if (!config)
        return;
    auto client = load_platform_client(*config);
    if (!client)
        return;
    // A null context is not replaced here, so it gets no client id and is passed on as null.
    add_client_id(context);
    // The context is moved, but action is not, because the log line below still needs it.
    auto sent = track_usage(*client, action, std::move(context));
    if (!sent)
        log::get(texts::commands_log_target)
            ->debug(fmt::runtime(texts::usage_failed_log), sent.error().message, action);
}

void track_usage_background(std::string action, Json context, ConfigLoader load)
{
    // The closure owns all three values, as the caller may be gone before the pool runs it. It is
    // mutable because the body moves action and context out, which also means it can do its work
    // only once.
    runtime::post([action = std::move(action), context = std::move(context), load = std::move(load)]() mutable {
        track_usage_task(std::move(action), std::move(context), load);
    });
}

} // namespace tavrin::hosted
