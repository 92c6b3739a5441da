/* Writes a photo-like test picture (smooth shading, texture, a few hard
 * edges and sensor-like noise) as JPEG (quality 90, 4:2:0) or PNG (libpng's
 * default filters and zlib level): RGB, 8-bit palette (a 6x6x6 colour cube),
 * RGBA (alpha in soft waves with clear and solid stretches) or grey; with
 * "adam7" the PNG is interlaced, the same pixels.
 * make_photos jpeg|png|png-palette|png-rgba|png-grey WIDTH HEIGHT SEED OUT [adam7] */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

/* The range is tested before the cast because converting an out-of-range double to unsigned char
   is undefined in C. Fractions are cut off, so 254.9 becomes 254. */
static unsigned char clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : (unsigned char)v; }

/* Makes one RGB row. The noise state runs on from row to row, so rows must be made once each and
   in order for a seed to give the same picture. Parts that depend on a single coordinate are kept
   out of the inner loop: rowWave is computed once here and colWave comes ready from main. */
static void makeRow(unsigned char *row, int width, int y, unsigned seed, const double *colWave, uint32_t *noise)
{
    const double rowWave = 40 * sin(y * 0.0023 + seed) + 15 * sin(y * 0.031);
    for (int x = 0; x < width; ++x) {
        *noise = *noise * 1103515245u + 12345u;
        /* Noise from -6 to 6, the same amount for all three channels of a pixel. */
        const int n = (int)((*noise >> 16) % 13) - 6;
        const double diag = 20 * sin((x + 2 * y) * 0.013 + seed);
        /* Cells of 397 by 283 pixels, one in five of them brighter. With seed 0 the top left cell
           gives 0 % 5 == 0 and is raised. Red gains 45, blue 22 and green nothing, so the edges
           are in colour as well as in brightness. */
        const int block = ((x / 397 + y / 283 + (int)seed) % 5 == 0) ? 45 : 0;
        row[3 * x + 0] = clamp255(110 + colWave[x] + rowWave + diag + block + n);
        row[3 * x + 1] = clamp255(120 + 0.7 * colWave[x] - rowWave + 0.5 * diag + n);
        row[3 * x + 2] = clamp255(90 - 0.5 * colWave[x] + 0.8 * rowWave - diag + block / 2 + n);
    }
}

static unsigned char alphaAt(int x, int y, unsigned seed)
{
    /* The amplitude of 200 is meant to overshoot: 128 + 200 is cut to 255 and 128 - 200 to 0,
       which makes the solid and clear stretches. */
    const double wave = 200 * sin(x * 0.004 + seed) * cos(y * 0.003);
    return clamp255(128 + wave);
}

/* The RGB row turned into the PNG kind's samples. */
static void toKind(int colorType, const unsigned char *rgb, unsigned char *out, int width, int y, unsigned seed)
{
    for (int x = 0; x < width; ++x) {
        const unsigned char r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            /* Each channel falls into one of six levels, 0 to 5, and the index is red * 36 + green
               * 6 + blue, at most 215. For 255, 128, 0 the levels are 5, 3, 0 and the index is
               198. The palette built in main must keep this order. */
            out[x] = (unsigned char)((r * 6 / 256) * 36 + (g * 6 / 256) * 6 + b * 6 / 256);
        } else if (colorType == PNG_COLOR_TYPE_GRAY) {
            /* The weights add up to 256, so white stays 255 after the shift. */
            out[x] = (unsigned char)((r * 77 + g * 150 + b * 29) >> 8);
        } else if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
            out[4 * x] = r;
            out[4 * x + 1] = g;
            out[4 * x + 2] = b;
            out[4 * x + 3] = alphaAt(x, y, seed);
        } else {
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
}

/* Also serves main as the check for a known kind. Grey is colour type 0 in libpng, so callers must
   test for a negative result and not for zero. */
static int pngColorType(const char *kind)
{
    if (strcmp(kind, "png") == 0)
        return PNG_COLOR_TYPE_RGB;
    if (strcmp(kind, "png-palette") == 0)
        return PNG_COLOR_TYPE_PALETTE;
    if (strcmp(kind, "png-rgba") == 0)
        return PNG_COLOR_TYPE_RGB_ALPHA;
    if (strcmp(kind, "png-grey") == 0)
        return PNG_COLOR_TYPE_GRAY;
    return -1;
}

