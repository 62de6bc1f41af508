// "install_update" and the updater's install step: packages signed at test time with
// fresh minisign keys, served from an update server, installed over a test executable.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

#include "testing/temp_dir.hpp"
#include "update/update_commands.hpp"
#include "update_peer.hpp"

using namespace tavrin;
using namespace tavrin::update;
using namespace tavrin::update::testing;
using tavrin::testing::mode_of;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// The inode tells a replaced file from a rewritten one: renaming a new file over the path changes
// it, writing into the old file does not. A failed stat gives 0. Links are followed.
ino_t inode_of(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sorted, because a directory iterator promises no order and callers compare the whole list or
// index into it. Names starting with a dot are included, which is how a leftover download file
// shows up.
std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the program through the shell and returns its standard output, or an empty string when the
// shell cannot be started. The quotes keep a path with spaces in one piece; a path with a single
// quote in it would break the command. The exit status is dropped.
std::string output_of(const std::filesystem::path& program)
{
    std::string out;
    FILE* p = ::popen(("'" + program.string() + "'").c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// Each test has its own server, folders and state, while the two key pairs are made once for the
// suite, as each takes a run of minisign. The tests follow one pattern: offer() sets what the
// server answers, settings() points the updater at it, and the installed file is then compared
// with what SetUp() recorded.
class UpdateInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        key = new SigningKey();
        other_key = new SigningKey();
    }
    static void TearDownTestSuite()
    {
        delete key;
        delete other_key;
    }

    // Some tests also call this inside a loop, to put the old program back after an install and to
    // record its new inode. It must therefore stay repeatable on the same folders.
    void SetUp() override
    {
        installed = dir.write("bin/tavrin", "#!/bin/sh\necho old\n");
        // 0750 is not a mode a newly created file would normally get, so finding it after an
        // install shows that it was carried over from the old program.
        std::filesystem::permissions(installed, std::filesystem::perms(0750));
        old_content = read_text(installed);
        old_inode = inode_of(installed);
        // The new program, with filler so the download takes more than one chunk.
        package = packages.write("tavrin-1.3.0", "#!/bin/sh\necho new\nexit 0\n" + std::string(200'000, '#') + "\n");
    }

    // Settings under which an install succeeds: version 1.2.3 is current and offer() names 1.3.0.
    // Tests change single fields of the returned copy. Valid only after SetUp(), which sets the
    // install path.
    UpdaterSettings settings() const
    {
        UpdaterSettings s;
        s.endpoint = server.url("/tavrin-update.json");
        s.pubkey = key->public_line();
        s.current_version = "1.2.3";
        s.install_path = installed;
        return s;
    }

    // Offers `body` at /pkg with `signature` in the manifest.
    void offer(const std::string& signature, Route package_route)
    {
        // The manifest names 1.3.0 whatever the package is. A later offer replaces both answers
        // but not the server's request counts, so a test with several offers has to compare
        // against a count taken before.
        server.route("/tavrin-update.json", {200, manifest("1.3.0", server.url("/pkg"), signature, "notes")});
        server.route("/pkg", std::move(package_route));
    }

    // The inode catches a program replaced by an identical copy, which the content alone would
    // not, and the folder listing catches a download file left behind.
    void expect_untouched() const
    {
        EXPECT_EQ(read_text(installed), old_content);
        EXPECT_EQ(inode_of(installed), old_inode);
        EXPECT_EQ(mode_of(installed), 0750u);
        EXPECT_EQ(names_in(installed.parent_path()), std::vector<std::string>{"tavrin"});
    }

    static SigningKey* key;
    // Signs packages that settings() must not accept, since only the public line of the first key
    // is configured there.
    static SigningKey* other_key;
    UpdateServer server;
    TempDir dir;
    TempDir packages;
    std::filesystem::path installed;
    std::filesystem::path package;
    std::string old_content;
    ino_t old_inode = 0;
    // Remembers a successful install and refuses the next one, so tests that install more than
    // once use a fresh state for each round.
    UpdateState state;
};

SigningKey* UpdateInstall::key = nullptr;
SigningKey* UpdateInstall::other_key = nullptr;

} // namespace

TEST_F(UpdateInstall, ASignedPackageReplacesTheProgramInOneStep)
{
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The first round leaves the new program installed; without this the second would start
        // from it and prove nothing.
        SetUp();
        offer(key->sign(package, legacy), {200, read_text(package)});
        UpdateState fresh;
        auto answer = install_update_command(settings(), fresh);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_TRUE(answer->is_null());

        EXPECT_EQ(read_text(installed), read_text(package));
        // A different inode means that another file took over the name, so a process still running
        // the old program keeps its own contents.
        EXPECT_NE(inode_of(installed), old_inode);
        EXPECT_EQ(mode_of(installed), 0750u);
        EXPECT_EQ(names_in(installed.parent_path()), std::vector<std::string>{"tavrin"});
        // Running the file shows that it is executable as well as complete. The script exits
        // before it reaches the filler.
        EXPECT_EQ(output_of(installed), "new\n");
    }
}

// The install has to resolve the link first. Replacing the link's own path would turn it into a
// regular file and leave the real program old.
TEST_F(UpdateInstall, ALinkToTheProgramStaysALinkToTheNewProgram)
{
    auto link = dir / "tavrin-link";
    std::filesystem::create_symlink(installed, link);
    offer(key->sign(package), {200, read_text(package)});
    auto s = settings();
    s.install_path = link;
    auto answer = install_update_command(s, state);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_text(installed), read_text(package));
}

