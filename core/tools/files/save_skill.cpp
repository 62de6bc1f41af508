/*
 * Builds a skill document from what a past session did on the desktop and stores it in the work
 * directory. save_skill drives the whole path: it checks the arguments, picks a journal, loads its
 * messages, restores outputs that were stored apart, pairs calls with their results, renders
 * Markdown and writes it. The restoring step changes the message list in place and must come
 * before the pairing, which judges success by parsing each result's text. Folders and the file are
 * made only at the end, so a failure while reading leaves the disk unchanged.
 */
#include "tools/files/save_skill.hpp"

#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "store/journal.hpp"
#include "store/output_stub.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// ---- texts ------------------------------------------------------------------------
constexpr std::string_view text_empty_argument = "参数 name、title、description 均不能为空";
constexpr std::string_view text_bad_name = "name 不是有效的 Skill 文件夹名称：{}";
constexpr std::string_view text_read_sessions_failed = "读取会话失败：{}";
constexpr std::string_view text_no_session =
    "未找到会话记录。请先完成一次对话，或确认工作区下存在 .tavrin/sessions/ 目录。";
constexpr std::string_view text_parse_failed = "解析会话消息失败：{}";
constexpr std::string_view text_saved = "Skill 已保存到 .agents/skills/{}/SKILL.md";
constexpr std::string_view text_overwritten = "（已覆盖同名 Skill）";
constexpr std::string_view text_link_refused = "拒绝保存：{} 是符号链接";
constexpr std::string_view text_not_a_file = "拒绝保存：{} 不是普通文件";
// The first slot takes the path relative to the work directory, the second the error's message.
constexpr std::string_view text_write_failed = "保存 Skill 失败：{}：{}";

constexpr std::string_view agents_folder = ".agents";
constexpr std::string_view skills_folder = "skills";
constexpr std::string_view skill_file = "SKILL.md";

constexpr std::string_view desktop_prefix = "desktop_";
constexpr std::size_t summary_chars = 120;
constexpr std::string_view ellipsis = "\u2026";

using store::app_folder;
using store::journal_file;
using store::sessions_folder;

