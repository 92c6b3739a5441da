/* The least work that turns a PNG into a 24-bit BMP with libspng: rows
 * decoded to RGB straight into a bottom-up buffer, swapped to BGR in place,
 * then one write. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <spng.h>

static void put32(unsigned char *p, unsigned long v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static int fail(const char *name, int code)
{
    fprintf(stderr, "%s: %s\n", name, spng_strerror(code));
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bare_spng IN.png OUT.bmp\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, in);
    struct spng_ihdr ihdr;
    int rc = spng_get_ihdr(ctx, &ihdr);
    if (rc)
        return fail(argv[1], rc);
    const size_t width = ihdr.width, height = ihdr.height;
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

    unsigned char *pixels = file + 54;
    if (ihdr.interlace_method == 0) {
        rc = spng_decode_image(ctx, NULL, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
        if (rc)
            return fail(argv[1], rc);
        struct spng_row_info row;
        do {
            rc = spng_get_row_info(ctx, &row);
            if (rc)
                break;
            rc = spng_decode_row(ctx, pixels + (height - 1 - row.row_num) * stride, width * 3);
        } while (rc == 0);
        if (rc != SPNG_EOI)
            return fail(argv[1], rc);
    } else {
        unsigned char *rgb = malloc(width * height * 3);
        rc = spng_decode_image(ctx, rgb, width * height * 3, SPNG_FMT_RGB8, 0);
        if (rc)
            return fail(argv[1], rc);
        for (size_t y = 0; y < height; ++y)
            memcpy(pixels + (height - 1 - y) * stride, rgb + y * width * 3, width * 3);
        free(rgb);
    }
    for (size_t y = 0; y < height; ++y) {
        unsigned char *p = pixels + y * stride;
        for (size_t x = 0; x < width; ++x, p += 3) {
            const unsigned char r = p[0];
            p[0] = p[2];
            p[2] = r;
        }
    }
    spng_ctx_free(ctx);
    fclose(in);

    FILE *out = fopen(argv[2], "wb");
    if (!out || fwrite(file, 1, 54 + stride * height, out) != 54 + stride * height || fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    free(file);
    return 0;
}
