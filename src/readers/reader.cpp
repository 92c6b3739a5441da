/*
 * Builds a new table on each call, pairing six extensions with five built-in readers, then adds up
 * to two metafile readers from the caller.
 */
#include "readers/reader.h"

#include "readers/bmp_reader.h"
#include "readers/gif_reader.h"
#include "readers/ico_reader.h"
#include "readers/jpeg_reader.h"
#include "readers/png_reader.h"

namespace tavirel {

PictureRegistry standardReaders(const MetafileReaders &metafiles)
{
    PictureRegistry registry;
    registry.add("bmp", readBmp);
    registry.add("ico", readIco);
    registry.add("png", readPng);
    registry.add("jpg", readJpeg);
    registry.add("jpeg", readJpeg);
    registry.add("gif", readGif);
    // Each kind is tested separately, so a program may supply one without the other.
    if (metafiles.wmf)
        registry.add("wmf", metafiles.wmf);
    if (metafiles.emf)
        registry.add("emf", metafiles.emf);
    return registry;
}

} // namespace tavirel
