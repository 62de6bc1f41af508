/*
 * Checks that settings records turn into TOML text of a fixed layout and come back unchanged. The
 * tests of valid records pass a TavrinConfig through config_to_toml by way of written(), then
 * compare the text with golden files, feed it to parse_config or hand it to Python. full_record()
 * is the rich input that the golden, round-trip and tomllib tests share. Two further tests hold
 * the failure side: integers and byte strings that TOML cannot carry must give an error instead of
 * text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "base/json.hpp"
#include "config/parse.hpp"
#include "config/write.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin::config;
using tavrin::testing::read_text;

namespace {

std::string golden(const std::string& name)
{
    return read_text(std::filesystem::path(TAVRIN_CONFIG_GOLDEN_DIR) / name);
}

std::string written(const TavrinConfig& c)
{
    auto text = config_to_toml(c);
    // A non-fatal check, since gtest's ASSERT macros need a function that returns void. On failure
    // the empty string goes back, and the caller goes on comparing with it.
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
    return text ? *text : "";
}

// A record that uses every layout rule: lists with and without entries, present and
// absent optional strings, maps with quoted keys, strings of every quoting form.
TavrinConfig full_record()
{
    TavrinConfig c;
    c.api_token = "tok-1";
    c.active_mcp_id = "work";
    c.llm_provider = "openai";
    c.llm_api_base = "https://api.openai.example/v1";
    c.llm_api_key = "";
    c.llm_model = "gpt-x";
    c.active_profile_id = "oa";
    // 2^63 - 1, or 9223372036854775807, is the largest integer the writer accepts, although the
    // field is unsigned. The tomllib test looks for this exact number.
    c.max_iterations = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    c.work_dir = "C:\\Users\\me\\proj";
    c.sediment_visibility = "personal";
    c.mcp_profiles = {McpProfile{"default", "Orbelwright", std::string(DEFAULT_SITE_BASE), std::nullopt},
                      McpProfile{"work", "Work \"team\"", std::string(DEFAULT_SITE_BASE), "tok-1"}};
    McpServerProfile files;
    files.id = "files";
    files.label = "Files";
    files.enabled = false;
    files.command = "npx";
    files.args = {"-y", "@scope/server-files"};
    // MY.VAR has to be quoted in the output: bare, TOML would read the dot as a nested table MY
    // with a key VAR.
    files.env = {{"PATH", "/usr/bin:C:\\bin"}, {"MY.VAR", "1"}};
    files.cwd = "D:\\it's here";
    McpServerProfile remote;
    remote.id = "remote";
    remote.label = "remote";
    remote.transport = "http";
    remote.args = {"--one"};
    remote.url = "https://m.example/mcp";
    remote.headers = {{"Authorization", "Bearer abc"}, {"X-Note", "line one\nline two"}};
    McpServerProfile bare;
    bare.id = "bare";
    c.mcp_servers = {files, remote, bare};
    LlmProfile oa{"oa", "OpenAI", "openai", "https://api.openai.example/v1", "", "gpt-x"};
    LlmProfile ds;
    ds.id = "ds";
    ds.label = "Tab\there, bell\a, del\x7F";
    c.llm_profiles = {oa, ds};
    c.local_vision = LocalVisionConfig{false, "http://127.0.0.1:9/v1", "vision:1", 0};
    return c;
}

TEST(WriteConfig, GoldenLayouts)
{
    // The comparison is exact, so a change of key order, blank lines or quoting in the writer also
    // needs new golden files.
    EXPECT_EQ(written(TavrinConfig{}), golden("defaults.toml"));
    EXPECT_EQ(written(full_record()), golden("full.toml"));
}

TEST(WriteConfig, WriteReadWriteIsStable)
{
    for (const TavrinConfig& c : {TavrinConfig{}, full_record()}) {
        std::string first = written(c);
        auto back = parse_config(first);
        ASSERT_TRUE(back) << back.error().message;
        // Comparing the record as well as the second text catches a value lost on the way, not
        // just a layout that drifts between saves.
        EXPECT_EQ(*back, c);
        EXPECT_EQ(written(*back), first);
    }
}

TEST(WriteConfig, StringForms)
{
    struct Case {
        std::string value;
        std::string written;
    };
    // The form depends on the content. Without a backslash the value is basic, on one line or,
    // with a line feed, in triple double quotes. A backslash prefers a literal string: C:\work
    // takes single quotes, C:\it's three of them because it holds one. The multi-line forms open
    // with an extra line feed, which a TOML reader drops.
    const Case cases[] = {
        {"https://x.example", "\"https://x.example\""},
        {"", "\"\""},
        {"C:\\work", "'C:\\work'"},
        {"C:\\it's", "'''C:\\it's'''"},
        {"a\\b\nc", "'''\na\\b\nc'''"},
        {"\n\\lead", "'''\n\n\\lead'''"}, // a leading line feed survives the reader's trim
        {"ends\\'", "\"ends\\\\'\""},     // ends with a quote: basic
        {"x\\'''y", "\"x\\\\'''y\""},     // three quotes in a row: basic
        {"cr\\\r", "\"cr\\\\\\r\""},      // control other than tab or line feed: basic
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"two\nlines", "\"\"\"\ntwo\nlines\"\"\""},
        {"q\"\"\"q\n", "\"\"\"\nq\\\"\\\"\\\"q\n\"\"\""},
        {"中文", "\"中文\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toml_string(c.value), c.written) << c.value;
        TavrinConfig rec;
        rec.llm_model = c.value;
        auto back = parse_config(written(rec));
        ASSERT_TRUE(back) << c.written;
        EXPECT_EQ(back->llm_model, c.value) << c.written;
    }
    // Bare TOML keys take ASCII letters, digits, underscore and hyphen; a dot, an empty key or é
    // needs quotes.
    EXPECT_EQ(toml_key("Content-Type_2"), "Content-Type_2");
    EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
    EXPECT_EQ(toml_key(""), "\"\"");
    EXPECT_EQ(toml_key("é"), "\"é\"");
}

TEST(WriteConfig, IntegersAboveTheSignedRangeCannotBeWritten)
{
    TavrinConfig c;
    c.max_iterations = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    auto r = config_to_toml(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "out-of-range value for u64 type");
    // Back in range, so that only timeout_secs can cause the second failure.
    c.max_iterations = 1;
    c.local_vision.timeout_secs = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(config_to_toml(c));
}

TEST(WriteConfig, IllFormedUtf8IsRefusedRatherThanWritten)
{
    TavrinConfig c;
    // \xC3 opens a two-byte UTF-8 sequence, and the string ends before the second byte.
    c.llm_profiles.push_back(LlmProfile{"p", "bad \xC3", "openai", "https://x", std::nullopt, "m"});
    auto r = config_to_toml(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "a settings value is not valid UTF-8");
}

// An independent reader (Python's tomllib) sees the same values in the written text.
TEST(WriteConfig, ValidForAnIndependentReader)
{
    // tomllib is in the standard library from Python 3.11, so an older interpreter skips the test
    // too.
    if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with tomllib is not available";
    tavrin::testing::TempDir dir;
    auto file = dir.write("c.toml", written(full_record()));
    auto out = dir / "c.json";
    std::string cmd = "python3 -c 'import json,sys,tomllib; json.dump(tomllib.load(open(sys.argv[1],\"rb\")), "
                      "open(sys.argv[2],\"w\"))' '" +
                      file.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto json = tavrin::parse_json(read_text(out));
    ASSERT_TRUE(json) << json.error().message;
    const auto& j = *json;
    EXPECT_EQ(j["work_dir"], "C:\\Users\\me\\proj");
    EXPECT_EQ(j["max_iterations"], 9223372036854775807LL);
    EXPECT_EQ(j["llm_api_key"], "");
    EXPECT_FALSE(j.contains("mcp_profiles") && j["mcp_profiles"].empty());
    EXPECT_EQ(j["mcp_profiles"][1]["label"], "Work \"team\"");
    EXPECT_EQ(j["mcp_servers"][0]["cwd"], "D:\\it's here");
    EXPECT_EQ(j["mcp_servers"][0]["env"]["MY.VAR"], "1");
    EXPECT_EQ(j["mcp_servers"][0]["args"].size(), 2u);
    EXPECT_EQ(j["mcp_servers"][1]["headers"]["X-Note"], "line one\nline two");
    EXPECT_TRUE(j["mcp_servers"][2]["env"].empty());
    EXPECT_EQ(j["llm_profiles"][1]["label"], "Tab\there, bell\a, del\x7F");
    EXPECT_FALSE(j["local_vision"]["enabled"]);
}

} // namespace
