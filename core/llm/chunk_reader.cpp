/*
 * Reads a stream chunk straight from the parser's events into the typed structs, without building
 * a JSON tree. A stack of frames records which part of the chunk each open container is; a key
 * sets the field of the top frame, and the next value is stored or skipped by that field. A
 * handler that returns false stops the parse, and the caller gets nothing, which sends the payload
 * to the full read. The handlers can therefore refuse whatever is unusual, but must not accept
 * what the full read would reject.
 */
#include "llm/chunk_reader.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::llm {

namespace {

// What an open container is: a typed part of the chunk, or a value nobody reads.
enum class Node { chunk, choices, choice, delta, tool_calls, tool_call, function, skip };

// The field a value is for, set by the key before it.
enum class Field {
    none,
    choices,
    delta,
    finish_reason,
    content,
    tool_calls,
    index,
    id,
    function,
    name,
    arguments,
    other
};

// Objects with more members than this go to the full read, which checks their keys
// for repeats in a set.
constexpr size_t max_members = 16;

// One open object or array. `field` belongs to the latest key and stays set while that key's value
// is open; `keys` holds the names read so far, to find repeats; `required_seen` is checked when
// the object closes.
struct Frame {
    Node node;
    bool object;
    Field field = Field::none;
    std::vector<std::string> keys;
    bool required_seen = false;
};

// A name counts only in its own place: "id" is Field::id in a tool call but other at the top of
// the chunk, where its value is skipped.
Field field_of(Node node, std::string_view key)
{
    switch (node) {
    case Node::chunk:
        return key == "choices" ? Field::choices : Field::other;
    case Node::choice:
        return key == "delta" ? Field::delta : key == "finish_reason" ? Field::finish_reason : Field::other;
    case Node::delta:
        return key == "content" ? Field::content : key == "tool_calls" ? Field::tool_calls : Field::other;
    case Node::tool_call:
        return key == "index"      ? Field::index
               : key == "id"       ? Field::id
               : key == "function" ? Field::function
                                   : Field::other;
    case Node::function:
        return key == "name" ? Field::name : key == "arguments" ? Field::arguments : Field::other;
    default:
        return Field::other;
    }
}

// The field whose presence the object needs, if any.
Field required_of(Node node)
{
    // Kinds without a required member give none, which no key ever sets as its field, so the
    // comparison in seen() cannot match for them.
    switch (node) {
    case Node::chunk:
        return Field::choices;
    case Node::choice:
        return Field::delta;
    case Node::tool_call:
        return Field::index;
    default:
        return Field::none;
    }
}

// Handlers run in document order, so the last choice and the last tool call are the ones being
// filled. `chunk` is complete only if the whole parse succeeded.
class DirectReader final : public nlohmann::json_sax<Json> {
public:
    ChatStreamChunk chunk;

    bool null() override
    {
        // Null leaves an optional member unset. The required "choices", "delta" and "index", and
        // null elements of the typed arrays, fall to default and are refused.
        switch (slot()) {
        case Field::finish_reason:
        case Field::content:
        case Field::tool_calls:
        case Field::id:
        case Field::function:
        case Field::name:
        case Field::arguments:
        case Field::other:
            return seen();
        default:
            return false;
        }
    }
    bool boolean(bool) override { return slot() == Field::other && seen(); }
    // The parser reports integers with a minus sign here and the others as unsigned, so an index
    // of -1 is refused.
    bool number_integer(number_integer_t) override { return slot() == Field::other && seen(); }
    bool number_float(number_float_t, const string_t&) override { return slot() == Field::other && seen(); }
    bool binary(binary_t&) override { return false; }
    bool number_unsigned(number_unsigned_t v) override
    {
        Field f = slot();
        if (f == Field::other)
            return seen();
        // Same bound as the full read, which then words the error for an index such as 256.
        if (f != Field::index || v > max_tool_call_index)
            return false;
        tool_call().index = v;
        return seen();
    }
    bool string(string_t& v) override
    {
        // Strings are moved out of the parser's buffer, not copied. A name or arguments value can
        // rely on `function` being set, since start_object creates it before pushing that frame.
        switch (slot()) {
        case Field::finish_reason:
            choice().finish_reason = std::move(v);
            break;
        case Field::content:
            choice().delta.content = std::move(v);
            break;
        case Field::id:
            tool_call().id = std::move(v);
            break;
        case Field::name:
            tool_call().function->name = std::move(v);
            break;
        case Field::arguments:
            tool_call().function->arguments = std::move(v);
            break;
        case Field::other:
            break;
        default:
            return false;
        }
        return seen();
    }

