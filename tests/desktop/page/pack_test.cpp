// The asset packer: inline scripts and their hash sources, and a packing run over a
// small build folder of the test's own.
#include <chrono>

#include <brotli/decode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "page/pack/digest.hpp"
#include "page/pack/packer.hpp"
#include "page/pack/page_scripts.hpp"
#include "process/capture.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The scripts found here are the ones whose hashes go into the policy. One that is missed would be
// blocked in the page, so the scan has to agree with how a browser reads the markup.
TEST(InlineScripts, TextBetweenTheTagsOfScriptsWithoutSrc)
{
    // Tag names and src match in any case, while data-src is a different attribute and does not
    // exclude a script. A > inside quotes does not end the tag, and a script inside an HTML
    // comment is ignored. Text is returned untouched, white space included. An empty script yields
    // one empty string; an unclosed one yields nothing.
    struct Case {
        std::string html;
        std::vector<std::string> scripts;
    } cases[] = {
        {"<script>a()</script>", {"a()"}},
        {"<SCRIPT type=\"module\">\n\tb();\n</SCRIPT >", {"\n\tb();\n"}},
        {"<script src=\"x.js\"></script><script>c</script>", {"c"}},
        {"<script SRC=x.js></script>", {}},
        {"<script data-src=\"x\">d</script>", {"d"}},
        {"<script title=\"a>b\" >e</script>", {"e"}},
        {"<!-- <script>hidden</script> --><script>f</script>", {"f"}},
        {"<scripts>g</scripts><script>h</script>", {"h"}},
        {"<script>if (a < b && '</scr' + 'ipt>') {}</script>", {"if (a < b && '</scr' + 'ipt>') {}"}},
        {"<script></script>", {""}},
        {"<script>never closed", {}},
        {"<p>no scripts</p>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(InlineScripts, HashSourceOfTheNormalisedText)
{
    // The example of the CSP standard.
    EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
    // CRLF and a lone CR count as LF, as an HTML parser normalises them before the browser takes
    // its hash. The next check shows that a final line end still matters.
    EXPECT_EQ(script_hash_source("a();\r\nb();\rc();"), script_hash_source("a();\nb();\nc();"));
    EXPECT_NE(script_hash_source("a();\n"), script_hash_source("a();"));
    // A SHA-256 digest has 32 bytes, 44 characters in base64; "sha256-" adds 7 and the two quotes
    // 2, making 53.
    EXPECT_EQ(script_hash_source("x").size(), 53u);
}

TEST(Digest, KnownVectors)
{
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The base64 inputs run through the padding cases: one byte left over gives two equals signs,
    // two give one, and a full group of three gives none.
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
}

// The caller passes the original length, which sizes the buffer. Output that does not fit counts
// as a failure, and the marker returned then cannot match the expected contents.
std::string brotli_decoded(const std::string& bytes, size_t size)
{
    std::string out(size, '\0');
    // Goes in as the room available and comes back as the bytes written, so the resize below trims
    // the string to what was really decoded.
    size_t length = out.size();
    if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &length,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "<not brotli>";
    out.resize(length);
    return out;
}

// The rerun test compares these times to tell whether a file was written again, since equal
// contents alone would not show it.
fs::file_time_type mtime(const fs::path& p)
{
    return fs::last_write_time(p);
}

// Gives each test its own small build folder and an empty output folder, so one packing run cannot
// affect another test.
class Packing : public ::testing::Test {
protected:
    void SetUp() override
    {
        in.write("index.html", page);
        in.write("_app/immutable/entry/start.js", "export const start = 1;\n");
        // The explicit length 9 is needed because the contents start with a zero byte; without it
        // the string would be empty.
        in.write("fonts/face.woff2", std::string("\0\1\2binary", 9));
    }

    // Two inline scripts with an external one between them, so both the skipping and the order of
    // hashes can be checked. The nonce placeholder sits in a style tag, where packing accepts it.
    const std::string page = "<!doctype html><style nonce=\"__TAVRIN_STYLE_NONCE__\"></style>"
                             "<script>theme()</script><script src=\"./x.js\"></script><script>start()</script>";
    testing::TempDir in, out;
};

TEST_F(Packing, EveryFileCompressedWithTheTableAndTheResourceList)
{
    auto report = pack_assets(in.path(), out.path());
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->files, 3u);
    EXPECT_EQ(report->compressed, 3u);

    for (const std::string name : {"index.html", "_app/immutable/entry/start.js", "fonts/face.woff2"}) {
        SCOPED_TRACE(name);
        const std::string original = testing::read_text(in / name);
        // Decoding the stored file must give the original bytes, including those of the font,
        // which is compressed like the text files.
        EXPECT_EQ(brotli_decoded(testing::read_text(out / ("files/" + name)), original.size()), original);
    }
    const std::string xml = testing::read_text(out / "gresource.xml");
    EXPECT_THAT(xml, HasSubstr("<gresource prefix=\"/com/orbelwright/tavrin/app\">"));
    EXPECT_THAT(xml, HasSubstr("<file alias=\"_app/immutable/entry/start.js\">_app/immutable/entry/start.js</file>"));
    EXPECT_THAT(xml, HasSubstr("<file alias=\"index.html\">index.html</file>"));

    // A table row holds the path with a leading slash, then the size and SHA-256 of the original,
    // not of the compressed file: 9 bytes for the font.
    const std::string table = testing::read_text(out / "asset_table.cpp");
    EXPECT_THAT(table,
                HasSubstr("{\"/fonts/face.woff2\", 9, \"" + hex(sha256(std::string("\0\1\2binary", 9))) + "\"}"));
    EXPECT_THAT(table, HasSubstr(script_hash_source("theme()")));
    EXPECT_THAT(table, HasSubstr(script_hash_source("start()")));
    EXPECT_LT(table.find(script_hash_source("theme()")), table.find(script_hash_source("start()")))
        << "hashes in document order";
}

TEST_F(Packing, RerunRewritesOnlyWhatChangedAndDropsWhatIsGone)
{
    ASSERT_TRUE(pack_assets(in.path(), out.path()));
    const auto stamp_time = mtime(out / "pack.stamp");
    const auto table_time = mtime(out / "asset_table.cpp");
    const auto font_time = mtime(out / "files/fonts/face.woff2");

    // A second run over unchanged input compresses nothing and leaves the stamp and table
    // untouched, so a build step that goes by file times is not triggered again.
    auto again = pack_assets(in.path(), out.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->compressed, 0u);
    EXPECT_EQ(mtime(out / "pack.stamp"), stamp_time);
    EXPECT_EQ(mtime(out / "asset_table.cpp"), table_time);

    // A changed script: the page's table changes, the untouched font is not rewritten.
    in.write("index.html", "<script>other()</script>");
    // One file changed and one removed: only index.html is compressed, giving a count of 1, and
    // the removed script must vanish from both the output folder and the table.
    fs::remove(in / "_app/immutable/entry/start.js");
    auto changed = pack_assets(in.path(), out.path());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->compressed, 1u);
    EXPECT_EQ(mtime(out / "files/fonts/face.woff2"), font_time);
    EXPECT_NE(testing::read_text(out / "pack.stamp"), "");
    EXPECT_FALSE(fs::exists(out / "files/_app/immutable/entry/start.js"));
    const std::string table = testing::read_text(out / "asset_table.cpp");
    EXPECT_THAT(table, HasSubstr(script_hash_source("other()")));
    EXPECT_THAT(table, ::testing::Not(HasSubstr("start.js")));
}

TEST_F(Packing, RefusesAnUnbuiltFrontEndAndAPlaceholderInAScript)
{
    testing::TempDir empty;
    auto unbuilt = pack_assets(empty.path(), out.path());
    ASSERT_FALSE(unbuilt);
    EXPECT_THAT(unbuilt.error().message, HasSubstr("run scripts/build-frontend"));
    // The check for a built front end comes before the first write, so a refused run leaves the
    // output folder empty.
    EXPECT_TRUE(fs::is_empty(out.path()));

    // The same placeholder is refused inside a script: the script's hash is taken from its text,
    // and replacing the placeholder later would make the hash wrong.
    in.write("index.html", "<script>var n = '__TAVRIN_STYLE_NONCE__';</script>");
    auto placeholder = pack_assets(in.path(), out.path());
    ASSERT_FALSE(placeholder);
    EXPECT_THAT(placeholder.error().message, HasSubstr("/index.html"));
    EXPECT_FALSE(fs::exists(out / "asset_table.cpp"));
}

// Runs the packing tool as a separate process, input folder first and output folder second, to
// check that the library's error reaches stderr and the exit code.
TEST(PackTool, FailsWithTheAdviceWhenTheFrontEndIsNotBuilt)
{
    testing::TempDir empty, out;
    auto run = process::run(process::Command{TAVRIN_PACK_TOOL, {empty.path().string(), out.path().string()}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->status.code, 1);
    EXPECT_THAT(run->err, HasSubstr("the front end is not built; run scripts/build-frontend first"));
}

} // namespace
} // namespace tavrin::shell
