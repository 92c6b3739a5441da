/* The same PNG with libspng's encoder: zlib level 1, the Sub filter, rows
 * swapped to RGB one at a time (libspng takes no BGR) and encoded
 * progressively, written through stdio. */
#include "bare_bmp_in.h"

#include <spng.h>

static int fail(const char *name, int code)
{
    fprintf(stderr, "%s: %s\n", name, spng_strerror(code));
    return 1;
}

int main(int argc, char **argv)
{
    struct bare_input in;
    FILE *out = bare_writer_open(argc, argv, "OUT.png", &in);
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, out);
    struct spng_ihdr ihdr = {(uint32_t)in.width, (uint32_t)in.height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    int e = spng_encode_image(ctx, NULL, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (e)
        return fail(argv[2], e);
    unsigned char *row = malloc(in.width * 3);
    for (size_t y = 0; y < in.height; ++y) {
        const unsigned char *bgr = in.pixels + (in.height - 1 - y) * in.stride;
        for (size_t x = 0; x < in.width; ++x) {
            row[3 * x] = bgr[3 * x + 2];
            row[3 * x + 1] = bgr[3 * x + 1];
            row[3 * x + 2] = bgr[3 * x];
        }
        e = spng_encode_row(ctx, row, in.width * 3);
        if (e && e != SPNG_EOI)
            return fail(argv[2], e);
    }
    spng_ctx_free(ctx);
    free(row);
    free(in.file);
    return fclose(out) == 0 ? 0 : 1;
}
