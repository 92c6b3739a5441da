/* The least work that turns a 24-bit BMP into a PNG with libpng, with the
 * settings Tavirel's writer uses: zlib level 1, the Sub filter on every row,
 * BGR rows swapped by libpng, written through stdio. */
#include "bare_bmp_in.h"

#include <png.h>

int main(int argc, char **argv)
{
    struct bare_input in;
    FILE *out = bare_writer_open(argc, argv, "OUT.png", &in);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "%s: libpng failed\n", argv[2]);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, (png_uint_32)in.width, (png_uint_32)in.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_set_bgr(png);
    for (size_t y = 0; y < in.height; ++y)
        png_write_row(png, in.pixels + (in.height - 1 - y) * in.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(in.file);
    return fclose(out) == 0 ? 0 : 1;
}
