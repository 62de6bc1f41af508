// The page handler over the embedded front end and over small tables of the test's
// own: which asset answers a path, content types, the policy header with the page's
// script hashes and a fresh style nonce.
#include <map>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page/assets/response.hpp"
#include "page/context/texts.hpp"
#include "page/pack/digest.hpp"

namespace tavrin::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The configured policy, before a page's script hashes and nonce are added. The tests hand it to
// respond as it stands and compare the answer with it.
constexpr std::string_view policy = texts::content_security_policy;

// A table of the test's own: bodies by path, hashes by page.
class TableAssets final : public Assets {
public:
    // std::less<> lets find take a string_view without building a string first, and the ordered
    // map makes list() come out sorted by path.
    std::map<std::string, std::string, std::less<>> files;
    std::map<std::string, std::vector<std::string>, std::less<>> hashes;

    [[nodiscard]] std::optional<std::string> get(std::string_view path) const override
    {
        auto it = files.find(path);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    [[nodiscard]] std::vector<AssetEntry> list() const override
    {
        std::vector<AssetEntry> out;
        for (const auto& [p, b] : files)
            out.push_back({p, b});
        return out;
    }
    // A page with no entry gives an empty list, not an error; respond then leaves script-src as it
    // was configured.
    [[nodiscard]] std::vector<std::string> script_hashes(std::string_view path) const override
    {
        auto it = hashes.find(path);
        return it == hashes.end() ? std::vector<std::string>{} : it->second;
    }
};

// The hash sources of the inline scripts of `html`, worked out here independently of
// the packer: the text between the tags of every script element without src.
std::vector<std::string> hashes_of_served(const std::string& html)
{
    std::vector<std::string> out;
    // Group 1 holds the attributes, group 2 the script text. [\s\S] is used because a dot does not
    // match line ends, and the lazy *? stops at the first closing tag, so two scripts are not
    // joined into one match.
    static const std::regex script(R"(<script(\s[^>]*)?>([\s\S]*?)</script\s*>)", std::regex::icase);
    for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) {
        // A script loaded by src has no inline text to hash. The \s before src keeps an attribute
        // such as data-src from counting as one.
        if (std::regex_search((*it)[1].str(), std::regex(R"(\ssrc\s*=)", std::regex::icase)))
            continue;
        // The digest covers the text between the tags byte for byte, white space included, because
        // a browser hashes exactly that when it checks a hash source.
        const Sha256 d = sha256((*it)[2].str());
        out.push_back("'sha256-" + base64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'");
    }
    return out;
}

// The value of one directive, or an empty string if the policy lacks it. The name must follow the
// start or "; " and be followed by a space, so style-src does not match style-src-attr. From
// "default-src 'none'; script-src 'self'" the name script-src gives "'self'". The name goes into
// the pattern unescaped, so it must hold no regex characters.
std::string directive(const std::string& csp, const std::string& name)
{
    std::smatch m;
    std::regex re("(^|; )" + name + " ([^;]*)");
    return std::regex_search(csp, m, re) ? m[2].str() : "";
}

// Picks the first match in list order, so that no test has to name a built file. Empty when
// nothing matches, which the caller has to check.
std::string first_asset_under(std::string_view prefix, std::string_view suffix)
{
    for (const auto& e : embedded_assets().list())
        if (e.path.starts_with(prefix) && e.path.ends_with(suffix))
            return std::string(e.path);
    return {};
}

TEST(EmbeddedResponses, PathsFallBackToTheBootPage)
{
    const std::string script = first_asset_under("/_app/immutable/", ".js");
    ASSERT_FALSE(script.empty()) << "no script under /_app/immutable in the embedded build";
    // An unknown path gets the boot page with status 200, even when it looks like a missing
    // script. A query and fragment are cut off, %2E is decoded to a dot, and a malformed escape or
    // an empty request also ends at the boot page.
    struct Case {
        std::string request, asset, type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/settings/", "/index.html", "text/html"},
        {script, script, "text/javascript"},
        {"/_app/immutable/chunks/not-built.js", "/index.html", "text/html"},
        {"/fonts/figtree.css?v=3#top", "/fonts/figtree.css", "text/css"},
        {"/fonts/figtree%2Ecss", "/fonts/figtree.css", "text/css"},
        {"/_app/version.json", "/_app/version.json", "application/json"},
        {"/fonts/figtree-400.woff2", "/fonts/figtree-400.woff2", "font/woff2"},
        {"/%zz", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto r = respond(embedded_assets(), policy, c.request);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.asset_path, c.asset);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.csp.has_value(), c.type == "text/html");
        // Only assets other than pages are compared byte for byte; a page's body differs from the
        // stored one because the nonce is written into it.
        if (c.type != "text/html") {
            EXPECT_EQ(r.body, *embedded_assets().get(c.asset));
        }
    }
}

