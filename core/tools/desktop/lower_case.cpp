/*
 * Lower-cases UTF-8 by way of ICU's UTF-16 string; the result can differ from the input in byte
 * length.
 */
#include "tools/desktop/lower_case.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tavrin::tools {

std::string unicode_lower(std::string_view text)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps matching independent of the user's language; a Turkish one would turn
    // "I" into "ı".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace tavrin::tools
