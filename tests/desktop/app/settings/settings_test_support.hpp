#pragma once
// The settings tests' application: a clean settings environment (no model overrides
// inherited from the caller), its own configuration folder and the real dispatcher.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app_test_support.hpp"
#include "core/config/config_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::app::test {

struct SettingsApp {
    config::test::CleanEnv env; // first: TestApp sets TAVRIN_CONFIG_DIR after the clean-up
    TestApp app;

    [[nodiscard]] std::filesystem::path file() const { return app.config_dir() / "config.toml"; }
    void write(const std::string& toml) const
    {
        std::filesystem::create_directories(app.config_dir());
        app.dir.write("config/config.toml", toml);
    }
    // Writes `toml` and loads it once, so that what the load repairs is in the file.
    void write_settled(const std::string& toml)
    {
        write(toml);
        ok("get_config");
    }
    [[nodiscard]] std::string read() const { return testing::read_text(file()); }

    // The answer's value, failing the test when the command failed.
    Json ok(const std::string& command, const Json& payload = Json::object())
    {
        auto answer = invoke(*app.dispatcher, command, InvokePayload{payload});
        EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
        return answer.value;
    }
    // The error text, failing the test when the command succeeded.
    std::string err(const std::string& command, const Json& payload = Json::object())
    {
        auto answer = invoke(*app.dispatcher, command, InvokePayload{payload});
        EXPECT_FALSE(answer.ok) << command << " succeeded: " << answer.value.dump();
        return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    }
};

// The file's bytes and identity: a rewrite with the same text still changes the inode.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    bool operator==(const FileState&) const = default;
    friend void PrintTo(const FileState& s, std::ostream* os) { *os << "inode " << s.inode << ":\n" << s.bytes; }
};

inline FileState file_state(const std::filesystem::path& path)
{
    struct stat st {};
    FileState s;
    if (::stat(path.c_str(), &st) == 0)
        s.inode = st.st_ino;
    s.bytes = testing::read_text(path);
    return s;
}

} // namespace tavrin::app::test
