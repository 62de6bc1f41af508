#include "allow/allow_file.hpp"

#include <mutex>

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

std::vector<AllowRule> load_allow_rules_from(const std::filesystem::path& file)
{
    auto text = read_file(file);
    if (!text) {
        if (text.error().code != error_code::not_found)
            log::get(log_target)
                ->warn("allow rules file unreadable, starting with no rules path={} e={}", file.string(),
                       text.error().message);
        return {};
    }
    if (!utf8::is_valid(*text)) {
        log::get(log_target)
            ->warn("allow rules file damaged, starting with no rules path={} e={}", file.string(),
                   utf8::not_utf8_message);
        return {};
    }
    auto rules = parse_allow_rules(*text);
    if (!rules) {
        log::get(log_target)
            ->warn("allow rules file damaged, starting with no rules path={} e={}", file.string(),
                   rules.error().message);
        return {};
    }
    return std::move(*rules);
}

Result<void> save_allow_rules_to(const std::filesystem::path& file, const std::vector<AllowRule>& rules)
{
    std::string text = allow_rules_text(rules);
    std::lock_guard lock(file_mutex());
    if (auto parent = file.parent_path(); !parent.empty())
        TRY(create_dirs(parent, FileMode::secret));
    TRY(write_atomic(file, text, FileMode::secret));
    log::get(log_target)->info("allow rules saved path={} rules={}", file.string(), rules.size());
    return {};
}

} // namespace tavrin::allow
