#pragma once

#include <QMargins>

#include <optional>

class QWidget;

namespace tavirel::app {

// The frame the window manager will give a window that is not shown yet,
// asked before it is mapped (an X11 manager that takes
// _NET_REQUEST_FRAME_EXTENTS answers in the window's _NET_FRAME_EXTENTS).
// Makes the native window, unmapped. Nothing where no manager answers.
std::optional<QMargins> promisedFrameMargins(QWidget &window);

} // namespace tavirel::app