// Drives the Updater directly instead of the command, because only this way can the test pass
// callbacks and look into the folder in the middle of an install.
TEST_F(UpdateInstall, ThePackageStaysPrivateUntilVerified)
{
    offer(key->sign(package), {200, read_text(package)});
    auto updater = Updater::create(settings());
    ASSERT_TRUE(updater.has_value());
    auto found = updater->check();
    // Two layers: the outer one is empty when the check failed, the inner one when there is no
    // newer version. Both must hold before the double dereference below.
    ASSERT_TRUE(found.has_value() && found->has_value());

    std::uint64_t chunked = 0;
    std::optional<std::uint64_t> announced;
    std::vector<std::pair<std::string, unsigned>> seen; // download files beside the program when downloaded
    auto done = updater->download_and_install(
        **found,
        [&](std::size_t n, std::optional<std::uint64_t> total) {
        // The callback gets the size of each chunk, not a running total, so the sum has to reach
        // the file size: 26 bytes of script, 200,000 of filler and a newline, 200,027 in all.
        chunked += n;
        announced = total;
        },
        [&] {
        for (const auto& name : names_in(installed.parent_path()))
            seen.emplace_back(name, mode_of(installed.parent_path() / name));
    });
    ASSERT_TRUE(done.has_value()) << done.error().message;
    auto size = std::filesystem::file_size(package);
    EXPECT_EQ(chunked, size);
    EXPECT_EQ(announced, size);
    // Stops the test before the indexing below if the folder held anything but the download and
    // the program. The listing is sorted and a dot comes before a letter, so the download is
    // first.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].first.starts_with(".tavrin.update-")) << seen[0].first;
    // Readable and writable by the owner alone, while the program beside it still has its old
    // mode.
    EXPECT_EQ(seen[0].second, 0600u);
    EXPECT_EQ(seen[1], std::make_pair(std::string("tavrin"), 0750u));

    // Killed at that moment, the install would leave that file: the next start removes it.
    const auto left = dir.write("bin/" + seen[0].first, "partial package");
    EXPECT_EQ(remove_stale_downloads(installed), 1u);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(names_in(installed.parent_path()), std::vector<std::string>{"tavrin"});
}

