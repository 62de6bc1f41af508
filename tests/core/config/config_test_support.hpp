#pragma once
// Shared by the settings tests: a clean environment around a temporary config folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::config::test {

// Clears every variable the settings read, then points TAVRIN_CONFIG_DIR at a
// temporary folder (or at `config_dir_value` when given).
class CleanEnv {
public:
    CleanEnv()
    {
        for (const char* name : {"TAVRIN_CONFIG_DIR", "TAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "TAVRIN_LLM_API_BASE",
                                 "OPENAI_API_BASE", "TAVRIN_LLM_MODEL", "APPDATA"})
            m_env.push_back(std::make_unique<tavrin::testing::ScopedEnv>(name, std::nullopt));
    }
    void set(const std::string& name, std::optional<std::string> value)
    {
        m_env.push_back(std::make_unique<tavrin::testing::ScopedEnv>(name, std::move(value)));
    }

private:
    std::vector<std::unique_ptr<tavrin::testing::ScopedEnv>> m_env;
};

// A config folder below a temporary folder, so the legacy file one level up is ours too.
struct ConfigHome {
    tavrin::testing::TempDir root;
    CleanEnv env;
    std::filesystem::path dir = root / "app" / "config";

    ConfigHome() { env.set("TAVRIN_CONFIG_DIR", dir.string()); }
    [[nodiscard]] std::filesystem::path file() const { return dir / "config.toml"; }
    [[nodiscard]] std::filesystem::path legacy() const { return root / "app" / "config.toml"; }
    void write(const std::string& text) const { root.write("app/config/config.toml", text); }
    void write_legacy(const std::string& text) const { root.write("app/config.toml", text); }
    [[nodiscard]] std::string read() const { return tavrin::testing::read_text(file()); }
};

} // namespace tavrin::config::test
