#include <array>
#include <string_view>

#include "page/context/generated_context.hpp"

namespace tavrin::shell {

// The splash logo at 16 x 16: a navy rounded square, three white lines and a blue
// chevron. '.' transparent, 'N' navy #1A2B4C, 'W' white, 'B' blue #007BFF.
WindowIcon default_window_icon()
{
    static constexpr std::array<std::string_view, icon_side> rows = {
        "..NNNNNNNNNNNN..", //
        ".NNNNNNNNNNNNNN.", //
        "NNNNNNNNNNNNNNNN", //
        "NNNNNNNNNNNNNNNN", //
        "NNNNNNNNNNNNNNNN", //
        "NNNNWWWWWWNNNNNN", //
        "NNNNNNNNNNNNNNNN", //
        "NNNNNNNNNNNNNNNN", //
        "NNNNWWWWWNNNNNNN", //
        "NNNNNNNNNNBNNNNN", //
        "NNNNNNNNNNNBNNNN", //
        "NNNNWWWNNNNNBNNN", //
        "NNNNNNNNNNNBNNNN", //
        "NNNNNNNNNNBNNNNN", //
        ".NNNNNNNNNNNNNN.", //
        "..NNNNNNNNNNNN..", //
    };
    WindowIcon icon{};
    size_t at = 0;
    for (auto row : rows) {
        for (char c : row) {
            Rgba p{0, 0, 0, 0};
            if (c == 'N')
                p = {0x1a, 0x2b, 0x4c, 0xff};
            else if (c == 'W')
                p = {0xff, 0xff, 0xff, 0xff};
            else if (c == 'B')
                p = {0x00, 0x7b, 0xff, 0xff};
            icon[at++] = p.r;
            icon[at++] = p.g;
            icon[at++] = p.b;
            icon[at++] = p.a;
        }
    }
    return icon;
}

} // namespace tavrin::shell