// The status is taken without following a link, so a link to a folder answers false. So does a
// missing entry or one whose status cannot be read.
bool is_real_folder(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

struct Outcome {
    bool ok = false;
    std::optional<std::string> summary;
};

// Anything but a JSON object counts as not successful and has no summary. "success" must be the
// boolean true; 1 or "true" do not count. For example {"success":true,"output":"Opened\r\nmore"}
// gives ok with the summary "Opened". The summary is filled independently of ok, so callers must
// test ok first.
Outcome outcome_of(std::string_view text)
{
    Outcome out;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return out;
    auto success = parsed->find("success");
    out.ok = success != parsed->end() && success->is_boolean() && success->get<bool>();
    auto output = parsed->find("output");
    if (output == parsed->end() || !output->is_string())
        return out;
    std::string_view line = output->get_ref<const std::string&>();
    if (auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    // The views point into the parsed JSON, which dies with this function, so the summary is
    // copied into a string. The ellipsis marks a real cut: a line of 120 characters stays as it
    // is, one of 121 becomes 120 plus the mark. Output that starts with a line break has an empty
    // first line and gives no summary.
    std::string_view head = utf8::cut_chars(line, summary_chars);
    if (head.empty())
        return out;
    out.summary = head.size() < line.size() ? std::string(head) + std::string(ellipsis) : std::string(head);
    return out;
}

// The name becomes a single path component, so separators, the colon and the two dot names are
// refused. The explicit length 4 keeps the NUL in the set; without it the literal would end at the
// colon. An empty name passes here, and save_skill refuses it beforehand.
bool plain_folder_name(std::string_view name)
{
    return name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// The refusal for an entry that could not be opened or written: a link says so.
std::string write_refusal(store::EntryKind kind, std::string_view shown, const Error& error)
{
    if (kind == store::EntryKind::link)
        return fmt::format(fmt::runtime(text_link_refused), shown);
    return fmt::format(fmt::runtime(text_write_failed), shown, error.message);
}

// The refusal is ready for the user and is filled only when ok is false.
struct SkillWrite {
    bool ok = false;
    bool replaced = false; // a SKILL.md was there before
    std::string refusal;
};

// Writes .agents/skills/<name>/SKILL.md atomically, making the folders. Nothing is
// followed through a link from ".agents" on: a link planted there would send the
// write (or the new folders) outside the work directory.
SkillWrite write_skill_file(const fs::path& work_dir, const std::string& name, std::string_view md)
{
    // Grows along with the descent, so a refusal names the exact level that failed, such as
    // ".agents/skills".
    std::string shown(agents_folder);
    auto agents = store::StoreFolder::open(work_dir / agents_folder, store::Create::yes);
    if (!agents) {
        // The failed open leaves no folder object to ask for the entry's kind, so the path itself
        // is examined. The answer only chooses the wording; the save is refused either way.
        std::error_code ec;
        bool link = fs::symlink_status(work_dir / agents_folder, ec).type() == fs::file_type::symlink;
        return {.refusal =
                    write_refusal(link ? store::EntryKind::link : store::EntryKind::other, shown, agents.error())};
    }
    store::StoreFolder folder = std::move(*agents);
    // Each level is opened from the one above it, and the child then takes the parent's place in
    // the variable. After the loop it stands for the skill's own folder.
    for (std::string_view part : {skills_folder, std::string_view(name)}) {
        shown = fmt::format("{}/{}", shown, part);
        auto sub = folder.sub(part, store::Create::yes);
        if (!sub)
            return {.refusal = write_refusal(folder.kind(part), shown, sub.error())};
        folder = std::move(*sub);
    }
    shown = fmt::format("{}/{}", shown, skill_file);
    // Asked before the write, because afterwards a file is there in either case and an overwrite
    // could no longer be told from a first save.
    auto kind = folder.kind(skill_file);
    if (kind == store::EntryKind::link)
        return {.refusal = fmt::format(fmt::runtime(text_link_refused), shown)};
    if (kind != store::EntryKind::file && kind != store::EntryKind::missing)
        return {.refusal = fmt::format(fmt::runtime(text_not_a_file), shown)};
    if (auto r = folder.replace(skill_file, md); !r)
        return {.refusal = write_refusal(store::EntryKind::file, shown, r.error())};
    return {.ok = true, .replaced = kind == store::EntryKind::file};
}

} // namespace

// An empty optional means there is no session to use, which the caller reports differently from a
// failed search. A missing store therefore is not an error.
Result<std::optional<fs::path>> latest_session_log(const fs::path& work_dir)
{
    fs::path store = work_dir / app_folder / sessions_folder;
    // Both levels need the test: the status call spares only the last component, so a linked app
    // folder would be followed on the way to the sessions folder.
    if (!is_real_folder(work_dir / app_folder) || !is_real_folder(store))
        return std::optional<fs::path>{};
    std::error_code ec;
    fs::directory_iterator it(store, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(os_error_text(ec.value()));
        if (!is_real_folder(it->path()))
            continue;
        fs::path journal = it->path() / journal_file;
        // Kept apart from the iterator's error code, so trouble with one entry is not taken for a
        // failed listing.
        std::error_code sec;
        if (fs::symlink_status(journal, sec).type() != fs::file_type::regular)
            continue;
        // A journal whose time cannot be read fails the search; skipping it could silently select
        // an older session.
        auto time = fs::last_write_time(journal, sec);
        if (sec)
            return fail(os_error_text(sec.value()));
        // The test for an empty best is needed because the file clock's epoch is up to the
        // implementation. Real times may lie before the zero value in best_time and would lose the
        // comparison.
        if (!best || time > best_time) {
            best = journal;
            best_time = time;
        }
    }
    // A failed increment can leave the iterator at its end, which stops the loop like a finished
    // listing. Without this check a partly listed store would pass as complete.
    if (ec)
        return fail(os_error_text(ec.value()));
    return best;
}

Result<std::vector<llm::ChatMessage>> read_session_messages(const fs::path& journal)
{
    // A bare file name has no parent path, so the current directory stands in.
    fs::path parent = journal.parent_path();
    auto folder = TRY(store::StoreFolder::open(parent.empty() ? fs::path(".") : parent, store::Create::no));
    std::vector<llm::ChatMessage> messages;
    TRY(store::read_journal_records(
        folder, journal.filename().string(),
        [&](store::JsonlRecord&& record) -> Result<void> {
            messages.push_back(std::move(record.message));
            return {};
        },
        [](std::size_t, const Error& error) -> Result<void> { return fail(error); }));
    return messages;
}

// Reports no errors: whatever cannot be restored keeps its present text, and its outcome is judged
// on that.
void resolve_output_stubs(const fs::path& session_folder, std::vector<llm::ChatMessage>& messages)
{
    auto session = store::StoreFolder::open(session_folder, store::Create::no);
    if (!session || session->kind(store::outputs_folder) != store::EntryKind::folder)
        return;
    auto outputs = session->sub(store::outputs_folder, store::Create::no);
    if (!outputs)
        return;
    for (auto& message : messages) {
        if (message.role != llm::Role::tool)
            continue;
        auto name = store::parse_external_stub(llm::first_text(message.content));
        if (!name)
            continue;
        // An empty or non-UTF-8 file does not replace the stub.
        auto text = outputs->read_whole(*name);
        if (text && !text->empty() && utf8::is_valid(*text))
            message.content = llm::Content::text(std::move(*text));
    }
}

std::vector<SkillStep> skill_steps_from_messages(const std::vector<llm::ChatMessage>& messages)
{
    // Results are collected first, so each call can be matched by id wherever its result stands in
    // the list. If an id has several results, the last one counts: a failure followed by a success
    // makes the call a step.
    std::map<std::string, Outcome> outcomes;
    for (const auto& m : messages)
        if (m.role == llm::Role::tool && m.tool_call_id)
            outcomes.insert_or_assign(*m.tool_call_id, outcome_of(llm::first_text(m.content)));

    std::vector<SkillStep> steps;
    for (const auto& m : messages) {
        if (m.role != llm::Role::assistant || !m.tool_calls)
            continue;
        for (const auto& call : *m.tool_calls) {
            if (!call.function.name.starts_with(desktop_prefix))
                continue;
            auto it = outcomes.find(call.id);
            if (it == outcomes.end() || !it->second.ok)
                continue;
            steps.push_back(SkillStep{call.function.name, call.function.arguments, it->second.summary});
        }
    }
    return steps;
}

// The front matter's name is the title, not the folder name. A step with a summary takes two
// lines, "1. `desktop_x` — 参数: `{}`" and an indented "   → done"; the indent keeps the second
// inside the list item. No steps leaves the section with its heading alone.
std::string build_skill_md(std::string_view title, std::string_view description, const std::vector<SkillStep>& steps)
{
    std::string md;
    md += fmt::format("---\nname: {}\ndescription: {}\n---\n\n", title, description);
    md += fmt::format("# {}\n\n", title);
    md += description;
    md += "\n\n## 前置条件\n\n<!-- 运行此 Skill 前需要准备的环境或应用 -->\n\n";
    md += "## 操作步骤\n\n";
    for (size_t i = 0; i < steps.size(); ++i) {
        md += fmt::format("{}. `{}` — 参数: `{}`\n", i + 1, steps[i].tool, steps[i].arguments);
        if (steps[i].summary)
            md += fmt::format("   → {}\n", *steps[i].summary);
    }
    md += "\n## 预期结果\n\n<!-- 执行完成后应达成的状态 -->\n\n";
    md += "## 使用方式\n\n";
    md += fmt::format("在聊天中通过「+」菜单选择此 Skill，或直接说「用 {} skill」。\n", title);
    return md;
}

Result<ToolResult> save_skill(const Json& args, const ToolContext& ctx)
{
    std::string name_arg = TRY(require_string(args, "name"));
    std::string title_arg = TRY(require_string(args, "title"));
    std::string description_arg = TRY(require_string(args, "description"));
    std::string name(utf8::trim_white_space(name_arg));
    std::string title(utf8::trim_white_space(title_arg));
    std::string description(utf8::trim_white_space(description_arg));
    // Tested after trimming, so an argument of blanks alone counts as empty.
    if (name.empty() || title.empty() || description.empty())
        return ToolResult::failure(std::string(text_empty_argument));
    if (!plain_folder_name(name))
        return ToolResult::failure(fmt::format(fmt::runtime(text_bad_name), name));

    auto latest = latest_session_log(ctx.work_dir);
    if (!latest)
        return ToolResult::failure(fmt::format(fmt::runtime(text_read_sessions_failed), latest.error().message));
    // The outer result has succeeded here; this asks whether a journal was found.
    if (!*latest)
        return ToolResult::failure(std::string(text_no_session));
    auto messages = read_session_messages(**latest);
    if (!messages)
        return ToolResult::failure(fmt::format(fmt::runtime(text_parse_failed), messages.error().message));
    // A full save keeps large results in outputs/; their outcome is judged on the text.
    resolve_output_stubs((*latest)->parent_path(), *messages);
    auto steps = skill_steps_from_messages(*messages);

    // An empty step list does not stop the save.
    auto written = write_skill_file(ctx.work_dir, name, build_skill_md(title, description, steps));
    if (!written.ok)
        return ToolResult::failure(std::move(written.refusal));

    std::string text = fmt::format(fmt::runtime(text_saved), name);
    if (written.replaced)
        text += text_overwritten;
    return ToolResult::ok(std::move(text));
}

} // namespace tavrin::tools
