/* The bare JPEG decode, shared by bare_jpeg and the window benchmark: BGR
 * rows straight from libjpeg-turbo with the accurate integer DCT, as
 * Tavirel's reader asks for them. Between start and finish the caller reads
 * output_height rows with jpeg_read_scanlines. */
#ifndef TAVIREL_BARE_JPEG_DECODE_H
#define TAVIREL_BARE_JPEG_DECODE_H

#include <stdio.h>

#include <jpeglib.h>

struct bare_jpeg {
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr err;
};

static void bare_jpeg_start(struct bare_jpeg *j, FILE *in)
{
    j->cinfo.err = jpeg_std_error(&j->err);
    jpeg_create_decompress(&j->cinfo);
    jpeg_stdio_src(&j->cinfo, in);
    jpeg_read_header(&j->cinfo, TRUE);
    j->cinfo.out_color_space = JCS_EXT_BGR;
    j->cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&j->cinfo);
}

static void bare_jpeg_finish(struct bare_jpeg *j)
{
    jpeg_finish_decompress(&j->cinfo);
    jpeg_destroy_decompress(&j->cinfo);
}

#endif
