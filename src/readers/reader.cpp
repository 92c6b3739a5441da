/*
 * Ties file extensions to the format readers in one table, built on first use and then shared by
 * all callers, and loads a picture from a path through it.
 */
#include "readers/reader.h"

#include "readers/bmp_reader.h"
#include "readers/gif_reader.h"
#include "readers/ico_reader.h"
#include "readers/jpeg_reader.h"
#include "readers/png_reader.h"
#include "metafile/metafile_reader.h"

namespace tavirel {

const PictureRegistry &standardReaders()
{
    static const PictureRegistry registry = [] {
        PictureRegistry r;
        r.add("bmp", readBmp);
        r.add("ico", readIco);
        // readPng is overloaded; the parameter type of add selects which overload is stored.
        r.add("png", readPng);
        r.add("jpg", readJpeg);
        r.add("jpeg", readJpeg);
        r.add("gif", readGif);
        r.add("wmf", readWmf);
        r.add("emf", readEmf);
        return r;
    }();
    return registry;
}

std::unique_ptr<Picture> loadPicture(const std::filesystem::path &path, const ReadOptions &options)
{
    return loadPicture(standardReaders(), path, options);
}

} // namespace tavirel
