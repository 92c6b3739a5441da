/* The least work that turns a JPEG into a 24-bit BMP with libjpeg-turbo:
 * decode straight to BGR rows (accurate integer DCT) placed bottom-up in one
 * buffer, then one write. */
#include "bare_bmp.h"
#include "bare_jpeg_decode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bare_jpeg IN.jpg OUT.bmp\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    struct bare_jpeg j;
    bare_jpeg_start(&j, in);

    const size_t width = j.cinfo.output_width, height = j.cinfo.output_height;
    size_t stride, size;
    unsigned char *file = bare_bmp_new(width, height, &stride, &size);

    while (j.cinfo.output_scanline < height) {
        JSAMPROW row = file + 54 + (height - 1 - j.cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&j.cinfo, &row, 1);
    }
    bare_jpeg_finish(&j);
    fclose(in);

    return bare_bmp_write(argv[2], file, size);
}
