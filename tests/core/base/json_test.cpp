#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_object.hpp"

using namespace tavrin;

namespace {

struct Profile {
    std::string id;
    std::string label;
    std::optional<std::string> note;
    std::vector<std::string> args;
};

} // namespace

template<>
struct tavrin::JsonRead<Profile> {
    static Result<Profile> read(const Json& v)
    {
        auto r = TRY(Record::open(v, "Profile", {"id", "label", "note", "args"}));
        Profile p;
        p.id = TRY(r.req<std::string>("id"));
        p.label = TRY(r.def<std::string>("label", "untitled"));
        p.note = TRY(r.opt<std::string>("note"));
        p.args = TRY(r.def<std::vector<std::string>>("args", {}));
        return p;
    }
};

namespace {

Result<Profile> read_profile(std::string_view text)
{
    auto j = TRY(parse_json(text));
    return read_json<Profile>(j);
}

TEST(StrictJson, DuplicateKeysAreRefusedAtAnyDepth)
{
    auto top = parse_json(R"({"id":"a","id":"b"})");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error().message, "duplicate field `id`");
    // Callers that read such files another way go by the code, not the words.
    EXPECT_EQ(top.error().code, error_code::duplicate);

    auto nested = parse_json(R"({"x":[{"k":1,"k":2}]})");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "duplicate field `k`");

    // The same key in sibling objects is fine.
    EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])"));
}

// Large objects take the set path of the duplicate check; the repeat may come first,
// last or anywhere between, and the members keep their order.
TEST(StrictJson, DuplicatesInLargeObjectsAreFoundWhereverTheyStand)
{
    auto object_text = [](int keys, std::optional<std::pair<int, int>> repeat) {
        std::string text = "{";
        for (int i = 0; i < keys; ++i)
            text += fmt::format("{}\"k{}\":{}", i ? "," : "", repeat && i == repeat->second ? repeat->first : i, i);
        return text + "}";
    };
    for (auto [keys, first, again] :
         {std::tuple{17, 0, 16}, {40, 3, 39}, {2000, 1999, 1999}, {2000, 0, 1}, {16, 14, 15}}) {
        SCOPED_TRACE(fmt::format("{} keys, k{} again at {}", keys, first, again));
        std::string text = object_text(keys, std::pair{first, again});
        if (first == again) // no repeat: the key at that place is its own
            text = object_text(keys, std::nullopt);
        auto r = parse_json(text);
        if (first == again) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->size(), static_cast<size_t>(keys));
            EXPECT_EQ(r->begin().key(), "k0");
            EXPECT_EQ((*r)[fmt::format("k{}", keys - 1)], keys - 1);
            EXPECT_EQ(dump_json(*r), text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, fmt::format("duplicate field `k{}`", first));
        }
    }
    // A large object nested inside another keeps its own set; siblings share nothing.
    std::string siblings = "[" + object_text(30, std::nullopt) + "," + object_text(30, std::nullopt) + "]";
    EXPECT_TRUE(parse_json(siblings));
    std::string inner = "{\"k1\":" + object_text(30, std::nullopt) + ",\"k2\":0,\"k1\":1}";
    ASSERT_FALSE(parse_json(inner));
    EXPECT_EQ(parse_json(inner).error().message, "duplicate field `k1`");
}

// A peer's reply may be nothing but brackets: the reader refuses it at the cap, with
// the place of the first bracket too many, instead of building a value whose copy,
// key sorting or writing would overflow the stack.
TEST(StrictJson, NestingDeeperThanTheCapIsRefused)
{
    auto nested = [](size_t depth, std::string_view open, std::string_view close, std::string_view core = "") {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        text += core;
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    auto at_cap = parse_json(nested(json_max_depth, "[", "]"));
    ASSERT_TRUE(at_cap) << at_cap.error().message;
    EXPECT_EQ(dump_json(sorted_keys(*at_cap)), nested(json_max_depth, "[", "]"));
    auto objects_at_cap = parse_json("[" + nested(json_max_depth - 1, "{\"a\":", "}", "0") + "]");
    ASSERT_TRUE(objects_at_cap) << objects_at_cap.error().message;

    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {nested(json_max_depth + 1, "[", "]"), "recursion limit exceeded at line 1 column 513"},
        {nested(40000, "{\"k\":", "}"), "recursion limit exceeded at line 1 column 2561"},
        // Brackets inside strings and escaped quotes do not count towards the place.
        {"[\"[[{\\\"\",\n" + nested(json_max_depth, "[", "]") + "]", "recursion limit exceeded at line 2 column 512"},
        // Unclosed: the cap is met before the missing end.
        {std::string(100000, '['), "recursion limit exceeded at line 1 column 513"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r) << c.text.substr(0, 40);
        EXPECT_EQ(r.error().message, c.message) << c.text.substr(0, 40);
    }
}

TEST(StrictJson, SyntaxErrorsNameTheProblemAndPlace)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"a\": tru }", "expected value at line 2 column 11"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    EXPECT_FALSE(parse_json("\"\xff\""));
}

