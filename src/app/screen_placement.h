#pragma once

class QWidget;

namespace tavirel::app {

// Centres the window on its screen's available area. Before the first show
// the window manager's frame is unknown, so only the client area counts;
// called again once shown, it centres the whole frame.
void centreOnScreen(QWidget &window);

} // namespace tavirel::app
