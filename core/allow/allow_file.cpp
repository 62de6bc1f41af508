#include "allow/allow_file.hpp"

#include <mutex>
#include <set>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/paths.hpp"

namespace tavrin::allow {

namespace {

constexpr std::string_view log_target = "tavrin::allow";
constexpr std::string_view config_file_name = "config.toml";

// One writer of the file at a time, whoever holds the list.
std::mutex& file_mutex()
{
    static std::mutex m;
    return m;
}

} // namespace

std::filesystem::path allow_rules_path_in(const std::filesystem::path& config_dir)
{
    auto parent = (config_dir / config_file_name).parent_path();
    if (parent.empty())
        return std::filesystem::path(allow_rules_file_name);
    return parent / allow_rules_file_name;
}

std::filesystem::path allow_rules_path()
{
    return allow_rules_path_in(config::config_dir());
}

std::vector<AllowRule> load_allow_rules()
{
    return load_allow_rules_from(allow_rules_path());
}

Result<void> save_allow_rules(const std::vector<AllowRule>& rules)
{
    return save_allow_rules_to(allow_rules_path(), rules);
}

std::string allow_rules_text(const std::vector<AllowRule>& rules)
{
    Json list = Json::array();
    for (const auto& r : rules)
        list.push_back(allow_rule_json(r));
    Json root = Json::object();
    root["rules"] = std::move(list);
    return dump_json(root, 2);
}

Result<std::vector<AllowRule>> parse_allow_rules(std::string_view text)
{
    Json doc = TRY(parse_json(text));
    auto rec = TRY(Record::open(doc, "AllowRules", {"rules"}));
    return rec.def<std::vector<AllowRule>>("rules", {});
}

namespace {

enum class OnDisk { absent, sound, unreadable, damaged };

struct Read {
    OnDisk state = OnDisk::absent;
    std::vector<AllowRule> rules;
    std::string error;
};

Read read_rules(const std::filesystem::path& file)
{
    auto text = read_file(file);
    if (!text) {
        if (text.error().code == error_code::not_found)
            return {};
        return {OnDisk::unreadable, {}, text.error().message};
    }
    if (!utf8::is_valid(*text))
        return {OnDisk::damaged, {}, std::string(utf8::not_utf8_message)};
    auto rules = parse_allow_rules(*text);
    if (!rules)
        return {OnDisk::damaged, {}, rules.error().message};
    return {OnDisk::sound, std::move(*rules), {}};
}

// Files whose rules never reached memory and that could not be set aside yet: a save
// must not write over them even when they read again meanwhile.
std::set<std::filesystem::path>& unsaved_files()
{
    static std::set<std::filesystem::path> files;
    return files;
}

// Files that could not be read when the rules were loaded: they stay where they are,
// and as their rules may be intact, no save writes over them before they read.
std::set<std::filesystem::path>& unread_files()
{
    static std::set<std::filesystem::path> files;
    return files;
}

// Under file_mutex(). A file whose rules are not in memory is renamed aside, with a
// warning; when that fails it stays marked, and saves refuse.
Result<void> keep_aside(const std::filesystem::path& file)
{
    auto aside = set_aside(file);
    if (!aside) {
        if (aside.error().code == error_code::not_found) {
            unsaved_files().erase(file);
            return {};
        }
        unsaved_files().insert(file);
        log::get(log_target)
            ->warn("allow rules file could not be set aside path={} e={}", file.string(), aside.error().message);
        return fail(aside.error());
    }
    unsaved_files().erase(file);
    log::get(log_target)->warn("allow rules file set aside path={} kept={}", file.string(), aside->string());
    return {};
}

} // namespace

std::vector<AllowRule> load_allow_rules_from(const std::filesystem::path& file)
{
    Read read = read_rules(file);
    std::lock_guard lock(file_mutex());
    if (read.state == OnDisk::absent || read.state == OnDisk::sound) {
        unread_files().erase(file);
        return std::move(read.rules);
    }
    log::get(log_target)
        ->warn("allow rules file {}, starting with no rules path={} e={}",
               read.state == OnDisk::unreadable ? "unreadable" : "damaged", file.string(), read.error);
    // A read that failed says nothing of the file: it may hold every rule intact.
    if (read.state == OnDisk::unreadable) {
        unread_files().insert(file);
        return {};
    }
    (void)keep_aside(file);
    return {};
}

Result<void> save_allow_rules_to(const std::filesystem::path& file, const std::vector<AllowRule>& rules)
{
    std::string text = allow_rules_text(rules);
    std::lock_guard lock(file_mutex());
    // What cannot be read is never replaced; what stands there and is not the list in
    // memory is kept before it is.
    Read now = read_rules(file);
    if (now.state == OnDisk::unreadable)
        return failf("{} could not be read, so it is not written over: {}", file.string(), now.error);
    const bool rules_elsewhere = unsaved_files().contains(file) || unread_files().contains(file);
    if (now.state == OnDisk::damaged || (now.state == OnDisk::sound && rules_elsewhere))
        TRY(keep_aside(file));
    unsaved_files().erase(file);
    unread_files().erase(file);
    if (auto parent = file.parent_path(); !parent.empty())
        TRY(create_dirs(parent, FileMode::secret));
    TRY(write_atomic(file, text, FileMode::secret));
    log::get(log_target)->info("allow rules saved path={} rules={}", file.string(), rules.size());
    return {};
}

} // namespace tavrin::allow
