#include "readers/bmp_reader.h"
#include "readers/gif_reader.h"
#include "readers/ico_reader.h"
#include "readers/jpeg_reader.h"
#include "readers/png_reader.h"
#include "readers/reader.h"

#include <gtest/gtest.h>

using namespace tavirel;

namespace {

std::unique_ptr<Picture> givenWmf(std::shared_ptr<const ByteSource>, const ReadOptions &) { return nullptr; }
std::unique_ptr<Picture> givenEmf(std::shared_ptr<const ByteSource>, const ReadOptions &) { return nullptr; }

// The metafile entries are the functions the program gives, in any case of
// the extension; without them the table knows no metafile kind, and the
// bitmap kinds are the same either way.
TEST(ReaderTable, MetafileEntriesComeFromTheProgram)
{
    const PictureRegistry withPlayer = standardReaders({.wmf = givenWmf, .emf = givenEmf});
    const PictureRegistry bitmapsOnly = standardReaders({});
    const struct {
        const char *extension;
        ReaderFunction withPlayer, bitmapsOnly;
    } cases[] = {
        {"bmp", readBmp, readBmp},   {"ICO", readIco, readIco},   {"png", readPng, readPng},
        {"jpg", readJpeg, readJpeg}, {"Jpeg", readJpeg, readJpeg}, {"gif", readGif, readGif},
        {"wmf", givenWmf, nullptr},  {"WMF", givenWmf, nullptr},  {"emf", givenEmf, nullptr},
        {"eMf", givenEmf, nullptr},  {"tif", nullptr, nullptr},   {"", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(withPlayer.find(c.extension), c.withPlayer);
        EXPECT_EQ(bitmapsOnly.find(c.extension), c.bitmapsOnly);
    }
}

} // namespace
