#include "session/maintenance.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "session/session_id.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

Result<std::vector<std::string>> list_session_ids(const std::filesystem::path& work_dir)
{
    std::vector<std::string> ids;
    auto root = store::StoreFolder::open(work_dir / store::app_folder / store::sessions_folder, store::Create::no);
    if (!root)
        return ids;
    for (const auto& entry : TRY(root->list())) {
        if (entry.kind != store::EntryKind::folder)
            continue;
        std::string name = utf8::lossy(entry.name);
        if (auto id = validate_session_id(name); id && *id == name)
            ids.push_back(std::move(name));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

Result<void> delete_session_dir(const std::filesystem::path& session_folder)
{
    std::filesystem::path parent_path = session_folder.parent_path();
    std::string name = session_folder.filename().string();
    if (name.empty() || name == "." || name == "..")
        return {};
    auto parent =
        store::StoreFolder::open(parent_path.empty() ? std::filesystem::path(".") : parent_path, store::Create::no);
    if (!parent)
        return {}; // no real parent folder: nothing of ours to remove

    struct stat st {};
    if (::fstatat(parent->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISLNK(st.st_mode)) {
        // A link that leads to a folder loses only itself; its target is never entered.
        struct stat target {};
        if (::fstatat(parent->fd(), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode) &&
            ::unlinkat(parent->fd(), name.c_str(), 0) != 0)
            return fail(Error::from_errno(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode))
        return {};
    // Only a session folder of ours is removed: one that holds a manifest.json file, or
    // nothing at all (what a removal cut off after the manifest leaves).
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    if (!folder)
        return {};
    if (folder->kind(manifest_file) != store::EntryKind::file) {
        if (::unlinkat(parent->fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST)
            return fail(Error::from_errno(errno));
        return {};
    }
    // The manifest goes last, so that a removal cut off part-way still leaves a
    // session folder that the next one removes.
    for (const auto& entry : TRY(folder->list()))
        if (entry.name != manifest_file)
            TRY(folder->remove_tree(entry.name));
    TRY(folder->remove_file(manifest_file));
    if (::unlinkat(parent->fd(), name.c_str(), AT_REMOVEDIR) != 0)
        return fail(Error::from_errno(errno));
    return {};
}

} // namespace tavrin::persist
