// list_skills, list_local_skills and export_skill.
#include <array>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/sessions/local_skills.hpp"
#include "app/sessions/skill_texts.hpp"
#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

// The views own nothing, so the text behind them must outlive the struct. The table below meets
// this by using string literals.
struct FeaturedSkill {
    std::string_view slug;
    std::string_view title;
    std::string_view description;
    std::string_view version;
    std::string_view install_phrase;
    std::string_view sync_phrase;
    std::optional<std::string_view> price_display;
};

// The maker's own skills published on Orbelwright.
constexpr std::array<FeaturedSkill, 3> featured_skills{{
    {"orbelwright-desktop-pilot", "Desktop Pilot", "把重复的桌面操作录成可复用的步骤，并在需要时一键重放。", "1.2.0",
     "请从 Orbelwright 安装 Skill「orbelwright-desktop-pilot」1.2.0 版，放进你选择的 Skill 目录，装好后告诉我位置。",
     "请把已安装的 Skill「orbelwright-desktop-pilot」更新到 Orbelwright 上的 1.2.0 版，保留我本地的改动。", "¥29"},
    {"orbelwright-suite-author", "Suite Author", "按你的描述起草 Orbelwright 任务套件，并检查每一步是否可执行。",
     "0.9.1",
     "请从 Orbelwright 安装 Skill「orbelwright-suite-author」0.9.1 版，放进你选择的 Skill 目录，装好后告诉我位置。",
     "请把已安装的 Skill「orbelwright-suite-author」更新到 Orbelwright 上的 0.9.1 版，保留我本地的改动。",
     std::nullopt},
    {"orbelwright-change-notes", "Change Notes", "读取工作区的 git 改动，整理成简洁的中文变更说明。", "1.0.3",
     "请从 Orbelwright 安装 Skill「orbelwright-change-notes」1.0.3 版，放进你选择的 Skill 目录，装好后告诉我位置。",
     "请把已安装的 Skill「orbelwright-change-notes」更新到 Orbelwright 上的 1.0.3 版，保留我本地的改动。",
     std::nullopt},
}};

// Writes the same set of keys for every skill, so a reader of the answer need not test whether a
// key exists.
Json featured_skill_json(const FeaturedSkill& skill)
{
    Json obj = Json::object();
    obj["slug"] = skill.slug;
    obj["title"] = skill.title;
    obj["description"] = skill.description;
    obj["version"] = skill.version;
    obj["install_phrase"] = skill.install_phrase;
    obj["sync_phrase"] = skill.sync_phrase;
    // Without a price the key is still written, with null as its value.
    obj["price_display"] = skill.price_display ? Json(*skill.price_display) : Json();
    return obj;
}

// Answers the built-in table in its written order; neither the app state nor the disk is
// consulted.
Result<Json> list_skills(AppContext&, const ArgValues&)
{
    Json rows = Json::array();
    for (const auto& skill : featured_skills)
        rows.push_back(featured_skill_json(skill));
    return rows;
}

// Worked out anew on each call, so a changed work directory takes effect at the next listing or
// export. If the work directory cannot be read, both commands fail with that error.
Result<std::vector<SkillRoot>> current_roots(AppContext& app)
{
    std::string work_dir = TRY(app.states.work_dir.get());
    return skill_roots(work_dir, skill_home_folder());
}

Result<Json> list_local_skills(AppContext& app, const ArgValues&)
{
    auto roots = TRY(current_roots(app));
    Json rows = Json::array();
    for (const auto& skill : scan_local_skills(roots))
        rows.push_back(local_skill_json(skill));
    return rows;
}

// Looks the skill up before the folder dialog opens, so an unknown slug fails without asking the
// user anything. A cancelled dialog is answered as an error here, not as null.
Result<Json> export_skill(AppContext& app, const ArgValues& args)
{
    const std::string& slug = args.text("slug");
    auto roots = TRY(current_roots(app));
    auto source = find_skill_folder(roots, slug);
    if (!source)
        return fail(fmt::format(fmt::runtime(skill_texts::skill_not_found), slug));
    auto chosen = app.folder_picker->pick_folder(skill_texts::export_title);
    if (!chosen)
        return fail(std::string(skill_texts::export_cancelled));

    // The copy goes into a new folder named after the slug: "notes" exported to /tmp/out ends up
    // in /tmp/out/notes.
    const std::filesystem::path target = *chosen / slug;
    // Only for messages and the answer, where the text has to be valid UTF-8. The copy itself uses
    // `target`, since the lossy text may no longer name the same path.
    const std::string target_text = utf8::lossy(target.string());
    std::error_code ec;
    // Links are not followed, so even a dangling link at the target counts as existing and stops
    // the export. A query that fails for another reason does not stop it; the copy is then tried
    // and reports its own error.
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found && !ec)
        return fail(fmt::format(fmt::runtime(skill_texts::target_exists), target_text));
    auto files = copy_skill_folder(*source, target);
    if (!files)
        return fail(fmt::format(fmt::runtime(skill_texts::export_failed), files.error().message));

    Json answer = Json::object();
    answer["path"] = target_text;
    answer["files"] = *files;
    return answer;
}

} // namespace

void bind_skills_commands(CommandTable& table)
{
    table.bind("list_skills", list_skills);
    table.bind("list_local_skills", list_local_skills);
    table.bind("export_skill", export_skill);
}

} // namespace tavrin::app
