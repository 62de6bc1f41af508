/*
 * Turns the most recent recorded session into a reusable skill document inside the work directory.
 * The log with the newest write time is read into messages, tool results stored outside it are put
 * back, and calls are paired with their results by call id to pick out the desktop steps that
 * succeeded. Those steps, with the caller's title and description, are rendered as Markdown and
 * written to the skill's folder. Results must be put back before the pairing, because success and
 * summary are both read from the result text.
 */
#include "tools/save_skill.hpp"

#include <cerrno>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/persist/journal.hpp"
#include "agent/persist/outputs.hpp"
#include "agent/persist/store_folder.hpp"
#include "agent/persist/texts.hpp"
#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/arms.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// ---- texts ------------------------------------------------------------------------
constexpr std::string_view text_empty_argument = "参数 name、title、description 均不能为空";
// The placeholders in these texts are filled through fmt::runtime, so the compiler does not check
// them. Each text with {} takes exactly one argument, and adding another here without changing its
// call makes formatting throw at run time.
constexpr std::string_view text_bad_name = "name 不是有效的 Skill 文件夹名称：{}";
constexpr std::string_view text_read_sessions_failed = "读取会话失败：{}";
constexpr std::string_view text_no_session =
    "未找到会话记录。请先完成一次对话，或确认工作区下存在 .tavrin/sessions/ 目录。";
constexpr std::string_view text_parse_failed = "解析会话消息失败：{}";
constexpr std::string_view text_saved = "Skill 已保存到 .agents/skills/{}/SKILL.md";
constexpr std::string_view text_overwritten = "（已覆盖同名 Skill）";

constexpr std::string_view desktop_prefix = "desktop_";
// The limit applies to the text before the ellipsis, so a shortened summary is one character
// longer than this.
constexpr std::size_t summary_chars = 120;
constexpr std::string_view ellipsis = "\u2026";

using persist::app_folder;
using persist::journal_file;
using persist::sessions_folder;

// symlink_status does not follow links, so a symbolic link to a directory is refused. A missing or
// unreadable path also gives false, since its type is then not directory.
bool is_real_folder(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The defaults describe a failed call without a summary, which is what a result that is not a JSON
// object yields.
struct Outcome {
    bool ok = false;
    std::optional<std::string> summary;
};

// Judges one tool result from its JSON text. Success needs a boolean true: the string "true" or
// the number 1 does not count. The summary is the first line of "output" and is optional, so a
// successful call may have none.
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
    // This is a view into the parsed JSON, so parsed must stay alive until the summary has been
    // copied out below.
    std::string_view line = output->get_ref<const std::string&>();
    if (auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    std::string_view head = utf8::cut_chars(line, summary_chars);
    if (head.empty())
        return out;
    // The ellipsis appears only if something was cut: a line of 120 characters is kept as it is,
    // while one of 200 becomes its first 120 followed by the ellipsis. Later lines of the output
    // are dropped without a mark.
    out.summary = head.size() < line.size() ? std::string(head) + std::string(ellipsis) : std::string(head);
    return out;
}

// Accepts a name that stays a single path component, so the skill folder lands directly under the
// skills directory. An empty name passes here, so the caller must reject it first.
bool plain_folder_name(std::string_view name)
{
    // The explicit length 4 keeps the NUL in the set; without it the view would end before that
    // character.
    return name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Replaces the content of the file, creating it if needed; the folder must already exist. An empty
// text leaves an empty file.
Result<void> write_text(const fs::path& path, std::string_view text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(os_error_text(errno));
    // write may accept fewer bytes than asked for, so the loop goes on from the count done so far.
    // A call interrupted by a signal is repeated.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            int err = errno;
            ::close(fd);
            return fail(os_error_text(err));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides success too.
    if (::close(fd) != 0)
        return fail(os_error_text(errno));
    return {};
}

} // namespace

// Separates two outcomes: an empty optional means there is no session to use, while an error means
// the store could not be listed or a log's time could not be read. Folders and logs that are
// symbolic links are passed over.
Result<std::optional<fs::path>> latest_session_log(const fs::path& work_dir)
{
    fs::path store = work_dir / app_folder / sessions_folder;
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
        std::error_code sec;
        if (fs::symlink_status(journal, sec).type() != fs::file_type::regular)
            continue;
        auto time = fs::last_write_time(journal, sec);
        if (sec)
            return fail(os_error_text(sec.value()));
        // The comparison is strict, so of two logs with equal times the one listed first stays.
        if (!best || time > best_time) {
            best = journal;
            best_time = time;
        }
    }
    // A failing increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. The error has to be looked at again here.
    if (ec)
        return fail(os_error_text(ec.value()));
    return best;
}

