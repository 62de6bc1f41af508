#pragma once
// What the asset packer generates and the embedded asset table reads: the packed
// files (their served size and digest) and the script hashes of the pages that have
// inline scripts. The compressed bytes themselves live in the linked-in GResource,
// one entry per file under `resource_prefix` + the asset's path.
//
// Static data; any thread.

#include <cstddef>
#include <span>
#include <string_view>

namespace tavrin::shell::generated {

inline constexpr std::string_view resource_prefix = "/com/orbelwright/tavrin/app";
// The C name glib-compile-resources is given: tavrin_assets_get_resource() and
// tavrin_assets_register_resource() come from the generated source.
inline constexpr std::string_view resource_c_name = "tavrin_assets";

struct AssetRecord {
    std::string_view path;   // "/index.html", "/fonts/figtree.css"
    std::size_t size;        // bytes as served (decompressed)
    std::string_view sha256; // lower-case hex of the served bytes
};

struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> hashes; // hash sources, in document order
};

// Sorted by path (byte order).
extern const std::span<const AssetRecord> assets;
extern const std::span<const PageHashes> pages;

} // namespace tavrin::shell::generated
