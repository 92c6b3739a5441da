/* The BMP side of the bare programs: one zeroed buffer holding the 54-byte
 * header and 24-bit rows padded to four bytes, written with one fwrite. */
#ifndef TAVIREL_BARE_BMP_H
#define TAVIREL_BARE_BMP_H

#include <stdio.h>
#include <stdlib.h>

static void bare_put32(unsigned char *p, unsigned long v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* The file buffer with its header filled in; rows start at offset 54, the
 * bottom row first. Exits on allocation failure. */
static unsigned char *bare_bmp_new(size_t width, size_t height, size_t *stride, size_t *size)
{
    *stride = (width * 3 + 3) & ~(size_t)3;
    *size = 54 + *stride * height;
    unsigned char *h = calloc(*size, 1);
    if (!h) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    h[0] = 'B';
    h[1] = 'M';
    bare_put32(h + 2, *size);
    bare_put32(h + 10, 54);
    bare_put32(h + 14, 40);
    bare_put32(h + 18, width);
    bare_put32(h + 22, height);
    h[26] = 1;
    h[28] = 24;
    bare_put32(h + 34, *stride * height);
    return h;
}

static int bare_bmp_write(const char *path, unsigned char *file, size_t size)
{
    FILE *out = fopen(path, "wb");
    if (!out || fwrite(file, 1, size, out) != size || fclose(out) != 0) {
        perror(path);
        return 1;
    }
    free(file);
    return 0;
}

#endif
