/*
 * Checks the tool catalogue from the built-in definitions up to the registry that holds them. The
 * definitions are compared as one text with a stored copy, and then single schema details are
 * pinned down. Further tests fill registries with built-in and MCP tools and turn the entries back
 * into definitions, which must carry the right names, texts and schemas. The tests share no state,
 * as each builds what it needs.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/atomic_file.hpp"
#include "tools/registry/tool_definition.hpp"

namespace tavrin::tools {
namespace {

// The whole built-in catalogue, one definition per line in kind order, against the
// reviewed copy in catalogue.golden.jsonl: guards the long fixed texts against typos.
TEST(Catalogue, BuiltinDefinitionsMatchTheGoldenCopy)
{
    auto golden = read_file(std::filesystem::path(TAVRIN_TOOLS_TEST_DIR) / "catalogue.golden.jsonl");
    // Stops the test here, because the text is dereferenced below and there is none if the file
    // could not be read.
    ASSERT_TRUE(golden) << golden.error().message;
    std::string produced;
    for (auto kind : all_tool_kinds())
        produced += dump_json(to_json(builtin_definition(kind))) + "\n";
    // The comparison is byte for byte, so a change in kind order, key order or wording fails until
    // the stored copy is changed to match. Each definition ends in a newline, the last one too.
    EXPECT_EQ(produced, *golden);
}

TEST(Catalogue, SchemaShapes)
{
    auto params = [](ToolKind k) { return builtin_definition(k).parameters; };
    // Two ways to have no required parameters are kept apart: these kinds leave the key out, while
    // the next group must have it with an empty array.
    for (auto k : {ToolKind::list_directory, ToolKind::git_status, ToolKind::git_diff})
        EXPECT_FALSE(params(k).contains("required")) << tool_kind_name(k);
    for (auto k : {ToolKind::undo_last_edit, ToolKind::redo_last_edit, ToolKind::desktop_screenshot,
                   ToolKind::desktop_window_list})
        EXPECT_EQ(params(k)["required"], Json::array()) << tool_kind_name(k);
    EXPECT_EQ(params(ToolKind::git_status)["properties"], Json::object());
    EXPECT_TRUE(params(ToolKind::find_path)["properties"]["offset"]["default"].is_number_integer());
    auto desc = builtin_definition(ToolKind::desktop_browser).description;
    EXPECT_EQ(std::count(desc.begin(), desc.end(), '\n'), 21);
    // Keys in ascending byte order at every level.
    EXPECT_EQ(
        dump_json(params(ToolKind::read_file)),
        R"({"properties":{"path":{"description":"Path to the file, relative to the working directory","type":"string"}},"required":["path"],"type":"object"})");
}

TEST(Catalogue, RegistryOfBuiltinsYieldsOneDefinitionPerKind)
{
    auto registry = builtin_registry("/w");
    auto defs = tool_definitions(registry);
    ASSERT_EQ(defs.size(), tool_kind_count);
    std::set<std::string> names;
    for (const auto& d : defs) {
        names.insert(d.name);
        auto kind = tool_kind_from_name(d.name);
        ASSERT_TRUE(kind) << d.name;
        EXPECT_EQ(d, builtin_definition(*kind));
    }
    // Names go into a set, so duplicates would make it smaller than the list. With both sizes
    // equal to the number of kinds, each kind appears exactly once.
    EXPECT_EQ(names.size(), tool_kind_count);
    EXPECT_EQ(tool_definitions(registry), defs); // same registry, same list and order
    // The directory given to the registry reaches read_file and desktop_screenshot, but web_fetch
    // keeps an empty path.
    EXPECT_EQ(std::get<BuiltinTool>(registry.at("web_fetch")).work_dir, std::filesystem::path());
    EXPECT_EQ(std::get<BuiltinTool>(registry.at("read_file")).work_dir, std::filesystem::path("/w"));
    EXPECT_EQ(std::get<BuiltinTool>(registry.at("desktop_screenshot")).work_dir, std::filesystem::path("/w"));
    EXPECT_FALSE(tool_kind_from_name("Read_File"));
}

TEST(Catalogue, McpEntries)
{
    ToolRegistry registry;
    auto schema = *parse_json(R"({"type":"object","properties":{"z":{"type":"string"},"a":{"type":"integer"}}})");
    // "a.b" and "a_b" both become "a_b" in the full name, so the two entries collide on
    // "mcp__a_b__t".
    register_tool(registry, McpTool{mcp_full_name("a.b", "t"), "", "t", schema, nullptr});
    register_tool(registry, McpTool{mcp_full_name("a_b", "t"), "second", "t", Json(), nullptr});
    ASSERT_EQ(registry.size(), 1u); // a later entry of the same name takes the place of the earlier one
    auto def = tool_definition(registry.at("mcp__a_b__t"));
    EXPECT_EQ(def.description, "second");
    EXPECT_TRUE(def.parameters.is_null());

    auto first = tool_definition(McpTool{"mcp__s__lookup", "", "lookup", schema, nullptr});
    // An empty description is replaced by a text built from the tool's own name, "lookup", not
    // from the full name.
    EXPECT_EQ(first.description, "MCP tool lookup");
    EXPECT_EQ(dump_json(first.parameters),
              R"({"properties":{"a":{"type":"integer"},"z":{"type":"string"}},"type":"object"})");
    // Parameters are passed through whatever their JSON type, so a plain string stays a string,
    // just as the null above stays null.
    EXPECT_EQ(tool_definition(McpTool{"n", "d", "t", Json("text"), nullptr}).parameters, Json("text"));
}

TEST(Catalogue, SanitizedMcpNames)
{
    // Replacement goes by character, not by byte: "日本" is six bytes in UTF-8 but gives two
    // underscores. Letters keep their case, and hyphens and underscores stay.
    const std::pair<const char*, const char*> cases[] = {
        {"a.b", "a_b"}, {"My-Server_1", "My-Server_1"}, {"日本", "__"}, {"a b/c", "a_b_c"}, {"", ""}, {"é-x", "_-x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sanitize_mcp_name(in), out) << in;
    EXPECT_EQ(mcp_full_name("srv.1", "do it"), "mcp__srv_1__do_it");
}

} // namespace
} // namespace tavrin::tools
