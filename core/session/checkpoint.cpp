/*
 * Turns a condensed summary into a checkpoint record and converts that record to and from JSON.
 * Building splits the summary into lines, strips their bullets and files each line by keyword,
 * while the full text is kept beside the sorted lists. Writing leaves out empty optional fields of
 * decisions and artifacts, and the reader fills those same fields with empty defaults, so the two
 * sides must change together. Reading stops at the first failure and passes it up through TRY.
 */
#include "session/checkpoint.hpp"

#include <limits>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "context/context_condense.hpp"
#include "session/manifest.hpp"
#include "session/texts.hpp"

namespace tavrin::persist {

namespace {

constexpr std::uint32_t max_epoch = std::numeric_limits<std::uint32_t>::max();

// The summary's lines: split at LF, a CR before the LF dropped with it; a final LF
// begins no further line.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; "a\n\nb"
    // gives "a", an empty line and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // With no LF left, the rest of the text is the last line and a CR at its end stays.
        if (lf != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Removes the unbroken run of '-', '*' and '•' at the start.
std::string_view strip_bullets(std::string_view text)
{
    // Removed as a whole string, since in UTF-8 this character takes more than one byte.
    constexpr std::string_view bullet = "\u2022";
    for (;;) {
        if (text.starts_with('-') || text.starts_with('*'))
            text.remove_prefix(1);
        else if (text.starts_with(bullet))
            text.remove_prefix(bullet.size());
        else
            return text;
    }
}

bool contains(std::string_view text, std::string_view needle)
{
    return text.find(needle) != std::string_view::npos;
}

bool is_open_item(std::string_view line, std::string_view lower)
{
    return contains(lower, "todo") || contains(lower, "open") || contains(line, "未完成") || contains(line, "待办") ||
           contains(line, "阻塞");
}

// The two ASCII words count only at the start of the line, so "Goal: parse faster" is a goal and
// "Reached the goal" is not.
bool is_goal(std::string_view line, std::string_view lower)
{
    return lower.starts_with("goal") || contains(line, "目标") || lower.starts_with("task");
}

// ---- reading ------------------------------------------------------------------------

constexpr std::string_view struct_name = "Checkpoint";

// Hands back a pointer to `value` itself; callers here use only the success or failure.
Result<const Json*> require_object(const Json& value, std::string_view name)
{
    // The record reader would also take an array of values; only objects are records.
    if (!value.is_object())
        return fail(invalid_type(value, fmt::format("struct {}", name)));
    return &value;
}

// Only "what" must be present. The other two default to empty because checkpoint_json omits them
// when empty.
Result<CheckpointDecision> read_decision(const Json& value)
{
    TRY(require_object(value, "CheckpointDecision"));
    auto rec = TRY(Record::open(value, "CheckpointDecision", {"what", "why", "files"}));
    CheckpointDecision d;
    d.what = TRY(rec.req<std::string>("what"));
    d.why = TRY(rec.def<std::string>("why", {}));
    d.files = TRY(rec.def<std::vector<std::string>>("files", {}));
    return d;
}

// The id and title are required; the hash and path may be absent, matching what checkpoint_json
// omits.
Result<CheckpointArtifact> read_artifact(const Json& value)
{
    TRY(require_object(value, "CheckpointArtifact"));
    auto rec = TRY(Record::open(value, "CheckpointArtifact", {"local_id", "title", "content_hash", "relative_path"}));
    CheckpointArtifact a;
    a.local_id = TRY(rec.req<std::string>("local_id"));
    a.title = TRY(rec.req<std::string>("title"));
    a.content_hash = TRY(rec.def<std::string>("content_hash", {}));
    a.relative_path = TRY(rec.def<std::string>("relative_path", {}));
    return a;
}

// Applies `read_one` to each element in order; the first element that fails ends the read and its
// error is returned, with no partial list.
template<class T, class F>
Result<std::vector<T>> read_objects(const Json& value, F read_one)
{
    if (!value.is_array())
        return fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(TRY(read_one(element)));
    return out;
}

Result<std::pair<std::uint64_t, std::uint64_t>> read_range(const Json& value)
{
    if (!value.is_array())
        return fail(invalid_type(value, "a tuple of size 2"));
    // The size is checked before indexing, so value[0] and value[1] exist below.
    if (value.size() != 2)
        return fail(invalid_length(value.size(), "a tuple of size 2"));
    auto first = TRY(read_json<std::uint64_t>(value[0]));
    auto last = TRY(read_json<std::uint64_t>(value[1]));
    return std::pair{first, last};
}

} // namespace

Checkpoint build_checkpoint(std::string_view session_id, std::uint32_t parent_epoch, std::string_view summary,
                            std::string_view compression_level, std::pair<std::uint64_t, std::uint64_t> msg_range,
                            const Clock& clock)
{
    Checkpoint cp;
    auto lines = split_lines(summary);
    for (std::string_view raw : lines) {
        // Trimmed on both sides of the bullet strip: "  - Use LF" becomes "- Use LF", then " Use
        // LF", then "Use LF". A space ends the bullet run, so "- - x" keeps its second dash and
        // gives "- x".
        std::string_view line = utf8::trim_white_space(strip_bullets(utf8::trim_white_space(raw)));
        // Blank lines and lines made only of bullets, such as "---", end up here.
        if (line.empty())
            continue;
        std::string lower = ascii_lower(line);
        if (is_open_item(line, lower))
            cp.open_items.emplace_back(line);
        else if (is_goal(line, lower))
            cp.goals.emplace_back(line);
        else if (cp.decisions.size() < checkpoint_max_decisions)
            cp.decisions.push_back(CheckpointDecision{std::string(line), {}, {}});
    }
    // With no goal line found, the first line stands in, cut to a maximum length. It is taken raw,
    // so its bullet stays, and it is also still filed above: "- Fix parser" yields the goal "- Fix
    // parser" and the decision "Fix parser".
    if (cp.goals.empty() && !utf8::trim_white_space(summary).empty()) {
        std::string_view first = utf8::trim_white_space(lines.empty() ? std::string_view{} : lines.front());
        cp.goals.emplace_back(utf8::cut_chars(first, checkpoint_goal_fallback_chars));
    }
    cp.version = checkpoint_version;
    cp.session_id = std::string(session_id);
    // Without the test, adding 1 to the largest parent epoch would wrap around to 0.
    cp.epoch = parent_epoch == max_epoch ? max_epoch : parent_epoch + 1;
    cp.parent_epoch = parent_epoch;
    cp.compression_level = std::string(compression_level);
    cp.msg_range = msg_range;
    cp.summary_natural = std::string(summary);
    cp.created_at = now_rfc3339(clock);
    return cp;
}

// Works back from the session's current epoch: at epoch 5 the parent is 4, and build_checkpoint
// adds 1 to reach 5 again. Without a condensed message the summary is empty, and so are the goals,
// decisions and open items.
Checkpoint checkpoint_for_session(std::string_view session_id, const AgentSession& session, const Clock& clock)
{
    std::string summary = agent::find_condensed_summary(session.messages).value_or(std::string{});
    // Both values are unsigned, so zero is handled apart to keep the subtraction from wrapping.
    std::uint32_t parent = session.epoch == 0 ? 0 : session.epoch - 1;
    // Three messages give the range 0 to 2; an empty session and one with a single message both
    // give 0 to 0.
    std::uint64_t last = session.messages.empty() ? 0 : session.messages.size() - 1;
    return build_checkpoint(session_id, parent, summary, compression_full, {0, last}, clock);
}

Json checkpoint_json(const Checkpoint& cp)
{
    Json decisions = Json::array();
    for (const auto& d : cp.decisions) {
        Json obj = Json::object();
        obj["what"] = d.what;
        if (!d.why.empty())
            obj["why"] = d.why;
        if (!d.files.empty())
            obj["files"] = d.files;
        decisions.push_back(std::move(obj));
    }
    Json artifacts = Json::array();
    for (const auto& a : cp.artifacts) {
        Json obj = Json::object();
        obj["local_id"] = a.local_id;
        obj["title"] = a.title;
        if (!a.content_hash.empty())
            obj["content_hash"] = a.content_hash;
        if (!a.relative_path.empty())
            obj["relative_path"] = a.relative_path;
        artifacts.push_back(std::move(obj));
    }
    // Top-level keys are written even when their lists are empty, because parse_checkpoint
    // requires each of them.
    Json obj = Json::object();
    obj["version"] = cp.version;
    obj["session_id"] = cp.session_id;
    obj["epoch"] = cp.epoch;
    obj["parent_epoch"] = cp.parent_epoch;
    obj["compression_level"] = cp.compression_level;
    obj["msg_range"] = Json::array({cp.msg_range.first, cp.msg_range.second});
    obj["summary_natural"] = cp.summary_natural;
    obj["goals"] = cp.goals;
    obj["decisions"] = std::move(decisions);
    obj["open_items"] = cp.open_items;
    obj["artifacts"] = std::move(artifacts);
    obj["created_at"] = cp.created_at;
    return obj;
}

std::string checkpoint_text(const Checkpoint& checkpoint)
{
    return dump_json(checkpoint_json(checkpoint), 2) + "\n";
}

Result<Checkpoint> parse_checkpoint(std::string_view bytes)
{
    Json value = TRY(parse_json(bytes));
    // Must precede Record::open, which would accept an array here as well.
    TRY(require_object(value, struct_name));
    auto rec = TRY(Record::open(value, struct_name,
                                {"version", "session_id", "epoch", "parent_epoch", "compression_level", "msg_range",
                                 "summary_natural", "goals", "decisions", "open_items", "artifacts", "created_at"}));
    // Fetches the raw value for the fields that need a reader of their own, and reports an absent
    // key as a missing field.
    auto field = [&](std::string_view name) -> Result<const Json*> {
        const Json* v = rec.find(name);
        if (!v)
            return fail(missing_field(name));
        return v;
    };
    Checkpoint cp;
    // Fields are read in this order, so when several are bad the error is about the earliest one
    // here.
    cp.version = TRY(rec.req<std::uint32_t>("version"));
    cp.session_id = TRY(rec.req<std::string>("session_id"));
    cp.epoch = TRY(rec.req<std::uint32_t>("epoch"));
    cp.parent_epoch = TRY(rec.req<std::uint32_t>("parent_epoch"));
    cp.compression_level = TRY(rec.req<std::string>("compression_level"));
    cp.msg_range = TRY(read_range(*TRY(field("msg_range"))));
    cp.summary_natural = TRY(rec.req<std::string>("summary_natural"));
    cp.goals = TRY(rec.req<std::vector<std::string>>("goals"));
    cp.decisions = TRY(read_objects<CheckpointDecision>(*TRY(field("decisions")), read_decision));
    cp.open_items = TRY(rec.req<std::vector<std::string>>("open_items"));
    cp.artifacts = TRY(read_objects<CheckpointArtifact>(*TRY(field("artifacts")), read_artifact));
    cp.created_at = TRY(rec.req<std::string>("created_at"));
    return cp;
}

AgentSession new_session_with_system_text(std::string_view text)
{
    AgentSession session;
    session.messages.push_back(llm::ChatMessage::text(llm::Role::system, std::string(text)));
    // Sets the optional to a fresh value; left unset, the session would compare unequal to one
    // holding fresh layers.
    session.layers = agent::MemoryLayers{};
    return session;
}

} // namespace tavrin::persist