    bool start_object(std::size_t) override
    {
        // The root has no key before it, so it is handled before slot() is consulted.
        if (m_stack.empty())
            return push(Node::chunk, true);
        if (m_stack.size() >= json_max_depth)
            return false;
        // push may reallocate the stack and leave this reference dangling, so everything needed
        // from it is read first.
        const Frame& top = m_stack.back();
        Field f = slot();
        if (!top.object) {
            if (top.node == Node::choices) {
                chunk.choices.emplace_back();
                return push(Node::choice, true);
            }
            if (top.node == Node::tool_calls) {
                // The list exists by now: start_array created it when it pushed the tool_calls
                // frame.
                choice().delta.tool_calls->emplace_back();
                return push(Node::tool_call, true);
            }
            return push(Node::skip, true);
        }
        if (f == Field::delta)
            return push(Node::delta, true);
        if (f == Field::function) {
            tool_call().function.emplace();
            return push(Node::function, true);
        }
        // An object where a string, a number or an array belongs is refused; under an unknown key
        // it is skipped, though its keys are still checked for repeats.
        return f == Field::other && push(Node::skip, true);
    }
    bool key(string_t& k) override
    {
        Frame& top = m_stack.back();
        // The 17th member or a repeated key gives up, in skipped objects too.
        if (top.keys.size() >= max_members || std::ranges::find(top.keys, k) != top.keys.end())
            return false;
        top.field = field_of(top.node, k);
        top.keys.push_back(std::move(k));
        return true;
    }
    bool end_object() override
    {
        const Frame& top = m_stack.back();
        // {"choices":[]} passes, as closing the array marked the member as seen; {} fails here.
        if (required_of(top.node) != Field::none && !top.required_seen)
            return false;
        // After the pop the parent is on top with its field still set, so seen() credits the
        // closed object to the right key. An empty stack means the root has closed.
        m_stack.pop_back();
        return m_stack.empty() || seen();
    }
    bool start_array(std::size_t) override
    {
        // A chunk is never an array at its root.
        if (m_stack.empty() || m_stack.size() >= json_max_depth)
            return false;
        const Frame& top = m_stack.back();
        // Arrays directly inside arrays are accepted only within a skipped value.
        if (!top.object)
            return top.node == Node::skip && push(Node::skip, false);
        switch (slot()) {
        case Field::choices:
            return push(Node::choices, false);
        case Field::tool_calls:
            // Created even if no element follows, so an empty list stays distinct from an absent
            // one.
            choice().delta.tool_calls.emplace();
            return push(Node::tool_calls, false);
        case Field::other:
            return push(Node::skip, false);
        default:
            return false;
        }
    }
    bool end_array() override
    {
        m_stack.pop_back();
        return seen();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Innermost container last; empty before the root opens and after it closes.
    std::vector<Frame> m_stack;

    // The field the next value is for: an array's elements are for nothing typed
    // except through start_object; inside a value nobody reads, everything is other.
    Field slot() const
    {
        if (m_stack.empty())
            return Field::none;
        const Frame& top = m_stack.back();
        if (top.node == Node::skip)
            return Field::other;
        return top.object ? top.field : Field::none;
    }
    // A value of the innermost object is complete.
    bool seen()
    {
        if (m_stack.empty())
            return true;
        Frame& top = m_stack.back();
        // Called once a value is complete, so a required member counts only after its value was
        // accepted, not when its key appears.
        if (top.object && top.node != Node::skip && top.field == required_of(top.node))
            top.required_seen = true;
        return true;
    }
    bool push(Node node, bool object)
    {
        m_stack.push_back({node, object});
        return true;
    }
    // Valid only inside an open choice; the reference must not be kept across the next
    // emplace_back.
    ChoiceDelta& choice() { return chunk.choices.back(); }
    ToolCallDelta& tool_call() { return choice().delta.tool_calls->back(); }
};

} // namespace

std::optional<ChatStreamChunk> read_stream_chunk_directly(std::string_view payload)
{
    // The lexer would end at a NUL and take the chunk before it; the full read refuses it.
    if (payload.find('\0') != std::string_view::npos)
        return std::nullopt;
    DirectReader reader;
    try {
        // The final true makes text after the object an error, as the full read does.
        if (!Json::sax_parse(payload.begin(), payload.end(), &reader, nlohmann::detail::input_format_t::json, true))
            return std::nullopt;
    } catch (const std::exception&) {
        // A throw is treated like a refusal; the half-filled chunk is dropped with the reader.
        return std::nullopt;
    }
    return std::move(reader.chunk);
}

} // namespace tavrin::llm
