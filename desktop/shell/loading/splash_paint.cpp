/*
 * Computes and paints one splash frame from the tick count and the size alone, with no stored
 * state. paint_splash_frame fills the area with the key colour, draws the ring of dots, paints the
 * comet over eight of them and ends with the pulsing logo. Later layers cover earlier ones, so the
 * order matters.
 */
#include "shell/loading/splash_paint.hpp"

#include <algorithm>
#include <cmath>

#include <cairo.h>

namespace tavrin::shell {

namespace {

int clamp_round(double v)
{
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

void set_rgb(cairo_t* cr, std::uint32_t rgb)
{
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

std::uint32_t rgb(int r, int g, int b)
{
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// The ellipse of the box (x − 3, y − 3) to (x + 4, y + 4), right and bottom edges excluded.
void dot(cairo_t* cr, SplashPoint p)
{
    cairo_new_path(cr);
    cairo_arc(cr, p.x + 0.5, p.y + 0.5, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
}

void stroke_line(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_new_path(cr);
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
}

} // namespace

SplashPoint splash_dot_position(int i, int w, int h)
{
    const int cx = w / 2, cy = h / 2;
    // 24 steps make a full turn; subtracting a quarter turn puts position 0 at the top, as y grows
    // downwards. In a 220 × 250 area position 0 is (110, 33).
    const double a = i * 6.283185307179586 / 24 - 1.5707963267948966;
    return {static_cast<int>(cx + 92 * std::cos(a)), static_cast<int>(cy + 92 * std::sin(a))};
}

std::uint32_t splash_comet_colour(int k)
{
    // f falls evenly from 1 at k = 0 to 0.35 at k = 7, so the colour goes from (77, 159, 255) to
    // (27, 56, 89).
    const double f = k / -7.0 * 0.65 + 1;
    return rgb(clamp_round(77 * f), clamp_round(159 * f), clamp_round(255 * f));
}

SplashPulse splash_pulse(std::uint64_t t)
{
    // Maps the sine from −1..1 to 0.75..1. At t = 0 p is 0.875, which gives grey 223 and blue 108.
    const double p = (std::sin(static_cast<double>(t) * 2 * M_PI / 15) + 1) * 0.5 * 0.25 + 0.75;
    return {clamp_round(255 * p), clamp_round(123 * p)};
}

void paint_splash_frame(cairo_t* cr, int w, int h, std::uint64_t t)
{
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_rgb(cr, splash_key_colour);
    cairo_paint(cr);

    set_rgb(cr, 0xFFFFFF);
    for (int i = 0; i < 24; ++i)
        dot(cr, splash_dot_position(i, w, h));

    const int head = static_cast<int>(t % 24);
    for (int k = 0; k < 8; ++k) {
        set_rgb(cr, splash_comet_colour(k));
        dot(cr, splash_dot_position((head + k) % 24, w, h));
    }

    const SplashPulse pulse = splash_pulse(t);
    // The logo's coordinates are relative to a centred 170 × 170 box; at 220 × 250 its corner is
    // (25, 40).
    const int ox = (w - 170) / 2, oy = (h - 170) / 2;
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    set_rgb(cr, rgb(pulse.grey, pulse.grey, pulse.grey));
    stroke_line(cr, ox + 42, oy + 58, ox + 106, oy + 58);
    stroke_line(cr, ox + 42, oy + 85, ox + 90, oy + 85);
    stroke_line(cr, ox + 42, oy + 111, ox + 74, oy + 111);

    set_rgb(cr, rgb(0, pulse.blue, pulse.grey));
    cairo_new_path(cr);
    cairo_move_to(cr, ox + 111.5, oy + 100.5);
    cairo_line_to(cr, ox + 138.5, oy + 116.5);
    cairo_line_to(cr, ox + 111.5, oy + 132.5);
    cairo_close_path(cr);
    // The fill keeps the path for the stroke, which widens the triangle and rounds its corners.
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace tavrin::shell
