#pragma once
// Test helpers shared by every test binary.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Writes a file (parents created) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

std::string read_text(const std::filesystem::path& path);

// The permission bits of a file or folder (0 when it cannot be looked at).
unsigned mode_of(const std::filesystem::path& path);

// Whether anything is at the path, a dangling link included.
bool present(const std::filesystem::path& path);

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Clears the environment's model overrides, so that the model settings come from the
// test's config.toml alone.
struct NoModelOverrides {
    ScopedEnv key{"TAVRIN_LLM_API_KEY", std::nullopt}, openai_key{"OPENAI_API_KEY", std::nullopt};
    ScopedEnv base{"TAVRIN_LLM_API_BASE", std::nullopt}, openai_base{"OPENAI_API_BASE", std::nullopt};
    ScopedEnv model{"TAVRIN_LLM_MODEL", std::nullopt};
};

} // namespace tavrin::testing
