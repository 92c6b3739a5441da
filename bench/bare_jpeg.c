/* The least work that turns a JPEG into a 24-bit BMP with libjpeg-turbo:
 * decode straight to BGR rows (accurate integer DCT) placed bottom-up in one
 * buffer, then one write. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

static void put32(unsigned char *p, unsigned long v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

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
    const size_t stride = (width * 3 + 3) & ~(size_t)3;
    unsigned char *file = calloc(54 + stride * height, 1);
    if (!file) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    unsigned char *h = file;
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, 54 + stride * height);
    put32(h + 10, 54);
    put32(h + 14, 40);
    put32(h + 18, width);
    put32(h + 22, height);
    h[26] = 1;
    h[28] = 24;
    put32(h + 34, stride * height);

    while (cinfo.output_scanline < height) {
        JSAMPROW row = file + 54 + (height - 1 - cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(in);

    FILE *out = fopen(argv[2], "wb");
    if (!out || fwrite(file, 1, 54 + stride * height, out) != 54 + stride * height || fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    free(file);
    return 0;
}