TEST(EmbeddedResponses, BootPageCarriesThePolicyWithItsOwnScriptHashesAndAFreshNonce)
{
    auto first = respond(embedded_assets(), policy, "/");
    auto second = respond(embedded_assets(), policy, "/index.html");
    ASSERT_TRUE(first.csp && second.csp);

    auto served = hashes_of_served(first.body);
    ASSERT_EQ(served.size(), 3u) << "the boot page has the theme script, the early settings read and the start script";
    // The order counts as well: 'self' comes first, then the hashes in the order in which the
    // scripts stand in the page.
    std::string expected_scripts = "'self'";
    for (const auto& h : served)
        expected_scripts += " " + h;
    EXPECT_EQ(directive(*first.csp, "script-src"), expected_scripts);
    // The packer's stored hashes must equal those worked out from the served body, so filling in
    // the nonce must not touch a script's text.
    EXPECT_EQ(embedded_assets().script_hashes("/index.html"), served);

    for (const auto* r : {&first, &second}) {
        EXPECT_THAT(r->body, Not(HasSubstr("__TAVRIN_STYLE_NONCE__")));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r->body, m, std::regex(R"re(<style nonce="([^"]+)">)re")));
        EXPECT_EQ(directive(*r->csp, "style-src"), "'self' 'unsafe-inline' 'nonce-" + m[1].str() + "'");
        // Base64 writes 4 characters for each started group of 3 bytes: 16 bytes make 6 groups, so
        // 24 characters with the padding.
        EXPECT_EQ(m[1].str().size(), 24u) << "16 random bytes in Base64";
    }
    EXPECT_NE(directive(*first.csp, "style-src"), directive(*second.csp, "style-src"));
    // Everything but the two extended directives is the configured policy.
    std::string rest = std::regex_replace(*first.csp, std::regex("(script|style)-src [^;]*"), "");
    // Both policies lose the same two directives but keep their separators, so any other change
    // shows up as a difference.
    std::string configured = std::regex_replace(std::string(policy), std::regex("(script|style)-src [^;]*"), "");
    EXPECT_EQ(rest, configured);
}

TEST(EmbeddedResponses, ContentTypesAreBareAndTheTableMatchesItsRecords)
{
    auto entries = embedded_assets().list();
    ASSERT_FALSE(entries.empty());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(std::string(entries[i].path));
        if (i > 0) {
            // Strictly less, so a duplicate path fails here as well as a wrong order.
            EXPECT_LT(entries[i - 1].path, entries[i].path);
        }
        EXPECT_FALSE(entries[i].compressed.empty());
        auto r = respond(embedded_assets(), policy, entries[i].path);
        EXPECT_EQ(r.asset_path, entries[i].path);
        EXPECT_THAT(r.content_type, Not(HasSubstr(";")));
        // This is the type given to an unknown extension, so a new kind of asset in the front end
        // needs an entry in content_type_for.
        EXPECT_NE(r.content_type, "application/octet-stream");
    }
    EXPECT_EQ(embedded_assets().get("/nothing.js"), std::nullopt);
    EXPECT_EQ(embedded_assets().get("index.html"), std::nullopt) << "paths start with a slash";
    EXPECT_TRUE(embedded_assets().script_hashes("/fonts/figtree.css").empty());
}

TEST(TableResponses, FolderIndexesAndAMissingBootPage)
{
    TableAssets t;
    t.files = {{"/index.html", "<p>boot</p>"}, {"/docs/index.html", "<p>docs</p>"}, {"/a.txt", "a"}};
    // A folder answers with its own index, with or without the closing slash, but a path below it
    // falls back to the boot page. "/a.txt/" is not the file "/a.txt", while a request without the
    // leading slash still finds it.
    struct Case {
        std::string request, asset;
    } cases[] = {{"/docs", "/docs/index.html"},
                 {"/docs/", "/docs/index.html"},
                 {"/docs/x", "/index.html"},
                 {"/a.txt/", "/index.html"},
                 {"a.txt", "/a.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(respond(t, policy, c.request).asset_path, c.asset);
    }
    auto plain = respond(t, policy, "/a.txt");
    EXPECT_EQ(plain.content_type, "text/plain");
    EXPECT_FALSE(plain.csp);

    // A page without hashes still gets the nonce; script-src stays as configured.
    auto docs = respond(t, policy, "/docs");
    ASSERT_TRUE(docs.csp);
    EXPECT_EQ(directive(*docs.csp, "script-src"), "'self'");

    // With the boot page gone the fallback has nothing to serve, and only then is the answer a
    // 404.
    t.files.erase("/index.html");
    auto missing = respond(t, policy, "/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.csp);
}

TEST(PagePolicy, ExtendsOnlyTheTwoDirectivesWhereverTheyStand)
{
    // Sources go after the directive's last value and before any trailing space, and the spacing
    // around semicolons stays. A directive that is absent is not added, and longer names such as
    // script-src-elem are left alone.
    struct Case {
        std::string policy, expected;
    } cases[] = {
        {"default-src 'none'; script-src 'self'; style-src 'self'",
         "default-src 'none'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'nonce-N'"},
        {"style-src 'self';script-src 'self' ", "style-src 'self' 'nonce-N';script-src 'self' 'sha256-A' 'sha256-B' "},
        {"default-src 'self'", "default-src 'self'"},
        {"script-src-elem 'self'; style-src-attr 'none'", "script-src-elem 'self'; style-src-attr 'none'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        EXPECT_EQ(page_policy(c.policy, {"'sha256-A'", "'sha256-B'"}, "N"), c.expected);
    }
    EXPECT_EQ(page_policy("script-src 'self'", {}, "N"), "script-src 'self'");
}

TEST(ContentTypes, ByExtensionInAnyCase)
{
    // Only an extension in the last segment counts: "/html" has no dot, and in "/x.js/" the last
    // segment is empty.
    struct Case {
        std::string path, type;
    } cases[] = {{"/a.HTML", "text/html"},
                 {"/a.mjs", "text/javascript"},
                 {"/x/b.Css", "text/css"},
                 {"/i.svg", "image/svg+xml"},
                 {"/f.ttf", "font/ttf"},
                 {"/w.woff2", "font/woff2"},
                 {"/p.png", "image/png"},
                 {"/t.txt", "text/plain"},
                 {"/html", "application/octet-stream"},
                 {"/x.js/", "application/octet-stream"},
                 {"/blob", "application/octet-stream"}};
    for (const auto& c : cases)
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

} // namespace
} // namespace tavrin::shell