// Every kind of damage must end in an error and an untouched program. All the rounds share one
// state, so they also show that a failed install does not block the next attempt.
TEST_F(UpdateInstall, AnyBadPackageLeavesTheProgramAsItWas)
{
    const std::string good = read_text(package);
    const std::string signature = key->sign(package);
    std::string tampered = good;
    // Flips one bit and keeps the length, so only the signature can tell. The byte at 100,013 lies
    // in the filler: '#' becomes '"', and the script would still run.
    tampered[tampered.size() / 2] ^= 0x01;
    // The trusted comment is the third line; changing it must break the global signature.
    std::string damaged_comment = signature;
    // Only the word "tavrin" changes; the "version:1.3.0" field before it stays, so the offer
    // passes the version check and fails later, at the global signature. The search text must
    // occur in the default trusted comment of sign(), or replace() throws.
    damaged_comment.replace(damaged_comment.find("tavrin test package"), 6, "TAVRIN");
    auto signed_legacy = key->sign(package, true);

    // The reason is matched as a part of the message. Two cases look alike but differ: the
    // truncated download announces 200,027 bytes and sends 100,000, so the transfer itself fails,
    // while the one served whole announces its shorter length correctly and only the signature
    // gives it away.
    struct Case {
        std::string name;
        std::string signature;
        Route route;
        std::string reason;
    } cases[] = {
        {"tampered byte", signature, {200, tampered}, "the update package does not match its signature"},
        {"tampered byte, legacy", signed_legacy, {200, tampered}, "the update package does not match its signature"},
        {"damaged trusted comment", damaged_comment, {200, good}, "does not match its global signature"},
        {"truncated download",
         signature,
         {.body = good.substr(0, 100'000), .missing_tail = good.size() - 100'000},
         "the update package download failed: "},
        {"package not found", signature, {404, "no"}, "the update package request answered status 404"},
        {"cut short and served whole",
         signature,
         {200, good.substr(0, good.size() - 1)},
         "does not match its signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.signature, c.route);
        auto answer = install_update_command(settings(), state);
        ASSERT_FALSE(answer.has_value());
        // This prefix belongs to the install step; a refusal by the check that runs before it
        // starts with another one, as in the last case below.
        EXPECT_TRUE(answer.error().message.starts_with("更新安装失败: ")) << answer.error().message;
        EXPECT_NE(answer.error().message.find(c.reason), std::string::npos) << answer.error().message;
        expect_untouched();
    }

    // A package signed by another key is refused by the check, before its download.
    offer(other_key->sign(package), {200, good});
    auto other = install_update_command(settings(), state);
    ASSERT_FALSE(other.has_value());
    EXPECT_TRUE(other.error().message.starts_with("检查更新失败: the update package is signed by key "))
        << other.error().message;
    expect_untouched();
}

TEST_F(UpdateInstall, DownloadBoundsEndAStalledOrOversizedPackage)
{
    const std::string good = read_text(package);
    const std::string signature = key->sign(package);

    auto stalled = settings();
    // Below 1024 bytes per second for one second counts as stalled. The server sends 10 bytes and
    // then goes quiet.
    stalled.bounds.stall_bytes_per_second = 1024;
    stalled.bounds.stall_window = 1s;
    offer(signature, {.body = good, .stall_after = 10});
    auto t0 = std::chrono::steady_clock::now();
    auto answer = install_update_command(stalled, state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message.starts_with("更新安装失败: the update package download failed: "))
        << answer.error().message;
    // The server's own pause lasts 10 seconds before it drops the connection, so an end within 8
    // shows that the updater gave up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
    expect_untouched();

    auto capped = settings();
    capped.bounds.package_max_bytes = 1000;
    // The first route announces its length, which alone can rule it out. The second is sent in
    // chunks with no length, so the limit has to be applied to the bytes as they arrive.
    for (Route route : {Route{200, good}, Route{.body = good, .stall_after = 200'000}}) {
        offer(signature, route);
        auto big = install_update_command(capped, state);
        ASSERT_FALSE(big.has_value());
        EXPECT_EQ(big.error().message, "更新安装失败: the update package is larger than 1000 bytes");
        expect_untouched();
    }
}

TEST_F(UpdateInstall, AProgramThatIsNotThereOrCannotBeReplacedIsReported)
{
    offer(key->sign(package), {200, read_text(package)});
    auto missing = settings();
    missing.install_path = dir / "bin/absent";
    auto answer = install_update_command(missing, state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message.starts_with("更新安装失败: the installed program cannot be found"))
        << answer.error().message;
    // The path of the program is looked at before any download, so the package is not requested.
    EXPECT_EQ(server.requests("/pkg"), 0);

    auto folder = settings();
    folder.install_path = dir / "bin";
    answer = install_update_command(folder, state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message.starts_with("更新安装失败: the installed program is not a regular file"))
        << answer.error().message;

    // Root may write into a folder whatever its mode, so the refusal cannot be provoked there.
    if (::geteuid() != 0) {
        // A folder the program may not write: nothing is downloaded.
        std::filesystem::permissions(installed.parent_path(), std::filesystem::perms(0555));
        answer = install_update_command(settings(), state);
        // Restored before the assertions: a failing ASSERT returns at once and would leave a
        // folder whose contents cannot be deleted.
        std::filesystem::permissions(installed.parent_path(), std::filesystem::perms(0755));
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().message.starts_with("更新安装失败: cannot create the download file"))
            << answer.error().message;
        // The count covers the whole test, so none of the three attempts asked for the package.
        EXPECT_EQ(server.requests("/pkg"), 0);
        expect_untouched();
    }
}

TEST_F(UpdateInstall, ThePackageMayBeRedirectedButTheSignatureStillDecides)
{
    const std::string good = read_text(package);
    server.route("/tavrin-update.json", {200, manifest("1.3.0", server.url("/pkg"), key->sign(package), "notes")});
    // Two hops on purpose: the first Location is a bare path, the second a full url, and the
    // updater has to follow both.
    server.route("/pkg", Route::redirect(302, "/mirror/pkg"));
    server.route("/mirror/pkg", Route::redirect(307, server.url("/files/tavrin-1.3.0")));
    std::string tampered = good;
    // The first line of the script takes 10 bytes, so this changes the 'e' of "echo" into a 'd'.
    tampered[10] ^= 0x01;
    server.route("/files/tavrin-1.3.0", {200, tampered});
    auto refused = install_update_command(settings(), state);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("does not match its signature"), std::string::npos)
        << refused.error().message;
    expect_untouched();

    // Only the last hop changes. The manifest, signature and redirects stay as they were, so the
    // content alone decides between refusal and install.
    server.route("/files/tavrin-1.3.0", {200, good});
    auto answer = install_update_command(settings(), state);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(read_text(installed), good);
    EXPECT_EQ(names_in(installed.parent_path()), std::vector<std::string>{"tavrin"});
}

// A manifest from an https endpoint that names a package on a local http service: the
// service is never asked, whatever the package.
TEST_F(UpdateInstall, AnHttpsEndpointNeverSendsTheUpdaterToPlainHttp)
{
    server.route("/pkg", {200, read_text(package)});
    // Filled in by hand, because a check would have to fetch the manifest from the https endpoint
    // first.
    Update update;
    update.version = "1.3.0";
    update.url = server.url("/pkg");
    update.signature = *parse_signature(key->sign(package));
    auto s = settings();
    s.endpoint = "https://updates.example.com/downloads/tavrin-update.json";
    auto updater = Updater::create(s);
    ASSERT_TRUE(updater.has_value()) << updater.error().message;
    auto installed_to = updater->download_and_install(update, {}, {});
    ASSERT_FALSE(installed_to.has_value());
    // No install prefix here: the command adds it, and this test calls the Updater itself.
    EXPECT_EQ(installed_to.error().message, "the update package url is not usable `" + server.url("/pkg") +
                                                "`: plain http only where the update endpoint is a loopback host");
    // The route exists and would have answered, so a count of 0 means the url was refused before
    // any connection was made.
    EXPECT_EQ(server.requests("/pkg"), 0);
    expect_untouched();
}

// The manifest's version is not signed: an older package the key once signed, offered
// again under a new number with its own "version:" field, is neither offered nor
// installed. A comment without the field (minisign's default) installs.
TEST_F(UpdateInstall, ASignedVersionFieldMustNameTheOfferedVersion)
{
    auto old_package = packages.write("tavrin-1.2.0", "#!/bin/sh\necho older\n");
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::string comment;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"an old package re-served as 1.3.0", old_package, "version:1.2.0 file:tavrin-1.2.0", false},
        {"minisign's default comment", package, "timestamp:1700000000\tfile:tavrin-1.3.0\thashed", true},
        {"a longer version", package, "version:1.3.0.1", false},
        {"a second field naming another version", package, "version:1.3.0 version:1.2.0", false},
        {"the field inside another word is no field", package, "xversion:1.2.0", true},
        {"among tab-separated fields", package, "timestamp:1700000000\tversion:1.3.0\tfile:tavrin-1.3.0", true},
    };
    const std::string refused = "the update signature's trusted comment does not name version 1.3.0 "
                                "(a signed older package offered as newer?)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        offer(key->sign(c.file, false, c.comment), {200, read_text(c.file)});
        // Earlier rounds that installed have already raised the count, so a refused round is
        // compared with this value and not with 0.
        const int downloads = server.requests("/pkg");
        UpdateState fresh;
        // Must come before the install: on the same state a check after it would find nothing
        // newer.
        auto check = check_update_command(settings(), fresh);
        auto answer = install_update_command(settings(), fresh);
        if (c.installs) {
            ASSERT_TRUE(check.has_value()) << check.error().message;
            EXPECT_EQ((*check)["available"], true);
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_EQ(read_text(installed), read_text(c.file));
            continue;
        }
        // What the install would refuse is not offered, and nothing is downloaded.
        ASSERT_FALSE(check.has_value());
        EXPECT_EQ(check.error().message, "检查更新失败: " + refused);
        ASSERT_FALSE(answer.has_value());
        // The install command repeats the check itself, so its refusal carries the check's prefix,
        // not the install's.
        EXPECT_EQ(answer.error().message, "检查更新失败: " + refused);
        EXPECT_EQ(server.requests("/pkg"), downloads);
        expect_untouched();
    }
}