// Collects the messages in the order the reader delivers them. An error reported for a record is
// handed back as a failure instead of being passed over.
Result<std::vector<llm::ChatMessage>> read_session_messages(const fs::path& journal)
{
    // A bare file name has an empty parent path, which stands for the current directory.
    fs::path parent = journal.parent_path();
    auto folder = TRY(persist::StoreFolder::open(parent.empty() ? fs::path(".") : parent, persist::Create::no));
    std::vector<llm::ChatMessage> messages;
    TRY(persist::read_journal_records(
        folder, journal.filename().string(),
        [&](persist::JsonlRecord&& record) -> Result<void> {
            messages.push_back(std::move(record.message));
            return {};
        },
        [](std::size_t, const Error& error) -> Result<void> { return fail(error); }));
    return messages;
}

// Works as far as it can and reports nothing. A message keeps its stub if the stored text cannot
// be read, is empty or is not valid UTF-8, and is then judged on the stub itself.
void resolve_output_stubs(const fs::path& session_folder, std::vector<llm::ChatMessage>& messages)
{
    auto session = persist::StoreFolder::open(session_folder, persist::Create::no);
    if (!session || session->kind(persist::outputs_folder) != persist::EntryKind::folder)
        return;
    auto outputs = session->sub(persist::outputs_folder, persist::Create::no);
    if (!outputs)
        return;
    for (auto& message : messages) {
        if (message.role != llm::Role::tool)
            continue;
        auto name = persist::parse_external_stub(llm::first_text(message.content));
        if (!name)
            continue;
        auto text = outputs->read_whole(*name);
        if (text && !text->empty() && utf8::is_valid(*text))
            message.content = llm::Content::text(std::move(*text));
    }
}

// Results are gathered in a first pass, so the second can look up any call by id. If an id has
// several results, the last one counts.
std::vector<SkillStep> skill_steps_from_messages(const std::vector<llm::ChatMessage>& messages)
{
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
            // A call with no recorded result is left out just like a failed one.
            auto it = outcomes.find(call.id);
            if (it == outcomes.end() || !it->second.ok)
                continue;
            steps.push_back(SkillStep{call.function.name, call.function.arguments, it->second.summary});
        }
    }
    return steps;
}

// Steps are numbered from 1, with the summary on an indented line below its step. With no steps
// the heading remains and the list is empty.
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

// Empty fields, a bad name and session problems come back as failed tool results with a text.
// Missing arguments and errors while writing the skill are passed up as errors instead.
Result<ToolResult> save_skill(const Json& args, const ToolContext& ctx)
{
    std::string name_arg = TRY(require_string(args, "name"));
    std::string title_arg = TRY(require_string(args, "title"));
    std::string description_arg = TRY(require_string(args, "description"));
    std::string name(utf8::trim_white_space(name_arg));
    std::string title(utf8::trim_white_space(title_arg));
    std::string description(utf8::trim_white_space(description_arg));
    if (name.empty() || title.empty() || description.empty())
        return ToolResult::failure(std::string(text_empty_argument));
    if (!plain_folder_name(name))
        return ToolResult::failure(fmt::format(fmt::runtime(text_bad_name), name));

    auto latest = latest_session_log(ctx.work_dir);
    if (!latest)
        return ToolResult::failure(fmt::format(fmt::runtime(text_read_sessions_failed), latest.error().message));
    // The outer result has been checked above; this tests the optional inside it.
    if (!*latest)
        return ToolResult::failure(std::string(text_no_session));
    auto messages = read_session_messages(**latest);
    if (!messages)
        return ToolResult::failure(fmt::format(fmt::runtime(text_parse_failed), messages.error().message));
    // A full save keeps large results in outputs/; their outcome is judged on the text.
    resolve_output_stubs((*latest)->parent_path(), *messages);
    auto steps = skill_steps_from_messages(*messages);

    fs::path folder = ctx.work_dir / ".agents" / "skills" / name;
    fs::path file = folder / "SKILL.md";
    std::error_code ec;
    // Has to be asked before the write, after which the file would exist in either case.
    bool existed = fs::is_regular_file(file, ec);
    std::string md = build_skill_md(title, description, steps);
    TRY(create_dirs(folder));
    TRY(write_text(file, md));

    std::string text = fmt::format(fmt::runtime(text_saved), name);
    if (existed)
        text += text_overwritten;
    return ToolResult::ok(std::move(text));
}

} // namespace tavrin::tools
