/* The least work that turns a PNG into a 24-bit BMP with libspng: rows
 * decoded to RGB straight into a bottom-up buffer, swapped to BGR in place,
 * then one write. */
#include "bare_bmp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <spng.h>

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
    /* The size is taken from the header alone, so the output buffer exists before any pixel is
       decoded. */
    const size_t width = ihdr.width, height = ihdr.height;
    size_t stride, size;
    unsigned char *file = bare_bmp_new(width, height, &stride, &size);

    unsigned char *pixels = file + 54;
    if (ihdr.interlace_method == 0) {
        /* In progressive mode this call takes no buffer and only prepares the decoder; the loop
           below fetches the rows. */
        rc = spng_decode_image(ctx, NULL, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
        if (rc)
            return fail(argv[1], rc);
        struct spng_row_info row;
        do {
            rc = spng_get_row_info(ctx, &row);
            if (rc)
                break;
            /* Row 0 lands in the last row of the file. Only width * 3 bytes are written, so the
               padding keeps its zeros. */
            rc = spng_decode_row(ctx, pixels + (height - 1 - row.row_num) * stride, width * 3);
        } while (rc == 0);
        /* The last row is reported with SPNG_EOI, so that code is the normal way out of the loop. */
        if (rc != SPNG_EOI)
            return fail(argv[1], rc);
    } else {
        /* The interlaced image is decoded whole into tightly packed rows, then copied to add the
           padding and turn it upside down. */
        unsigned char *rgb = malloc(width * height * 3);
        rc = spng_decode_image(ctx, rgb, width * height * 3, SPNG_FMT_RGB8, 0);
        if (rc)
            return fail(argv[1], rc);
        for (size_t y = 0; y < height; ++y)
            memcpy(pixels + (height - 1 - y) * stride, rgb + y * width * 3, width * 3);
        free(rgb);
    }
    for (size_t y = 0; y < height; ++y) {
        /* Starting each row from the stride skips the padding: at width 5 a row has 15 pixel bytes
           and a stride of 16. */
        unsigned char *p = pixels + y * stride;
        for (size_t x = 0; x < width; ++x, p += 3) {
            const unsigned char r = p[0];
            p[0] = p[2];
            p[2] = r;
        }
    }
    spng_ctx_free(ctx);
    fclose(in);

    return bare_bmp_write(argv[2], file, size);
}
