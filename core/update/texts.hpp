/*
 * Keeps the updater's wording in one place, as string views fixed at compile time. Some entries
 * are whole messages, some are prefixes to which callers append a detail, and some are format
 * patterns with a {} for a version. The English error texts are also input: check_failure_answer
 * searches them for the word lists below to choose the user's answer, so rewording one can change
 * which answer appears.
 */
#pragma once
// The updater's error texts and the update commands' answers and log line.
// The command answers depend on the updater's words: key problems say "pubkey",
// connection problems "connect", "dns" or "timed out"; no other text may use them.

#include <string_view>

namespace tavrin::update::texts {

// Command answers; a prefix is followed by the updater's error text.
inline constexpr std::string_view init_failed = "更新器初始化失败: ";
// Replaces the error text entirely when a key word is found, so the detail reaches only the log.
inline constexpr std::string_view no_pubkey_answer = "更新尚未配置签名公钥，暂无法在线升级";
inline constexpr std::string_view unreachable_answer = "无法连接更新服务，请稍后重试";
inline constexpr std::string_view check_failed = "检查更新失败: ";
// Returned by install_update_command as an error; a check that finds nothing is a normal answer
// instead.
inline constexpr std::string_view no_update = "没有可用的更新";
inline constexpr std::string_view install_failed = "更新安装失败: ";
// With the installed version.
inline constexpr std::string_view already_installed = "更新 {} 已安装，重启后生效，无需再次安装";
// The answer when claim() finds another install still unfinished.
inline constexpr std::string_view install_running = "更新正在安装，请稍候";

inline constexpr std::string_view log_target = "tavrin_desktop::commands";
inline constexpr std::string_view check_failed_log = "Update check failed: "; // + error text

// Words a failed check is sorted by, in the order they are tested.
inline constexpr std::string_view key_words[] = {"pubkey", "public key"};
// Searched after key_words, so a text holding words from both lists gets the key answer. "connect"
// also matches inside longer words such as "connection".
inline constexpr std::string_view connection_words[] = {"dns", "connect", "timed out"};

// Settings.
inline constexpr std::string_view endpoint_unusable = "the update endpoint is not usable";
inline constexpr std::string_view package_url_unusable = "the update package url is not usable";
inline constexpr std::string_view pubkey_missing = "no update pubkey is configured";
// parse_public_key puts this before every detail, so even "malformed base64 text" arrives with
// "pubkey" in front and is sorted as a key problem.
inline constexpr std::string_view pubkey_invalid = "the update pubkey is not a minisign public key";
inline constexpr std::string_view current_version_invalid = "the current version is not usable";

// Requests.
inline constexpr std::string_view dns_failed = "dns lookup of the update server failed";
// request_error puts this, dns_failed or request_timed_out before the client's message, which
// guarantees a connection word whatever that message says.
inline constexpr std::string_view connect_failed = "could not connect to the update server";
inline constexpr std::string_view request_timed_out = "the update request timed out";
// Holds none of the sorting words, so a failure that starts with it is shown as text unless the
// appended detail contains one.
inline constexpr std::string_view manifest_request_failed = "the update manifest request failed";
inline constexpr std::string_view manifest_status = "the update manifest request answered status";
inline constexpr std::string_view manifest_too_large = "the update manifest is larger than";
inline constexpr std::string_view manifest_invalid = "the update manifest is not valid";
inline constexpr std::string_view download_failed = "the update package download failed";
inline constexpr std::string_view package_status = "the update package request answered status";
inline constexpr std::string_view package_too_large = "the update package is larger than";
inline constexpr std::string_view package_short = "the update package download ended early";
inline constexpr std::string_view too_many_redirects = "the update request was redirected more than";
// redirect_target uses this both for an address that cannot be resolved and as the start of
// check_url's refusals.
inline constexpr std::string_view redirect_unusable =
    "the update request was redirected to an address that is not usable";

// Verification.
inline constexpr std::string_view base64_length = "base64 text of a wrong length";
inline constexpr std::string_view base64_character = "malformed base64 text";
// Starts the message for a wrong line count, a missing comment prefix, an unknown algorithm and
// undecodable base64; the detail after it tells them apart.
inline constexpr std::string_view signature_invalid = "the update signature is not a minisign signature";
// check_key_id appends the signing key's id and then the configured one. It says "key" alone
// because "pubkey" would match key_words.
inline constexpr std::string_view signed_by_other_key = "the update package is signed by key";
inline constexpr std::string_view signature_mismatch = "the update package does not match its signature";
inline constexpr std::string_view trusted_comment_mismatch =
    "the trusted comment of the update signature does not match its global signature";
// With the version the manifest offers.
inline constexpr std::string_view version_not_signed =
    "the update signature's trusted comment does not name version {} (a signed older package offered as newer?)";
// Stands for a failure at any digest step: creating the context, starting, updating or finishing.
inline constexpr std::string_view hash_unavailable = "the package hash could not be computed";
// Followed by the system's error text when fstat, pread or mmap fails.
inline constexpr std::string_view package_unreadable = "the downloaded package cannot be read";

// Installation.
inline constexpr std::string_view installed_missing = "the installed program cannot be found";
inline constexpr std::string_view installed_not_file = "the installed program is not a regular file";
inline constexpr std::string_view temp_create_failed = "cannot create the download file beside the installed program";
inline constexpr std::string_view temp_write_failed = "cannot write the download file";
inline constexpr std::string_view replace_failed = "cannot replace the installed program";

} // namespace tavrin::update::texts
