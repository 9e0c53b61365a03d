// Build step: decodes a PNG into the raw RGBA bytes of the default window
// icon, so the running program never decodes an image for it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s icon.png out.cpp\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!pixbuf) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
        GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        g_object_unref(pixbuf);
        pixbuf = with_alpha;
    }
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::ofstream out(argv[2]);
    out << "// Generated from " << argv[1] << "; do not edit.\n#include <cstdint>\n"
        << "namespace velmora::generated {\n"
        << "extern const std::uint32_t kIconWidth = " << width << ";\n"
        << "extern const std::uint32_t kIconHeight = " << height << ";\n"
        << "extern const std::uint8_t kIconRgba[" << width * height * 4 << "] = {";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            out << (x % 16 == 0 ? "\n" : "") << int(pixels[y * stride + x]) << ",";
        }
    }
    out << "};\n}\n";
    g_object_unref(pixbuf);
    return out.good() ? 0 : 1;
}
