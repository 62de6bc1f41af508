#pragma once
// The web interface's files as the page handler serves them: the built front end,
// Brotli-compressed and linked into the executable at build time (see
// page/pack/packer.hpp). Nothing is read from disk at run time.
//
// Thread rules: the embedded table is static data; every operation may be called from
// any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

struct AssetEntry {
    std::string_view path;       // "/index.html"
    std::string_view compressed; // the stored Brotli bytes
};

class Assets {
public:
    virtual ~Assets() = default;
    // The decompressed bytes of the asset at `path` ("/fonts/figtree.css"), or nothing
    // when no asset has that exact path.
    [[nodiscard]] virtual std::optional<std::string> get(std::string_view path) const = 0;
    // Every asset, sorted by path.
    [[nodiscard]] virtual std::vector<AssetEntry> list() const = 0;
    // The Content-Security-Policy hash sources of the page's inline scripts, in
    // document order; none for a path that is no page with inline scripts. There are
    // no hashes for every page: the shell's own scripts are injected as user scripts,
    // which the page's policy does not govern.
    [[nodiscard]] virtual std::vector<std::string> script_hashes(std::string_view path) const = 0;
};

// The table linked into this executable.
const Assets& embedded_assets();

} // namespace tavrin::shell
