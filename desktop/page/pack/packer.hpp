#pragma once
// The build step that embeds the built front end: every file of the build folder is
// Brotli-compressed into OUTPUT/files/ (same relative path), and OUTPUT gets
//   gresource.xml    one entry per file, for glib-compile-resources --sourcedir files
//   asset_table.cpp  the generated table of page/pack/asset_table.hpp
//   pack.stamp       changes whenever a packed file does (the resource step depends on it)
// Outputs are rewritten only when their bytes change, and a file whose content is
// unchanged since the last run is not compressed again, so a rebuild with the same
// front end does nothing downstream. Files of an earlier build that are gone are
// removed from OUTPUT/files.
//
// Threads: one call at a time per OUTPUT folder.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tavrin::shell {

struct PackReport {
    size_t files = 0;
    size_t compressed = 0; // compressed in this run (the others were unchanged)
    size_t bytes_in = 0;
    size_t bytes_out = 0;
};

// Fails, writing nothing, when INPUT has no index.html (the front end is not built),
// when a page's inline script holds the style-nonce placeholder (its hash could never
// match the served text), or on an I/O error.
Result<PackReport> pack_assets(const std::filesystem::path& input, const std::filesystem::path& output);

} // namespace tavrin::shell
