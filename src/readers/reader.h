#pragma once

#include "core/picture.h"

namespace tavirel {

// The metafile readers a program has: the window links the player, the batch
// tool loads it as a module. A kind left empty is not in the table.
struct MetafileReaders {
    ReaderFunction wmf = nullptr;
    ReaderFunction emf = nullptr;
};

// Every reader Tavirel has, by extension: bmp, ico, png, jpg/jpeg and gif,
// with wmf and emf as the program gives them.
PictureRegistry standardReaders(const MetafileReaders &metafiles);

} // namespace tavirel
