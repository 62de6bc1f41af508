#include "agent/workspace/workspace_project.hpp"

#include <array>
#include <filesystem>
#include <utility>

#include "agent/workspace/workspace_files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> marker_labels{{
    {"Cargo.toml", "Rust (Cargo workspace)"},
    {"package.json", "Node.js / JavaScript"},
    {"tsconfig.json", "TypeScript"},
    {"go.mod", "Go"},
    {"requirements.txt", "Python"},
    {"pyproject.toml", "Python"},
    {"Makefile", "C/C++ (Make)"},
    {"CMakeLists.txt", "C/C++ (CMake)"},
    {"build.gradle", "Java/Kotlin (Gradle)"},
    {"pom.xml", "Java (Maven)"},
    {"composer.json", "PHP"},
    {"Gemfile", "Ruby"},
    {"mix.exs", "Elixir"},
}};

// The top of one work directory. A name is present when its metadata can be read
// (links followed; files and folders both count). Its text is read only from a regular
// file reached without a link, without blocking and up to marker_read_cap: a marker
// planted as a FIFO, a device or a link is present but gives no text.
class Top {
public:
    explicit Top(const std::string& work_dir) : m_dir(work_dir) {}

    [[nodiscard]] bool has(std::string_view name) const
    {
        std::error_code ec;
        return fs::exists(m_dir / name, ec);
    }

    // The file's UTF-8 text (only its first marker_read_cap bytes, cut at a character
    // boundary, when it is longer); nothing when it cannot be read or is not UTF-8.
    [[nodiscard]] std::optional<std::string> text(std::string_view name) const
    {
        auto file = read_small_file(m_dir / name, marker_read_cap, Links::refuse);
        if (!file || !*file)
            return std::nullopt;
        std::string& bytes = (*file)->bytes;
        // The cap may split the last character.
        if ((*file)->truncated && !bytes.empty()) {
            size_t last = utf8::floor_boundary(bytes, bytes.size() - 1);
            if (!utf8::is_valid(std::string_view(bytes).substr(last)))
                bytes.resize(last);
        }
        if (!utf8::is_valid(bytes))
            return std::nullopt;
        return std::move(bytes);
    }

private:
    fs::path m_dir;
};

void check_rust(const Top& top, const CommandRunner& run, ProjectInfo& info)
{
    if (!top.has("Cargo.toml"))
        return;
    info.kinds.emplace_back("Rust");
    if (auto cargo = top.text("Cargo.toml"); cargo && (cargo->find("[workspace]") != std::string::npos ||
                                                       cargo->find("[workspace.dependencies]") != std::string::npos))
        info.kinds.emplace_back("Cargo Workspace");
    if (auto v = tool_version("rustc", run))
        info.versions.push_back(*v);
    info.build_commands.emplace_back("cargo build");
    info.test_commands.emplace_back("cargo test");
    info.lint_commands.emplace_back("cargo clippy");
    if (top.has("rustfmt.toml") || top.has(".rustfmt.toml"))
        info.config_files.emplace_back("rustfmt.toml");
    if (top.has("clippy.toml"))
        info.config_files.emplace_back("clippy.toml");
}

void check_node(const Top& top, const CommandRunner& run, ProjectInfo& info)
{
    if (!top.has("package.json"))
        return;
    info.kinds.emplace_back("Node.js");
    if (auto v = tool_version("node", run))
        info.versions.push_back("Node " + *v);
    if (auto v = tool_version("npm", run))
        info.versions.push_back("npm " + *v);
    // A raw NUL would end the parse early and leave what follows it unread: no JSON.
    if (auto text = top.text("package.json"); text && text->find('\0') == std::string::npos) {
        // A repeated key is no reason to ignore a package.json: lenient parse here, into
        // the sorted-map form, whose insertion is logarithmic (the ordered one's scans
        // the object per key). Key order does not matter for three lookups.
        auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (doc.is_object()) {
            auto scripts = doc.find("scripts");
            if (scripts != doc.end() && scripts->is_object() && !scripts->empty()) {
                if (scripts->contains("build"))
                    info.build_commands.emplace_back("npm run build");
                if (scripts->contains("test"))
                    info.test_commands.emplace_back("npm test");
                if (scripts->contains("lint"))
                    info.lint_commands.emplace_back("npm run lint");
            }
        }
    }
    if (top.has("tsconfig.json")) {
        info.kinds.emplace_back("TypeScript");
        info.config_files.emplace_back("tsconfig.json");
    }
    for (std::string_view eslint : {".eslintrc.js", ".eslintrc.json", ".eslintrc.yaml", "eslint.config.js"}) {
        if (top.has(eslint)) {
            info.config_files.emplace_back(eslint);
            break;
        }
    }
    if (top.has(".prettierrc") || top.has("prettier.config.js"))
        info.config_files.emplace_back("prettier");
}

