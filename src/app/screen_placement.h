#pragma once

class QWidget;

namespace tavirel::app {

// Centres the window on its screen's available area by the frame known now:
// before the window manager has framed it, only the client area counts.
void centreOnScreen(QWidget &window);

// Centres a window that is not on the screen yet by the frame its window
// manager says it will give it, asked before the window is mapped, so that
// it appears there and is not moved after. Where no manager answers (not
// X11, no manager, or one without the request), as centreOnScreen.
void centreBeforeShowing(QWidget &window);

// Keeps the window centred by its outer frame when it is shown: placed again
// as soon as the window manager's frame extents arrive after the show (until
// then the window stays where it was placed before being shown). `everyShow` false places only the first
// showing, so that a window the user moves stays where it was put.
void centreWhenShown(QWidget &window, bool everyShow);

} // namespace tavirel::app