// The same rule tested on the function alone, with no server or key. Just the trusted comment is
// filled in, as the rest of the signature plays no part in it.
TEST(UpdateSignedVersion, EveryVersionFieldMustNameTheVersion)
{
    // Having no version field is allowed, but an empty one is not: "version:" is a field that
    // names no version. The field name is case-sensitive, and repeated fields pass if each names
    // 1.3.0.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"timestamp:1700000000\tfile:tavrin", true},
        {"version:1.3.0", true},
        {"file:a version:1.3.0", true},
        {"version:1.3.0  version:1.3.0", true},
        {"version:1.2.0", false},
        {"version:", false},
        {"version:1.3.0 version:1.3.1", false},
        {"version:1.3.0-rc.1", false},
        {"Version:1.2.0", true}, // another field, not this one
    };
    for (const auto& [comment, allowed] : cases) {
        Signature signature;
        signature.trusted_comment = comment;
        EXPECT_EQ(check_signed_version(signature, "1.3.0").has_value(), allowed) << comment;
    }
}

TEST_F(UpdateInstall, AfterAnInstallTheNewVersionIsCurrentAndASecondInstallIsRefused)
{
    offer(key->sign(package), {200, read_text(package)});
    auto first = install_update_command(settings(), state);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(state.installed().has_value());
    EXPECT_EQ(state.installed()->version, "1.3.0");
    // The canonical path is recorded, so the comparison holds even if the temporary folder is
    // reached through a link.
    EXPECT_EQ(state.installed()->program, std::filesystem::canonical(installed));

    // The same offer is no longer newer than what is on disk.
    auto check = check_update_command(settings(), state);
    ASSERT_TRUE(check.has_value()) << check.error().message;
    // The settings still say 1.2.3, yet the answer gives 1.3.0 as current: the version installed
    // in this state takes precedence, and the manifest's 1.3.0 is no longer newer.
    EXPECT_EQ(dump_json(*check), R"({"available":false,"current_version":"1.3.0","latest_version":null,)"
                                 R"("release_notes":null,"download_url":null})");

    const int downloads = server.requests("/pkg");
    auto second = install_update_command(settings(), state);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "更新 1.3.0 已安装，重启后生效，无需再次安装");
    EXPECT_EQ(server.requests("/pkg"), downloads);
    EXPECT_EQ(read_text(installed), read_text(package));
}

