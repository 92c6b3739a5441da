#pragma once

#include "core/picture.h"

namespace tavirel::app {

// The window's readers' table: every kind, metafiles through the player the
// window links.
const PictureRegistry &windowReaders();

} // namespace tavirel::app
