/* The least work that turns a PNG into a 24-bit BMP with libpng: rows
 * decoded to RGB, swapped to BGR by libpng, placed bottom-up in one buffer,
 * then one write. */
#include "bare_bmp.h"

#include <stdio.h>
#include <stdlib.h>

#include <png.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bare_libpng IN.png OUT.bmp\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "%s: libpng failed\n", argv[1]);
        return 1;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const size_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    size_t stride, size;
    unsigned char *file = bare_bmp_new(width, height, &stride, &size);

    for (int pass = 0; pass < passes; ++pass)
        for (size_t y = 0; y < height; ++y)
            png_read_row(png, file + 54 + (height - 1 - y) * stride, NULL);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    fclose(in);

    return bare_bmp_write(argv[2], file, size);
}
