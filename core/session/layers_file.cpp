/*
 * Converts the warm and cold memory layers to epoch-tagged JSON records and back. On a save, each
 * entry is tagged, the records become one JSON object, and its text replaces the stored file. On a
 * load, the text goes through the strict JSON reader, and through LayersBuilder only when that
 * reader reports a duplicate key; the resulting tree is then checked field by field into a
 * LayersFile and filtered by the committed epoch. Parsing is all or nothing, while read_layers
 * turns each failure it meets into empty lists.
 */
#include "session/layers_file.hpp"

#include <algorithm>
#include <array>

#include "base/json_object.hpp"
#include "base/log.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"

namespace tavrin::persist {

namespace {

// ---- reading with duplicates of unknown keys allowed ------------------------------
//
// The format forbids a repeated key only where the key is one of its own; an unknown
// key may repeat (its value is ignored anyway). The strict reader refuses every
// repetition, so a file it refuses for that reason is read again by this builder,
// which knows which object of the format it is in.

enum class Shape { top, warm_list, cold_list, warm_record, cold_record, warm_entry, cold_entry, other };

// The answer depends on the enclosing object: a repeated "goal" is refused in a cold entry but
// ignored in a warm one, whose key is "user_goal". The lists must keep up with the fields that are
// parsed, since a key left out here would have its repeat dropped silently instead of rejected.
bool is_known_key(Shape shape, std::string_view key)
{
    static constexpr std::array<std::string_view, 3> top = {"version", "warm", "cold"};
    static constexpr std::array<std::string_view, 2> record = {"epoch", "entry"};
    static constexpr std::array<std::string_view, 5> warm = {"user_goal", "tool_summaries", "decisions", "files",
                                                             "keywords"};
    static constexpr std::array<std::string_view, 3> cold = {"goal", "conclusion", "keywords"};
    auto in = [key](const auto& list) { return std::find(list.begin(), list.end(), key) != list.end(); };
    switch (shape) {
    case Shape::top:
        return in(top);
    case Shape::warm_record:
    case Shape::cold_record:
        return in(record);
    case Shape::warm_entry:
        return in(warm);
    case Shape::cold_entry:
        return in(cold);
    default:
        return false;
    }
}

// Builds the tree from parser events, with one frame per open container that is kept. A handler
// that returns false stops the parse, and here it first sets either `duplicate` or `syntax_error`,
// so at most one of them explains a failure.
class LayersBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::optional<std::string> duplicate;
    std::optional<std::string> syntax_error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override
    {
        // Containers inside a skipped value push no frame, so the top frame is not the object this
        // key belongs to and must not be consulted.
        if (m_skip_depth > 0)
            return true;
        Frame& frame = m_stack.back();
        if (!frame.keys.add(frame.value->get_ref<const Json::object_t&>(), k)) {
            if (is_known_key(frame.shape, k)) {
                duplicate = k;
                return false;
            }
            // The next event is the unwanted value. In {"x":1,"x":[2,3]} the second "x" starts
            // skipping at depth 0, the array raises the depth to 1, 2 and 3 are dropped, and the
            // closing bracket returns it to 0 and ends the skip. The first value, 1, stays.
            m_skip_depth = 0;
            m_skipping = true;
            return true;
        }
        m_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override
    {
        syntax_error = fmt::format("{} (byte {})", ex.what(), position);
        return false;
    }

private:
    struct Frame {
        // Points into the tree under `root`. It stays valid because a container gains members only
        // while its own frame is on top, so growth never moves a child that still has a frame.
        Json* value;
        Shape shape;
        ObjectKeys keys; // used for objects only
    };

    // The shape of a container that opens where the parser is.
    Shape child_shape(bool is_object) const
    {
        // Only a top-level object has known keys; another top-level value is still built and is
        // refused later by parse_layers_file.
        if (m_stack.empty())
            return is_object ? Shape::top : Shape::other;
        const Frame& parent = m_stack.back();
        switch (parent.shape) {
        case Shape::top:
            if (m_key == "warm")
                return Shape::warm_list;
            if (m_key == "cold")
                return Shape::cold_list;
            return Shape::other;
        case Shape::warm_list:
            return is_object ? Shape::warm_record : Shape::other;
        case Shape::cold_list:
            return is_object ? Shape::cold_record : Shape::other;
        case Shape::warm_record:
            return m_key == "entry" ? Shape::warm_entry : Shape::other;
        case Shape::cold_record:
            return m_key == "entry" ? Shape::cold_entry : Shape::other;
        default:
            return Shape::other;
        }
    }

    Json* place(Json v)
    {
        if (m_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* parent = m_stack.back().value;
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        // This empties m_key, so whatever depends on the key must read it before the value is
        // placed.
        return &append_member(*parent, std::move(m_key), std::move(v));
    }

    bool put(Json v)
    {
        if (m_skipping) {
            // At depth 0 this scalar is itself the repeated key's value, so the skip ends with it.
            // Deeper down it is only part of a skipped container, and close() ends the skip.
            if (m_skip_depth == 0)
                m_skipping = false;
            return true;
        }
        place(std::move(v));
        return true;
    }

    bool open(Json v)
    {
        // The strict reader's cap holds here too (its error may have been a duplicate
        // met before the depth).
        if (m_stack.size() + static_cast<std::size_t>(m_skip_depth) >= json_max_depth) {
            syntax_error = "recursion limit exceeded";
            return false;
        }
        // Skipped containers are only counted, which is why the depth check above adds the count
        // to the stack size.
        if (m_skipping) {
            ++m_skip_depth;
            return true;
        }
        // Must come before place(), which moves m_key away; afterwards "warm" or "entry" could no
        // longer be recognised.
        Shape shape = child_shape(v.is_object());
        Json* slot = place(std::move(v));
        m_stack.push_back({slot, shape, {}});
        return true;
    }

    bool close()
    {
        if (m_skipping) {
            if (--m_skip_depth == 0)
                m_skipping = false;
            return true;
        }
        m_stack.pop_back();
        return true;
    }

    std::vector<Frame> m_stack;
    std::string m_key;
    bool m_skipping = false;
    int m_skip_depth = 0;
};

Result<Json> parse_layers_json(std::string_view text)
{
    auto strict = parse_json(text);
    // Other errors are final. A duplicate is not, because the strict reader stops there without
    // telling whether the key is one of the format's, and a later syntax error may still follow.
    if (strict || strict.error().code != error_code::duplicate)
        return strict;
    LayersBuilder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
    if (ok) {
        // The parser takes a NUL byte as the end of input, so a successful parse alone does not
        // show that the whole text was consumed.
        if (auto nul = nul_after_value(text))
            return fail(std::move(*nul));
        return std::move(builder.root);
    }
    if (builder.duplicate)
        return fail(duplicate_field(*builder.duplicate));
    return fail(builder.syntax_error.value_or(strict.error().message));
}

// A missing list gives an empty vector, but one bad record fails the call and with it the whole
// file; records are never dropped singly.
template<class Entry>
Result<std::vector<LayerRecord<Entry>>> read_records(const Record& file, std::string_view key)
{
    std::vector<LayerRecord<Entry>> out;
    const Json* list = file.find(key);
    if (!list)
        return out;
    if (!list->is_array())
        return fail(invalid_type(*list, "a sequence"));
    for (const Json& item : *list) {
        if (!item.is_object())
            return fail(invalid_type(item, "struct LayerRecord"));
        auto rec = TRY(Record::open(item, "LayerRecord", {"epoch", "entry"}));
        LayerRecord<Entry> record;
        record.epoch = TRY(rec.req<std::uint32_t>("epoch"));
        record.entry = TRY(rec.req<Entry>("entry"));
        out.push_back(std::move(record));
    }
    return out;
}

void warn(std::string_view message, const std::string& e, const std::filesystem::path& path)
{
    log::get(log_target)->warn("{} e={} path={}", message, e, path.string());
}

} // namespace

// All entries get the one epoch given, including those loaded earlier under a lower one, because
// read_layers hands entries back without their record's epoch. A file saved with epoch 5 therefore
// loads in full at committed epoch 5 and as empty lists at 4.
LayersFile layers_file_from(const agent::MemoryLayers& layers, std::uint32_t epoch)
{
    LayersFile file;
    file.version = layers_version;
    for (const auto& turn : layers.warm)
        file.warm.push_back({epoch, turn});
    for (const auto& entry : layers.cold)
        file.cold.push_back({epoch, entry});
    return file;
}

// Both lists are written even when empty, although the reader accepts a file without them.
Json layers_file_json(const LayersFile& file)
{
    Json warm = Json::array();
    for (const auto& r : file.warm) {
        Json rec = Json::object();
        rec["epoch"] = r.epoch;
        rec["entry"] = agent::compressed_turn_json(r.entry);
        warm.push_back(std::move(rec));
    }
    Json cold = Json::array();
    for (const auto& r : file.cold) {
        Json rec = Json::object();
        rec["epoch"] = r.epoch;
        rec["entry"] = agent::cold_entry_json(r.entry);
        cold.push_back(std::move(rec));
    }
    Json out = Json::object();
    out["version"] = file.version;
    out["warm"] = std::move(warm);
    out["cold"] = std::move(cold);
    return out;
}

std::string layers_file_text(const LayersFile& file)
{
    return dump_json(layers_file_json(file));
}

Result<LayersFile> parse_layers_file(std::string_view text)
{
    Json value = TRY(parse_layers_json(text));
    if (!value.is_object())
        return fail(invalid_type(value, "struct LayersFile"));
    auto rec = TRY(Record::open(value, "LayersFile", {"version", "warm", "cold"}));
    LayersFile file;
    file.version = TRY(rec.req<std::uint32_t>("version"));
    file.warm = TRY(read_records<agent::CompressedTurn>(rec, "warm"));
    file.cold = TRY(read_records<agent::ColdEntry>(rec, "cold"));
    return file;
}

Result<void> write_layers(const store::StoreFolder& session_folder, const agent::MemoryLayers& layers,
                          std::uint32_t epoch, std::string_view name)
{
    return session_folder.replace(name, layers_file_text(layers_file_from(layers, epoch)));
}

// Drops the `unread` flag; a caller that may later overwrite the file needs read_layers to learn
// that its content was never seen.
agent::MemoryLayers load_layers(const std::filesystem::path& session_folder, std::uint32_t committed_epoch,
                                std::string_view name)
{
    return read_layers(session_folder, committed_epoch, name).layers;
}

LayersRead read_layers(const std::filesystem::path& session_folder, std::uint32_t committed_epoch,
                       std::string_view name)
{
    LayersRead out;
    agent::MemoryLayers& layers = out.layers;
    std::filesystem::path path = session_folder / name;
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    // Carries a failure to open the folder into `bytes`, so a missing folder and a missing file
    // both take the silent path below.
    Result<std::string> bytes = folder ? folder->read_whole(name) : fail(folder.error());
    if (!bytes) {
        if (bytes.error().code != error_code::not_found) {
            warn(log_layers_unreadable, bytes.error().message, path);
            out.unread = true;
        }
        return out;
    }
    auto file = parse_layers_file(*bytes);
    // `unread` stays false here: the bytes were read and found bad, which differs from content
    // that could not be read.
    if (!file) {
        warn(log_layers_corrupt, file.error().message, path);
        return out;
    }
    // The bound is inclusive, and the entries that stay keep their order in the file.
    for (auto& r : file->warm)
        if (r.epoch <= committed_epoch)
            layers.warm.push_back(std::move(r.entry));
    for (auto& r : file->cold)
        if (r.epoch <= committed_epoch)
            layers.cold.push_back(std::move(r.entry));
    return out;
}

} // namespace tavrin::persist
