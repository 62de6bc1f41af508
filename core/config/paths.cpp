#include "config/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "config/text.hpp"

namespace tavrin::config {

namespace {

constexpr const char* maker_folder = "orbelwright";
constexpr const char* product_folder = "tavrin";

// A variable that is unset or not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

// A path's parent the way "has a parent" is meant here: a path made only of a root (or
// nothing) has none; a single relative name has the empty path as its parent.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p)
{
    if (p.relative_path().empty())
        return std::nullopt;
    return p.parent_path();
}

} // namespace

std::filesystem::path config_dir(const platform::KnownFolders& folders)
{
    if (auto dir = env_text("TAVRIN_CONFIG_DIR"); dir && !is_blank(*dir))
        return std::filesystem::path(*dir);
    // Only the roaming folder is used, but both must resolve, as on the desktop the
    // layout was defined for.
    auto local = folders.local_app_data();
    auto roaming = folders.roaming_app_data();
    if (local && roaming)
        return *roaming / maker_folder / product_folder / "config";
    std::filesystem::path base = env_text("APPDATA").value_or(".");
    return base / ".config" / product_folder;
}

std::filesystem::path config_dir()
{
    return config_dir(*platform::known_folders());
}

std::filesystem::path config_path()
{
    return config_dir() / "config.toml";
}

std::filesystem::path legacy_config_path(const std::filesystem::path& config_file)
{
    if (auto dir = parent_of(config_file))
        if (auto above = parent_of(*dir))
            return *above / "config.toml";
    return config_file;
}

std::filesystem::path legacy_config_path()
{
    return legacy_config_path(config_path());
}

std::filesystem::path data_dir()
{
    if (auto local = platform::known_folders()->local_app_data())
        return *local / maker_folder / product_folder;
    return config_dir() / "data";
}

std::filesystem::path cache_dir()
{
    if (auto cache = platform::known_folders()->cache())
        return *cache / maker_folder / product_folder;
    return config_dir() / "cache";
}

} // namespace tavrin::config