// A successful claim() takes the slot until finish() is called. With nothing the slot is free
// again; with an installed update it stays closed for the life of the state.
TEST(UpdateStateClaims, OneInstallAtATimeAndNoneAfterASuccess)
{
    UpdateState state;
    ASSERT_EQ(state.claim(), UpdateState::Claim::claimed);
    EXPECT_EQ(state.claim(), UpdateState::Claim::installing);
    state.finish(std::nullopt); // a failed install frees the slot
    ASSERT_EQ(state.claim(), UpdateState::Claim::claimed);
    state.finish(InstalledUpdate{"2.0.0", "/opt/tavrin"});
    EXPECT_EQ(state.claim(), UpdateState::Claim::installed);
    EXPECT_EQ(state.installed()->version, "2.0.0");
}

// What an interrupted install leaves beside the program goes at the next start; nothing
// else does, and a link is never followed.
TEST(UpdateStaleDownloads, OnlyThisProgramsDownloadFilesAreRemoved)
{
    TempDir dir;
    TempDir outside;
    const auto program = dir.write("bin/tavrin", "#!/bin/sh\n");
    const auto target = outside.write("precious", "keep me");
    const auto bin = program.parent_path();
    for (const char* name : {".tavrin.update-Ab3xYz", ".tavrin.update-000000"})
        dir.write(std::string("bin/") + name, "partial package");
    // Each name misses the pattern in one point: another program, five characters, seven, a
    // character that is neither letter nor digit, no leading dot, a misspelt middle part.
    const std::vector<std::string> kept = {
        ".other.update-Ab3xYz",  ".tavrin.update-Ab3xY", ".tavrin.update-Ab3xYz1",
        ".tavrin.update-Ab3-Yz", "tavrin.update-Ab3xYz", ".tavrin.updat-Ab3xYz",
    };
    for (const auto& name : kept)
        dir.write("bin/" + name, "not a download of this program");
    // This name and the next do match, with six letters and digits at the end, so only their being
    // a link and a folder spares them.
    std::filesystem::create_symlink(target, bin / ".tavrin.update-LnK123");
    std::filesystem::create_directory(bin / ".tavrin.update-Dir123");

    EXPECT_EQ(remove_stale_downloads(program), 2u);
    std::vector<std::string> left = kept;
    left.insert(left.end(), {".tavrin.update-Dir123", ".tavrin.update-LnK123", "tavrin"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(bin), left);
    EXPECT_EQ(read_text(target), "keep me");
    EXPECT_EQ(remove_stale_downloads(program), 0u);
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(remove_stale_downloads(dir / "missing/tavrin"), 0u);
}
