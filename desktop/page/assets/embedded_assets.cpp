/*
 * Serves the front end's files from two linked-in sources that must agree: a generated table of
 * paths, decompressed sizes and script hashes, and a GResource holding the compressed bytes. A
 * request finds its record first, then the stored bytes under the same path, and decompresses them
 * into a new string, so nothing is cached between calls.
 */
#include "page/assets/assets.hpp"

#include <algorithm>
#include <mutex>

#include <brotli/decode.h>
#include <gio/gio.h>

#include "base/log.hpp"
#include "page/pack/asset_table.hpp"

extern "C" {
// From the source glib-compile-resources generates (--manual-register).
GResource* tavrin_assets_get_resource(void);
void tavrin_assets_register_resource(void);
}

namespace tavrin::shell {

namespace {

constexpr std::string_view log_target = "tavrin::shell";

// The binary search relies on the generated table being sorted by path in byte order. It yields
// the first record not less than `path`, which may be a different one, hence the equality check.
const generated::AssetRecord* find_record(std::string_view path)
{
    auto records = generated::assets;
    auto it = std::lower_bound(records.begin(), records.end(), path,
                               [](const generated::AssetRecord& r, std::string_view p) { return r.path < p; });
    return it != records.end() && it->path == path ? &*it : nullptr;
}

GResource* resource()
{
    // Registration is manual, so it has to come before the first lookup; call_once makes
    // concurrent first callers wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { tavrin_assets_register_resource(); });
    return tavrin_assets_get_resource();
}

// The stored bytes: static data of the linked-in resource, valid for the process.
std::string_view stored_bytes(std::string_view path)
{
    std::string name = std::string(generated::resource_prefix) + std::string(path);
    GError* error = nullptr;
    GBytes* bytes = g_resource_lookup_data(resource(), name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        log::get(log_target)
            ->error("embedded asset missing from the resource path={} error={}", path, error ? error->message : "");
        g_clear_error(&error);
        // An empty view fails to decompress, so get() answers nothing, while list() still carries
        // the entry with no bytes.
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string_view view(data, size);
    // The view outlives this reference only while entries are stored without GResource's own
    // compression, which would make the lookup return a temporary heap copy.
    g_bytes_unref(bytes);
    return view;
}

class EmbeddedAssets final : public Assets {
public:
    [[nodiscard]] std::optional<std::string> get(std::string_view path) const override
    {
        const auto* record = find_record(path);
        if (!record)
            return std::nullopt;
        std::string_view stored = stored_bytes(path);
        std::string out(record->size, '\0');
        size_t length = out.size();
        auto status = BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()), &length,
                                              reinterpret_cast<uint8_t*>(out.data()));
        // `length` went in as the buffer's capacity and comes back as the bytes written, so output
        // shorter than the recorded size is refused too.
        if (status != BROTLI_DECODER_RESULT_SUCCESS || length != record->size) {
            log::get(log_target)->error("embedded asset does not decompress path={}", path);
            return std::nullopt;
        }
        return out;
    }

    [[nodiscard]] std::vector<AssetEntry> list() const override
    {
        std::vector<AssetEntry> entries;
        entries.reserve(generated::assets.size());
        for (const auto& r : generated::assets)
            entries.push_back({r.path, stored_bytes(r.path)});
        return entries;
    }

    [[nodiscard]] std::vector<std::string> script_hashes(std::string_view path) const override
    {
        for (const auto& page : generated::pages)
            if (page.path == path)
                return {page.hashes.begin(), page.hashes.end()};
        return {};
    }
};

} // namespace

const Assets& embedded_assets()
{
    static const EmbeddedAssets assets;
    return assets;
}

} // namespace tavrin::shell
