/*
 * Builds the window's reader table once, on first use, and shares it by reference.
 */
#include "window_readers.h"

#include "metafile/metafile_reader.h"
#include "readers/reader.h"

namespace tavirel::app {

const PictureRegistry &windowReaders()
{
    static const PictureRegistry readers = standardReaders({.wmf = readWmf, .emf = readEmf});
    return readers;
}

} // namespace tavirel::app
