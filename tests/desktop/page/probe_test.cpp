// tavrin-probe's asset and context lines, as the stable contract prints them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "page/pack/digest.hpp"
#include "process/capture.hpp"

namespace tavrin::shell {
namespace {

using ::testing::HasSubstr;

// Runs the probe once and parses its output as a single JSON value, even when a failing exit code
// is expected, since errors are printed as JSON too. If the process cannot run or the text does
// not parse, the failure is recorded and a JSON null is returned.
Json probe(std::vector<std::string> args, int expected_code = 0)
{
    auto run = process::run(process::Command{TAVRIN_PROBE, std::move(args)});
    EXPECT_TRUE(run) << run.error().message;
    if (!run)
        return nullptr;
    EXPECT_EQ(run->status.code, expected_code) << run->out << run->err;
    auto line = parse_json(run->out);
    EXPECT_TRUE(line) << run->out;
    return line ? *line : Json(nullptr);
}

// Returns the names in the object's own order. The tests compare them with lists that are not
// alphabetical, so they check the order of the printed fields as well as their presence.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items())
        out.push_back(k);
    return out;
}

TEST(ProbeAsset, BootPageWithItsPolicyHeaderAndOtherTypesWithout)
{
    Json page = probe({"asset", "/"});
    EXPECT_EQ(keys(page), (std::vector<std::string>{"status", "content_type", "csp", "size", "sha256", "text"}));
    EXPECT_EQ(page["status"], 200);
    EXPECT_EQ(page["content_type"], "text/html");
    const std::string text = page["text"].get<std::string>();
    EXPECT_THAT(text, HasSubstr("id=\"app-root\""));
    // Size and hash describe the page text as printed, after decompression, so they can be worked
    // out again from the text field.
    EXPECT_EQ(page["size"], text.size());
    EXPECT_EQ(page["sha256"], hex(sha256(text)));
    const std::string csp = page["csp"].get<std::string>();
    // The policy in the response carries script hashes and a style nonce.
    EXPECT_THAT(csp, HasSubstr("script-src 'self' 'sha256-"));
    EXPECT_THAT(csp, HasSubstr("style-src 'self' 'unsafe-inline' 'nonce-"));

    Json css = probe({"asset", "/fonts/figtree.css"});
    EXPECT_EQ(css["content_type"], "text/css");
    // Only the page carries a policy; for other types the field is still there but null.
    EXPECT_TRUE(css["csp"].is_null());
    EXPECT_THAT(css["text"].get<std::string>(), HasSubstr("@font-face"));

    Json font = probe({"asset", "/fonts/figtree-400.woff2"});
    EXPECT_EQ(font["content_type"], "font/woff2");
    EXPECT_TRUE(font["csp"].is_null());
    // A binary asset has no text form, so its text field is null and only the size shows that
    // there is content.
    EXPECT_TRUE(font["text"].is_null());
    EXPECT_GT(font["size"].get<int>(), 1000);

    // Leaving out the path is a usage error: exit code 1 and an object with an err field.
    Json usage = probe({"asset"}, 1);
    EXPECT_TRUE(usage.contains("err"));
}

// Pins the field names and their order at each level, since programs reading this output may rely
// on them. The figures repeat those of the context tests and have to change with them.
TEST(ProbeContext, PrintsTheContractsFields)
{
    Json c = probe({"context"});
    EXPECT_EQ(keys(c), (std::vector<std::string>{"identifier", "product_name", "version", "window", "csp", "capability",
                                                 "plugins"}));
    EXPECT_EQ(c["identifier"], "com.orbelwright.tavrin");
    EXPECT_EQ(c["version"], "0.2.3");
    EXPECT_EQ(keys(c["window"]),
              (std::vector<std::string>{"label", "title", "width", "height", "min_width", "min_height", "visible",
                                        "center", "resizable", "decorations"}));
    EXPECT_EQ(c["window"]["visible"], false);
    EXPECT_EQ(c["window"]["min_width"], 960);
    EXPECT_EQ(c["csp"].get<std::string>().size(), 260u);
    EXPECT_EQ(keys(c["capability"]), (std::vector<std::string>{"name", "windows", "commands"}));
    EXPECT_EQ(c["capability"]["commands"].size(), 99u);
    // Commands are printed as full names, plugin and command together, and the first entry fixes
    // where the list starts.
    EXPECT_EQ(c["capability"]["commands"][0], "plugin:app|bundle_type");
    EXPECT_EQ(keys(c["plugins"]), std::vector<std::string>{"updater"});
    EXPECT_EQ(c["plugins"]["updater"]["pubkey"].get<std::string>().size(), 152u);
}

} // namespace
} // namespace tavrin::shell
