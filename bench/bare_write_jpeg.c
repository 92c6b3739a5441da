/* The least work that turns a 24-bit BMP into a JPEG with libjpeg-turbo,
 * with the settings Tavirel's writer uses: BGR rows as they are, quality 92,
 * the library's defaults otherwise (4:2:0, accurate integer DCT, no
 * optimised tables), written through jpeg_stdio_dest. */
#include "bare_bmp_in.h"

#include <jpeglib.h>

int main(int argc, char **argv)
{
    struct bare_input in;
    FILE *out = bare_writer_open(argc, argv, "OUT.jpg", &in);
    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = (JDIMENSION)in.width;
    cinfo.image_height = (JDIMENSION)in.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = in.pixels + (in.height - 1 - cinfo.next_scanline) * in.stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(in.file);
    return fclose(out) == 0 ? 0 : 1;
}