// The lexer under the reader takes byte 0 for the end of its input; JSON never holds
// one, so whatever stands after it must not be dropped unseen.
TEST(StrictJson, ARawNulIsNeverTheEndOfTheText)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"{\"a\":1}\0{\"a\":2,\"b\":["s, "trailing characters at line 1 column 8"},
        {"123\0"s, "trailing characters at line 1 column 4"},
        {"[1]\n \0"s, "trailing characters at line 2 column 2"},
        {"\0"s, "expected value at line 1 column 1"},
        {"[1,\0 2]"s, "expected value at line 1 column 4"},
        {"{\"a\":1\0}"s, "expected value at line 1 column 7"},
        {"\"a\0b\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    };
    for (const auto& c : cases) {
        for (auto read : {parse_json, parse_peer_json}) {
            auto r = read(c.text);
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
    EXPECT_EQ(dump_json(*parse_json("\"\\u0000\"")), "\"\\u0000\"") << "an escaped NUL is a character";
}

// What a peer's writer sends and its own readers take: a string cut inside a
// surrogate pair, bytes that are not UTF-8, a member written twice. The peer reader
// takes them as those readers do; the strict reader still refuses them.
TEST(PeerJson, TakesWhatPeersOwnReadersTake)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string text;
        std::string read; // compact, as the peer reader gives it
    } cases[] = {
        {"a pair cut after its high half", R"j({"text":"ab\ud83d (cut emoji)"})j",
         "{\"text\":\"ab" + fffd + " (cut emoji)\"}"},
        {"a high half at the end", R"("\uD83D")", "\"" + fffd + "\""},
        {"a low half alone", R"("\udc00x")", "\"" + fffd + "x\""},
        {"a high half before another escape", R"("\ud83d\u0041")", "\"" + fffd + "A\""},
        {"two high halves, then a low one", R"("\ud83d\ud83d\ude80")", "\"" + fffd + "\xF0\x9F\x9A\x80\""},
        {"a high half in a key", R"({"\ud800":1})", "{\"" + fffd + "\":1}"},
        {"a byte that is no UTF-8", "\"ok\xFF\"", "\"ok" + fffd + "\""},
        {"a cut sequence", "[\"\xE4\xB8\",1]", "[\"" + fffd + "\",1]"},
        {"a member twice keeps its last value in its first place", R"({"a":1,"b":2,"a":{"c":3}})",
         R"({"a":{"c":3},"b":2})"},
        {"a member twice in a nested object", R"([{"k":1,"k":2}])", R"([{"k":2}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = parse_peer_json(c.text);
        ASSERT_TRUE(peer) << peer.error().message;
        EXPECT_EQ(dump_json(*peer), c.read);
        EXPECT_FALSE(parse_json(c.text)) << "the strict reader takes it";
    }

    // What stays as it was: a whole pair, an escaped backslash before a u, and every
    // fault that is not one of those three.
    EXPECT_EQ(dump_json(*parse_peer_json(R"(["\ud83d\ude80","\\ud83d"])")), "[\"\xF0\x9F\x9A\x80\",\"\\\\ud83d\"]");
    EXPECT_EQ(parse_peer_json(R"({"a":1} x)").error().message, "trailing characters at line 1 column 9");
    EXPECT_EQ(parse_peer_json(R"({"a":)").error().message, "EOF while parsing a value at line 1 column 5");
    EXPECT_FALSE(parse_peer_json(R"("\ud83")"));
    EXPECT_EQ(parse_peer_json(std::string(json_max_depth + 1, '[')).error().message,
              "recursion limit exceeded at line 1 column 513");

    // A large object finds its repeats through a set: the repeat may stand anywhere.
    std::string wide = "{";
    for (int i = 0; i < 40; ++i)
        wide += fmt::format("\"k{}\":{},", i, i);
    auto repeated = parse_peer_json(wide + R"("k3":"again","k0":"first"})");
    ASSERT_TRUE(repeated) << repeated.error().message;
    EXPECT_EQ(repeated->size(), 40u);
    EXPECT_EQ(repeated->begin().key(), "k0");
    EXPECT_EQ((*repeated)["k0"], "first");
    EXPECT_EQ((*repeated)["k3"], "again");
    EXPECT_EQ((*repeated)["k39"], 39);
}

TEST(StrictJson, KeepsKeyOrderWhenWritten)
{
    auto j = parse_json(R"({"z":1,"a":{"y":true,"b":null}})");
    ASSERT_TRUE(j);
    EXPECT_EQ(dump_json(*j), R"({"z":1,"a":{"y":true,"b":null}})");
    EXPECT_EQ(dump_json(Json{{"k", "\x01\xff"}}), "{\"k\":\"\\u0001\xEF\xBF\xBD\"}");
}

TEST(StrictJson, SortedKeysOrdersObjectsAtEveryDepthByBytes)
{
    auto j = parse_json(R"({"z":1,"é":2,"a":[{"y":true,"B":null},3],"A":{"c":{"b":1,"a":2}}})");
    ASSERT_TRUE(j);
    EXPECT_EQ(dump_json(sorted_keys(*j)), R"({"A":{"c":{"a":2,"b":1}},"a":[{"B":null,"y":true},3],"z":1,"é":2})");
    EXPECT_EQ(sorted_keys(Json("text")), Json("text"));

    // A wide object is sorted once, whatever its size: reversed keys come back in order.
    Json wide = Json::object();
    for (int i = 5000; i-- > 0;)
        wide[fmt::format("k{:05}", i)] = Json::array({i, Json{{"z", i}, {"a", -i}}});
    Json sorted = sorted_keys(wide);
    ASSERT_EQ(sorted.size(), 5000u);
    int expect = 0;
    for (auto it = sorted.begin(); it != sorted.end(); ++it, ++expect) {
        ASSERT_EQ(it.key(), fmt::format("k{:05}", expect));
        ASSERT_EQ(dump_json(it.value()), fmt::format(R"([{},{{"a":{},"z":{}}}])", expect, -expect, expect));
    }
}

// The sorted writer and the moving sort give what the copying sort gives, byte for
// byte, on values in order, out of order at some depth, and past the writer's levels.
TEST(StrictJson, SortedWritingWithoutCopiesMatchesTheSortedCopy)
{
    std::string deep = R"({"b":1,"a":2})";
    for (int i = 0; i < 20; ++i)
        deep = fmt::format(R"({{"z":{},"y":[{},{{"d":"\u2028</script>","c":1.5}}]}})", deep, deep.size() % 3);
    const char* cases[] = {
        R"({"a":1,"b":{"c":[1,{"d":null,"e":"x"}]}})",
        R"({"z":1,"é":2,"a":[{"y":true,"B":null},3],"A":{"c":{"b":1,"a":2}}})",
        R"({"type":"function","function":{"name":"n","description":"d","parameters":{"type":"object","properties":{"q\"k":{"type":"string"}}}}})",
        R"([{"b":1,"a":2},[],{},"s",-0.5,18446744073709551615])",
        R"("text")",
        R"({})",
    };
    std::vector<std::string> texts(std::begin(cases), std::end(cases));
    texts.push_back(deep);
    for (const auto& text : texts) {
        auto j = parse_json(text);
        ASSERT_TRUE(j) << text;
        const std::string expected = dump_json(sorted_keys(*j));
        EXPECT_EQ(dump_sorted_json(*j), expected) << text;
        EXPECT_EQ(keys_sorted(*j), expected == dump_json(*j)) << text;
        Json given = *j;
        EXPECT_EQ(dump_json(sorted_keys(std::move(given))), expected) << text;
    }
}