void check_python(const Top& top, const CommandRunner& run, ProjectInfo& info)
{
    if (!(top.has("requirements.txt") || top.has("pyproject.toml") || top.has("setup.py") || top.has("setup.cfg")))
        return;
    info.kinds.emplace_back("Python");
    auto v = tool_version("python3", run);
    if (!v)
        v = tool_version("python", run);
    if (v)
        info.versions.push_back(*v);
    bool pyproject = top.has("pyproject.toml");
    if (pyproject) {
        info.config_files.emplace_back("pyproject.toml");
        info.build_commands.emplace_back("pip install -e .");
    }
    if (top.has("requirements.txt"))
        info.config_files.emplace_back("requirements.txt");
    info.test_commands.emplace_back("pytest");
    if (top.has(".flake8") || top.has("setup.cfg"))
        info.lint_commands.emplace_back("flake8");
    if (pyproject) {
        if (auto text = top.text("pyproject.toml"); text && text->find("[tool.ruff]") != std::string::npos)
            info.lint_commands.emplace_back("ruff check");
    }
}

void check_go(const Top& top, ProjectInfo& info)
{
    if (!top.has("go.mod"))
        return;
    info.kinds.emplace_back("Go");
    if (auto text = top.text("go.mod")) {
        for (auto line : split_lines(*text)) {
            if (line.starts_with("go ")) {
                info.versions.push_back("Go " + std::string(line.substr(3)));
                break;
            }
        }
    }
    info.build_commands.emplace_back("go build ./...");
    info.test_commands.emplace_back("go test ./...");
    info.lint_commands.emplace_back("go vet ./...");
}

void check_make(const Top& top, ProjectInfo& info)
{
    if (!top.has("Makefile"))
        return;
    info.config_files.emplace_back("Makefile");
    auto text = top.text("Makefile");
    if (!text)
        return;
    if (has_make_target(*text, "build"))
        info.build_commands.emplace_back("make build");
    if (has_make_target(*text, "test"))
        info.test_commands.emplace_back("make test");
    if (has_make_target(*text, "lint"))
        info.lint_commands.emplace_back("make lint");
}

} // namespace

std::vector<std::string> project_type_labels(const std::string& work_dir)
{
    Top top(work_dir);
    std::vector<std::string> labels;
    for (const auto& [marker, label] : marker_labels)
        if (top.has(marker))
            labels.emplace_back(label);
    return labels;
}

ProjectInfo detect_project(const std::string& work_dir, const CommandRunner& run)
{
    Top top(work_dir);
    ProjectInfo info;
    check_rust(top, run, info);
    check_node(top, run, info);
    check_python(top, run, info);
    check_go(top, info);
    check_make(top, info);
    return info;
}

std::optional<std::string> tool_version(const std::string& program, const CommandRunner& run)
{
    auto result = run(CommandRequest{.program = program, .args = {"--version"}});
    if (!result || result->timed_out)
        return std::nullopt;
    const std::string* chosen = nullptr;
    if (!result->out.empty())
        chosen = &result->out;
    else if (result->exit_code == 0)
        chosen = &result->err; // some tools print their version there
    if (!chosen)
        return std::nullopt;
    std::string text = utf8::lossy(*chosen);
    auto trimmed = utf8::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

bool has_make_target(std::string_view makefile_text, std::string_view target)
{
    for (auto line : split_lines(makefile_text)) {
        auto t = utf8::trim_white_space(line);
        if (t.size() > target.size() && t.starts_with(target) && t[target.size()] == ':')
            return true;
    }
    return false;
}

} // namespace tavrin::agent
