/* The input side of the bare writers: a 24-bit bottom-up BMP, as the
 * benchmarks make it, read whole with one fread. */
#ifndef TAVIREL_BARE_BMP_IN_H
#define TAVIREL_BARE_BMP_IN_H

#include <stdio.h>
#include <stdlib.h>

static unsigned long bare_get32(const unsigned char *p)
{
    return p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

/* The whole file; *pixels points at its bottom row. Exits on failure. */
static unsigned char *bare_bmp_read(const char *path, size_t *width, size_t *height, size_t *stride,
                                    unsigned char **pixels)
{
    FILE *in = fopen(path, "rb");
    if (!in || fseek(in, 0, SEEK_END) != 0) {
        perror(path);
        exit(1);
    }
    const long size = ftell(in);
    rewind(in);
    unsigned char *file = malloc((size_t)size);
    if (!file || size < 54 || fread(file, 1, (size_t)size, in) != (size_t)size || file[0] != 'B' ||
        file[28] != 24) {
        fprintf(stderr, "%s: not a 24-bit BMP\n", path);
        exit(1);
    }
    fclose(in);
    *width = bare_get32(file + 18);
    *height = bare_get32(file + 22);
    *stride = (*width * 3 + 3) & ~(size_t)3;
    *pixels = file + bare_get32(file + 10);
    return file;
}

/* A bare writer's start: checks for IN.bmp OUT, reads IN and opens OUT for
 * writing. Exits with a message when any of it fails. */
struct bare_input {
    size_t width, height, stride;
    unsigned char *file, *pixels;
};

static FILE *bare_writer_open(int argc, char **argv, const char *out_name, struct bare_input *in)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.bmp %s\n", argv[0], out_name);
        exit(2);
    }
    in->file = bare_bmp_read(argv[1], &in->width, &in->height, &in->stride, &in->pixels);
    FILE *out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        exit(1);
    }
    return out;
}

#endif
