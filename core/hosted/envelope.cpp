/*
 * Unwraps platform replies in a fixed order, status, JSON, then "data", so that typed readers see
 * only the payload, and turns record ids into text.
 */
#include "hosted/envelope.hpp"

#include "hosted/platform_error.hpp"
#include "hosted/texts.hpp"

namespace tavrin::hosted {

Result<Json> data_member(std::uint16_t status, std::string_view body)
{
    // Checked before parsing, so an error reply that is not JSON is still reported with its status
    // and body.
    if (status < 200 || status > 299)
        return std::unexpected(PlatformError::api(status, std::string(body)).to_error());
    auto parsed = parse_json(body);
    if (!parsed)
        return failf(fmt::runtime(texts::parse_failed), parsed.error().message, body);
    if (!parsed->is_object() || !parsed->contains("data"))
        return failf(fmt::runtime(texts::missing_data), body);
    // The contains test above ensures that this lookup finds a member and does not insert a null.
    return std::move((*parsed)["data"]);
}

Error deserialize_error(const Error& reader_error)
{
    return Error(fmt::format(fmt::runtime(texts::deserialize_failed), reader_error.message));
}

Result<std::string> record_id_to_string(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (!value.is_object())
        return dump_json(value);
    auto id = value.find("id");
    if (id == value.end())
        return fail(std::string(texts::thing_missing_id));
    auto tb = value.find("tb");
    std::string table = tb != value.end() && tb->is_string() ? tb->get<std::string>() : std::string("record");
    // A string id is joined without quotes: table "suite" with id 7 or "7" gives "suite:7" either
    // way.
    std::string id_text = id->is_string() ? id->get<std::string>() : dump_json(*id);
    return table + ":" + id_text;
}

} // namespace tavrin::hosted
