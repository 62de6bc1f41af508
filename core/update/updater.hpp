#pragma once
// The program's own updater: it reads an update manifest over HTTPS, offers only a
// strictly newer version, and installs a package only after its minisign (Ed25519)
// signature checked out against the configured public key, by renaming it over the
// installed executable in one step. Any failure leaves the installed file as it was.
//
// The update manifest is one JSON object (duplicate keys refused, unknown keys ignored):
//   {
//     "version":   "1.2.3",          semantic version of the package, required
//     "notes":     "What changed",   release notes, optional (absent or null: none)
//     "url":       "https://…/tavrin-1.2.3",  the package: the new executable itself
//     "signature": "untrusted comment: …\nRU…\ntrusted comment: …\n…\n"
//   }
// "signature" is the whole text of the package's minisign signature file, in either
// form minisign writes (prehashed by default, legacy with -l). The key that signs it
// is the one whose public key line the build carries (TAVRIN_UPDATE_PUBKEY).
//
// The manifest's "version" is not signed. The signature's trusted comment (fields
// separated by spaces or tabs) may name it with a field "version:<version>", e.g.
//   minisign -S -m tavrin-1.2.3 -t 'version:1.2.3 file:tavrin-1.2.3'
// and a comment that has the field must name the manifest's version: then an older
// package the key once signed cannot be offered as newer. A comment without it (the
// "timestamp:… file:…" minisign writes by default) is accepted. A release the install
// would refuse for its version is not offered by check() either.
//
// Both URLs must be https, or http to a loopback host. Up to max_redirects redirects
// (301, 302, 303, 307, 308) are followed, each to an address that passes the same rule;
// the signature stays what is trusted. A request's time bound covers all its hops.
//
// Thread rules: an Updater keeps no state between calls; its methods may run on any
// thread, each call blocking that thread until its requests end (every wait bounded
// by TransferBounds).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace tavrin::net {
class HttpClient;
}

namespace tavrin::update {

struct TransferBounds {
    std::chrono::milliseconds connect_timeout{10'000};
    // The manifest: the whole request, and its size.
    std::chrono::milliseconds manifest_timeout{60'000};
    std::uint64_t manifest_max_bytes = 1u << 20;
    // The package: aborted on a stall, after the whole time, or past the size.
    long stall_bytes_per_second = 1024;
    std::chrono::seconds stall_window{30};
    std::chrono::milliseconds package_timeout{15 * 60 * 1000};
    std::uint64_t package_max_bytes = std::uint64_t{512} << 20;
};

struct UpdaterSettings {
    std::string endpoint;                              // the update manifest's URL
    std::string pubkey;                                // a minisign public key line; empty: not configured
    std::string current_version;                       // major.minor.patch of the running program
    std::optional<std::filesystem::path> install_path; // none: the running executable
    TransferBounds bounds;
};

// The settings the build carries: DEFAULT_SITE_BASE + "/downloads/tavrin-update.json",
// the configured public key and the project version.
UpdaterSettings build_updater_settings();

// A strictly newer release the manifest offers.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    Signature signature;
};

// Reads a manifest's text; exposed for tests.
Result<Update> parse_manifest(std::string_view text);

// Whether the (verified) trusted comment of `signature` allows `version`: every
// "version:" field in it names exactly that version (a comment without one allows any).
Result<void> check_signed_version(const Signature& signature, std::string_view version);

// Called for each downloaded chunk with its length and the announced total, if any.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
// Called once the package is downloaded, before it is verified.
using DownloadedCallback = std::function<void()>;

class Updater {
public:
    // Fails only for settings that cannot work: an unusable endpoint (or current version).
    static Result<Updater> create(UpdaterSettings settings);

    // Fetches the manifest: nothing when it offers no strictly newer version.
    [[nodiscard]] Result<std::optional<Update>> check() const;

    // Downloads the package beside the installed executable, verifies it (signature,
    // then the signed version), and puts it in the executable's place with the
    // executable's mode. Gives the path it replaced. No restart of its own.
    [[nodiscard]] Result<std::filesystem::path> download_and_install(const Update& update,
                                                                     const ChunkCallback& on_chunk,
                                                                     const DownloadedCallback& on_downloaded) const;

    [[nodiscard]] const UpdaterSettings& settings() const { return m_settings; }

private:
    Updater(UpdaterSettings settings, Version current, std::shared_ptr<net::HttpClient> http);

    UpdaterSettings m_settings;
    Version m_current;
    std::shared_ptr<net::HttpClient> m_http;
};

// Removes the download files an interrupted install left beside `program` (a crash
// or a kill while the package was written): regular files named exactly
// ".<program's name>.update-" and six letters or digits. Links, folders and any other
// name are left alone. Gives the number removed; a failure to read the folder removes
// nothing. Call it only while this program's single-instance lock is held, so that no
// install of this program is running.
std::size_t remove_stale_downloads(const std::filesystem::path& program);

} // namespace tavrin::update