TEST(RecordReader, ReadsObjectAndArrayForms)
{
    auto obj = read_profile(R"({"id":"p","label":"L","extra":5,"args":["a","b"]})");
    ASSERT_TRUE(obj) << obj.error().message;
    EXPECT_EQ(obj->id, "p");
    EXPECT_EQ(obj->label, "L");
    EXPECT_FALSE(obj->note);
    EXPECT_EQ(obj->args, (std::vector<std::string>{"a", "b"}));

    auto arr = read_profile(R"(["p","L","n"])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->note, "n");
    EXPECT_TRUE(arr->args.empty());

    auto short_arr = read_profile(R"(["p"])");
    ASSERT_TRUE(short_arr);
    EXPECT_EQ(short_arr->label, "untitled");
}

TEST(RecordReader, MessagesOfTheReader)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"label":"x"})", "missing field `id`"},
        {R"([])", "invalid length 0, expected struct Profile with 4 elements"},
        {R"(["a","b","c",[],"e"])", "invalid length 5, expected fewer elements in array"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","label":null})", "invalid type: null, expected a string"},
        {R"({"id":"a","args":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"id":"a","args":[true]})", "invalid type: boolean `true`, expected a string"},
        {R"({"id":{}})", "invalid type: map, expected a string"},
        {R"("just text")", "invalid type: string \"just text\", expected struct Profile"},
        {R"(1.5)", "invalid type: floating point `1.5`, expected struct Profile"},
        {R"({"id":"a","id":"b"})", "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        auto r = read_profile(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

TEST(RecordReader, IntegerRanges)
{
    auto j = *parse_json(R"([-1, 4294967296, 7, 2.0])");
    EXPECT_EQ(read_json<uint32_t>(j[0]).error().message, "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_json<uint32_t>(j[1]).error().message, "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(*read_json<uint32_t>(j[2]), 7u);
    EXPECT_EQ(read_json<uint64_t>(j[3]).error().message, "invalid type: floating point `2.0`, expected u64");
    EXPECT_EQ(read_integer<uint64_t>(j[0], "usize").error().message, "invalid value: integer `-1`, expected usize");
}

} // namespace
