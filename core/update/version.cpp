/*
 * Parses semantic versions strictly and orders them by precedence. parse_version() peels the text
 * from its end: build metadata is checked and dropped, pre-release identifiers are stored, and the
 * three core numbers are read last. compare_versions() relies on what parsing guarantees, above
 * all that numeric identifiers have no leading zeros, so a Version filled by hand must keep to the
 * same rule.
 */
#include "update/version.hpp"

#include <charconv>

namespace tavrin::update {

namespace {

bool is_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool is_identifier(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool read_number(std::string_view s, std::uint64_t& out)
{
    // "0" passes and "01" does not. An empty string fails in is_digits().
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // A number too large for 64 bits, such as 18446744073709551616, is refused here through ec.
    return ec == std::errc() && end == s.data() + s.size();
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2" and the callers can refuse the empty one.
// The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace

Result<Version> parse_version(std::string_view text)
{
    auto bad = [&] { return failf("`{}` is not a semantic version (major.minor.patch)", text); };
    std::string_view rest = text;
    // Build metadata goes first because it may itself contain "-": in "1.2.3+a-b" the dash must
    // not start a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto part : split(rest.substr(plus + 1), '.'))
            if (!is_identifier(part))
                return bad();
        rest = rest.substr(0, plus);
    }
    Version v;
    // Only the first dash separates, so "1.2.3-rc-1" has the single identifier "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0'))
                return bad();
            v.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
        !read_number(core[2], v.patch))
        return bad();
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // With equal core numbers, 1.0.0 ranks above 1.0.0-rc.1.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        bool xn = is_digits(x);
        bool yn = is_digits(y);
        if (xn && yn) {
            // Digits without leading zeros: the longer one is the larger number.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // Reached by two texts, or by two numbers of equal length, where byte order is also
        // numeric order. Numbers are never converted, so long ones cannot overflow.
        if (auto c = x.compare(y) <=> 0; c != 0)
            return c;
    }
    // All shared identifiers are equal, so the longer list wins: alpha.1 comes after alpha. Two
    // releases compare equal.
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace tavrin::update
