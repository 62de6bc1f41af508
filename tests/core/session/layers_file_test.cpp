/*
 * Checks how the memory layers of a session are stored in layers.json and read back. Records carry
 * the epoch they were written under, and loading takes the committed epoch and leaves out newer
 * ones. The tests go through the file with write_layers and load_layers, where damage shows as
 * empty layers and one logged warning, and call parse_layers_file directly where the exact error
 * text matters. Expected bytes come from a golden file, so a change of format shows up there
 * first.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "session/layers_file.hpp"
#include "session_test_support.hpp"

namespace tavrin::persist {
namespace {

namespace fs = std::filesystem;
using agent::ColdEntry;
using agent::CompressedTurn;
using agent::MemoryLayers;
using tavrin::testing::read_text;
using tavrin::testing::TempDir;

// Holds quotes, non-ASCII bytes and empty lists, so that escaping and empty arrays are part of the
// golden text. Changing a value here means changing layers.json among the golden files too.
MemoryLayers sample_layers()
{
    MemoryLayers layers;
    layers.warm.push_back({"fix the \"build\"", {"read_file a.txt"}, {}, {"a.txt", "b/c.rs"}, {"build", "fix"}});
    layers.warm.push_back({"\xe7\xac\xac\xe4\xba\x8c", {}, {"- use x"}, {}, {}});
    layers.cold.push_back({"old; older", "(no conclusion)", {"k"}});
    return layers;
}

TEST(LayersFile, WrittenCompactWithEveryRecordTaggedByTheEpoch)
{
    TempDir dir;
    auto folder = store::StoreFolder::open(dir.path() / "s", store::Create::yes);
    ASSERT_TRUE(folder);
    // The epoch given here tags the records, and the load below uses the same 3; a lower one would
    // filter them all out.
    ASSERT_TRUE(write_layers(*folder, sample_layers(), 3));
    EXPECT_EQ(read_text(dir.path() / "s/layers.json"), test::golden("layers.json"));
    EXPECT_EQ(test::mode_of(dir.path() / "s/layers.json"), 0600u);

    // Started after the write, so the check for warnings covers the load alone.
    log::Capture capture;
    MemoryLayers loaded = load_layers(dir.path() / "s", 3);
    EXPECT_EQ(loaded, sample_layers());
    EXPECT_TRUE(test::store_warnings(capture).empty());
    // The settings are never stored: a loaded value carries a fresh value's.
    EXPECT_EQ(loaded.warm_capacity, MemoryLayers{}.warm_capacity);
    EXPECT_TRUE(loaded.enabled);
}

// Builds one warm record as text. Whatever is in extra lands inside the entry after its last key,
// so it has to begin with a comma.
std::string warm_record(unsigned epoch, const std::string& extra = "")
{
    return "{\"epoch\":" + std::to_string(epoch) +
           ",\"entry\":{\"user_goal\":\"g\",\"tool_summaries\":[],\"decisions\":[],\"files\":[],\"keywords\":[]" +
           extra + "}}";
}

std::string cold_record(unsigned epoch)
{
    return "{\"epoch\":" + std::to_string(epoch) + ",\"entry\":{\"goal\":\"c\",\"conclusion\":\"d\",\"keywords\":[]}}";
}

// Each case is written as a file and loaded with committed epoch 2. The counts are what must
// survive, and corrupt says whether a warning is due; a corrupt file gives nothing, even when some
// of its records are sound.
TEST(LayersFile, LoadingKeepsCommittedRecordsAndRejectsADamagedFileWhole)
{
    struct Case {
        std::string name;
        std::string text;
        size_t warm;
        size_t cold;
        bool corrupt;
    };
    const std::string w2 = warm_record(2), w3 = warm_record(3), c2 = cold_record(2);
    // The version must be a whole number, but 0 and 2 load just as 1 does. In the epoch filter
    // case the warm epochs 2, 3, 2 leave two records. Unknown keys may repeat, known ones may not.
    // The negative epoch is made by replacing the character at index 9, the digit right after the
    // nine characters of {"epoch":, and 4294967296 is one more than 32 bits hold. In the case of
    // the entry without keywords the valid cold record is lost as well.
    const std::vector<Case> cases = {
        {"only version", R"({"version":1})", 0, 0, false},
        {"version 0", R"({"version":0,"warm":[)" + w2 + "]}", 1, 0, false},
        {"version 2", R"({"version":2,"cold":[)" + c2 + "]}", 0, 1, false},
        {"epoch filter", R"({"version":1,"warm":[)" + w2 + "," + w3 + "," + w2 + R"(],"cold":[)" + c2 + "]}", 2, 1,
         false},
        {"all newer", R"({"version":1,"warm":[)" + w3 + "]}", 0, 0, false},
        {"unknown keys", R"({"x":{"y":[1]},"version":1,"warm":[)" + warm_record(1, R"(,"more":null)") + "]}", 1, 0,
         false},
        {"unknown key twice", R"({"x":1,"version":1,"x":{"a":[{"b":2}]},"warm":[)" + w2 + "]}", 1, 0, false},
        {"unknown key twice in an entry", R"({"version":1,"warm":[)" + warm_record(1, R"(,"z":1,"z":2)") + "]}", 1, 0,
         false},
        {"trailing white space", "{\"version\":1}\n\t \r\n", 0, 0, false},
        {"empty file", "", 0, 0, true},
        {"white space only", "  \n", 0, 0, true},
        {"no version", R"({"warm":[]})", 0, 0, true},
        {"fractional version", R"({"version":1.5})", 0, 0, true},
        {"string version", R"({"version":"1"})", 0, 0, true},
        {"negative epoch", R"({"version":1,"warm":[)" + warm_record(0).replace(9, 1, "-1") + "]}", 0, 0, true},
        {"epoch too large",
         R"({"version":1,"cold":[{"epoch":4294967296,"entry":{"goal":"","conclusion":"","keywords":[]}}]})", 0, 0,
         true},
        {"entry without keywords",
         R"({"version":1,"cold":[)" + c2 +
             R"(],"warm":[{"epoch":1,"entry":{"user_goal":"g","tool_summaries":[],"decisions":[],"files":[]}}]})",
         0, 0, true},
        {"entry as an array", R"({"version":1,"cold":[{"epoch":1,"entry":["g","c",[]]}]})", 0, 0, true},
        {"record as an array", R"({"version":1,"cold":[[1,{"goal":"","conclusion":"","keywords":[]}]]})", 0, 0, true},
        {"warm null", R"({"version":1,"warm":null})", 0, 0, true},
        {"warm twice", R"({"version":1,"warm":[],"warm":[]})", 0, 0, true},
        {"epoch twice", R"({"version":1,"warm":[{"epoch":1,"epoch":1,"entry":{}}]})", 0, 0, true},
        {"known entry key twice",
         R"({"x":0,"x":0,"version":1,"cold":[{"epoch":1,"entry":{"goal":"","goal":"","conclusion":"","keywords":[]}}]})",
         0, 0, true},
        {"text after the object", R"({"version":1} x)", 0, 0, true},
        {"array at the top", R"([1])", 0, 0, true},
        {"keyword not a string",
         R"({"version":1,"cold":[{"epoch":1,"entry":{"goal":"","conclusion":"","keywords":[null]}}]})", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("s/layers.json", c.text);
        // A new capture for each case keeps one case's warning out of the next one's count.
        log::Capture capture;
        MemoryLayers loaded = load_layers(dir.path() / "s", 2);
        EXPECT_EQ(loaded.warm.size(), c.warm);
        EXPECT_EQ(loaded.cold.size(), c.cold);
        auto warnings = test::store_warnings(capture);
        if (c.corrupt) {
            // Must be an ASSERT, since the lines below index the first warning.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].starts_with("layers.json corrupt e=")) << warnings[0];
            // Only the start and the end are fixed; the parser's own message stands between them
            // and differs from case to case.
            EXPECT_TRUE(warnings[0].ends_with(" path=" + (dir.path() / "s/layers.json").string())) << warnings[0];
        } else {
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        }
    }
}

TEST(LayersFile, AMissingFileIsSilentAndAnUnreadableOneWarns)
{
    TempDir dir;
    log::Capture capture;
    // Neither a missing folder nor, below, a folder without the file is an error: a session may
    // have no layers yet.
    EXPECT_EQ(load_layers(dir.path() / "absent", 5), MemoryLayers{});
    fs::create_directories(dir.path() / "s");
    EXPECT_EQ(load_layers(dir.path() / "s", 5), MemoryLayers{});
    EXPECT_TRUE(test::store_warnings(capture).empty());

    // A directory in the file's place makes reading fail whoever runs the test, whereas removed
    // permissions would not stop root.
    fs::create_directories(dir.path() / "s/layers.json");
    EXPECT_EQ(load_layers(dir.path() / "s", 5), MemoryLayers{});
    auto warnings = test::store_warnings(capture);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "layers.json unreadable e=Is a directory (os error 21) path=" + (dir.path() / "s/layers.json").string());
}

// The first repeated known key is what gets reported, even after a repeated unknown one. In the
// case with the NUL the object takes 45 characters, so the NUL stands at column 46.
TEST(LayersFile, ParseErrorsNameTheProblem)
{
    EXPECT_EQ(parse_layers_file(R"({"version":1,"warm":[],"warm":[]})").error().message, "duplicate field `warm`");
    EXPECT_EQ(parse_layers_file(R"({"a":1,"a":2,"version":1,"cold":[],"cold":[]})").error().message,
              "duplicate field `cold`");
    EXPECT_EQ(parse_layers_file(R"({"warm":[]})").error().message, "missing field `version`");
    // The reader that skips unknown repeats still refuses a raw NUL after the object.
    EXPECT_EQ(
        parse_layers_file(std::string(R"({"version":1,"warm":[],"cold":[],"x":1,"x":2})") + '\0' + "{").error().message,
        "trailing characters at line 1 column 46");
    // Past the first keys repeats are found through a set: an unknown one is still
    // skipped (its first value kept), a known one still refused.
    std::string wide = "{";
    // Adds the keys x0 to x39, each pair followed by a comma, so that the endings below can be
    // appended directly. They repeat x3 and x39, an early key and the last one.
    for (int i = 0; i < 40; ++i)
        wide += fmt::format("\"x{}\":{},", i, i);
    // The repeated x3 must pass for the parser to reach the second goal, which lies in a nested
    // object with few keys of its own.
    auto repeated = parse_layers_file(wide + R"("x3":"again","version":1,"warm":[],"cold":[{"epoch":2,"entry":)"
                                             R"({"goal":"g","conclusion":"c","keywords":[],"goal":"h"}}]})");
    ASSERT_FALSE(repeated) << "a known key of an entry repeated";
    EXPECT_EQ(repeated.error().message, "duplicate field `goal`");
    // The value of the repeated x39 is nested, so skipping it means reading past the whole array
    // and not just one token.
    auto kept = parse_layers_file(wide + R"("x3":"again","version":1,"warm":[],"cold":[],"x39":[1,{"a":2}]})");
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->version, 1u);
    EXPECT_EQ(parse_layers_file(wide + R"("version":1,"warm":[],"cold":[],"warm":[]})").error().message,
              "duplicate field `warm`");
    EXPECT_EQ(parse_layers_file(R"({"version":1,"warm":null})").error().message,
              "invalid type: null, expected a sequence");
}

} // namespace
} // namespace tavrin::persist
