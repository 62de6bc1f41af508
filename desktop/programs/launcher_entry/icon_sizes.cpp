// Build tool: the logo scaled to the hicolor theme's sizes.
// usage: tavrin-icon-sizes LOGO.png THEME_DIR NAME SIZE...
// writes THEME_DIR/<SIZE>x<SIZE>/apps/NAME.png for each size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LOGO.png THEME_DIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* logo = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!logo) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "cannot read");
        return 1;
    }
    const std::filesystem::path theme = argv[2];
    const std::string name = argv[3];
    for (int i = 4; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        if (side <= 0 || side > 1024) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        const auto folder = theme / (std::to_string(side) + "x" + std::to_string(side)) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, side, side, GDK_INTERP_HYPER);
        const auto file = folder / (name + ".png");
        // Written beside and renamed, so a stopped build leaves no half icon.
        const auto part = folder / (name + ".png.part");
        if (!scaled || !gdk_pixbuf_save(scaled, part.c_str(), "png", &error, nullptr) ||
            std::rename(part.c_str(), file.c_str()) != 0) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error ? error->message : "cannot write");
            return 1;
        }
        g_object_unref(scaled);
    }
    g_object_unref(logo);
    return 0;
}
