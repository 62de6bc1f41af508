#pragma once
// One frame of the splash, painted without antialiasing (every pixel is either exactly
// a drawn colour or the key colour): the key colour magenta everywhere, 24 white dots
// on a circle of radius 92 around the centre (position 0 straight above, clockwise),
// an eight-dot comet whose brightest dot sits at t mod 24 and whose darker dots lie at
// the next positions clockwise, and the logo: three grey strokes and an accent
// triangle, their brightness pulsing with a period of 15 ticks. `t` is the tick count.
// Thread rules: any thread (it draws on the surface it is given).

#include <array>
#include <cstdint>

typedef struct _cairo cairo_t;

namespace tavrin::shell {

inline constexpr int splash_width = 220;
inline constexpr int splash_height = 250;
inline constexpr std::uint32_t splash_key_colour = 0xFF00FF; // RGB: drawn where nothing is

struct SplashPoint {
    int x = 0, y = 0;
};

// Position i (0..23) on the circle for a w × h client area.
SplashPoint splash_dot_position(int i, int w, int h);
// The comet's dot k (0..7) as 0xRRGGBB.
std::uint32_t splash_comet_colour(int k);
struct SplashPulse {
    int grey = 0; // the strokes' grey level
    int blue = 0; // the accent's blue channel (accent = RGB(0, blue, grey))
};
SplashPulse splash_pulse(std::uint64_t t);

void paint_splash_frame(cairo_t* cr, int w, int h, std::uint64_t t);

} // namespace tavrin::shell
