#pragma once
// Reading a pasted MCP configuration document (the layout other editors keep their MCP
// servers in) into server profiles, before anything is loaded or saved.
//
// The server map is the root's `mcpServers` object (even an empty one), else its
// `servers` object, else the root itself when every member is an object naming
// `command` or `url`. Entries are read in ascending byte order of their raw names,
// with the synonyms of several dialects (name/label, type/transport, url/serverUrl,
// cwd/workingDirectory, authorization/auth); an alternative counts only when the first
// name is absent. The first entry that cannot become a server ends the read with the
// message naming it. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::app {

// The profiles of the document, sorted by id (stable: equal ids keep their order).
Result<std::vector<config::McpServerProfile>> read_mcp_import(std::string_view document);

// A command-line text as words: a double quote toggles quoting and is dropped, white
// space outside quotes separates, empty words are dropped; no escape character.
std::vector<std::string> split_command_words(std::string_view text);

} // namespace tavrin::app