int main(int argc, char **argv)
{
    /* A seventh argument is accepted only if it is exactly "adam7", and the check below refuses it
       together with jpeg. */
    const int adam7 = argc == 7 && strcmp(argv[6], "adam7") == 0;
    if ((argc != 6 && !adam7) || (strcmp(argv[1], "jpeg") != 0 && pngColorType(argv[1]) < 0) ||
        (adam7 && strcmp(argv[1], "jpeg") == 0)) {
        fprintf(stderr, "usage: make_photos jpeg|png|png-palette|png-rgba|png-grey WIDTH HEIGHT SEED OUT [adam7]\n");
        return 2;
    }
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    const unsigned seed = (unsigned)atoi(argv[4]);
    FILE *out = fopen(argv[5], "wb");
    /* atoi gives 0 for text that is not a number, so such a width or height is refused here as
       well. */
    if (!out || width <= 0 || height <= 0) {
        perror(argv[5]);
        return 1;
    }
    double *colWave = malloc(sizeof(double) * (size_t)width);
    unsigned char *row = malloc((size_t)width * 3);
    /* These waves depend on x alone, so they are computed once for the whole picture. */
    for (int x = 0; x < width; ++x)
        colWave[x] = 50 * sin(x * 0.0017 + seed) + 18 * sin(x * 0.021 + 2 * seed);
    /* Spreads neighbouring seeds far apart by unsigned wraparound; seed 0 starts the noise at 1. */
    uint32_t noise = seed * 2654435761u + 1;

    if (strcmp(argv[1], "jpeg") == 0) {
        struct jpeg_compress_struct cinfo;
        struct jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = (JDIMENSION)width;
        cinfo.image_height = (JDIMENSION)height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        for (int y = 0; y < height; ++y) {
            makeRow(row, width, y, seed, colWave, &noise);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    } else {
        const int colorType = pngColorType(argv[1]);
        /* Adam7 passes go over the rows seven times, so all of them are kept. */
        const size_t rowBytes = (size_t)width * 4;
        /* Four bytes a pixel is the widest kind, RGBA; the others use only the front of each row.
           Without interlacing one row is enough and is reused. */
        unsigned char *samples = malloc(adam7 ? rowBytes * (size_t)height : rowBytes);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)))
            return 1;
        png_init_io(png, out);
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, colorType,
                     adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            png_color cube[216];
            for (int i = 0; i < 216; ++i) {
                /* Undoes the index made in toKind, with levels 51 apart: entry 198 is 5, 3, 0 and
                   becomes 255, 153, 0. */
                cube[i].red = (png_byte)(i / 36 * 51);
                cube[i].green = (png_byte)(i / 6 % 6 * 51);
                cube[i].blue = (png_byte)(i % 6 * 51);
            }
            /* The palette has to be set before png_write_info, which writes the chunks that
               precede the pixels. */
            png_set_PLTE(png, info, cube, 216);
        }
        png_write_info(png, info);
        if (adam7) {
            png_bytepp rows = malloc(sizeof(png_bytep) * (size_t)height);
            /* The rows are made once and in order, just as in the other branch, so the noise and
               therefore the pixels match. */
            for (int y = 0; y < height; ++y) {
                rows[y] = samples + rowBytes * (size_t)y;
                makeRow(row, width, y, seed, colWave, &noise);
                toKind(colorType, row, rows[y], width, y, seed);
            }
            png_set_interlace_handling(png);
            /* Goes through the stored rows once for each pass, which is why they must all stay in
               memory until it returns. */
            png_write_image(png, rows);
            free(rows);
        } else {
            for (int y = 0; y < height; ++y) {
                makeRow(row, width, y, seed, colWave, &noise);
                toKind(colorType, row, samples, width, y, seed);
                png_write_row(png, samples);
            }
        }
        png_write_end(png, NULL);
        png_destroy_write_struct(&png, &info);
        free(samples);
    }
    free(row);
    free(colWave);
    /* Closing flushes what stdio still buffers, so a write that fails only here still gives exit
       code 1. */
    return fclose(out) == 0 ? 0 : 1;
}
