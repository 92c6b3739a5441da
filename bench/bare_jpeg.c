/* The least work that turns a JPEG into a 24-bit BMP with libjpeg-turbo:
 * decode straight to BGR rows (accurate integer DCT) placed bottom-up in one
 * buffer, then one write. */
#include "bare_bmp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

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
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);

    const size_t width = cinfo.output_width, height = cinfo.output_height;
    size_t stride, size;
    unsigned char *file = bare_bmp_new(width, height, &stride, &size);

    while (cinfo.output_scanline < height) {
        JSAMPROW row = file + 54 + (height - 1 - cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(in);

    return bare_bmp_write(argv[2], file, size);
}
