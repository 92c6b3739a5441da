#pragma once

class QWidget;

namespace tavirel::app {

// What a window is centred on: its screen's available area, or its owner's
// outer frame (as Qt places a dialog over its parent), kept on the screen.
enum class CentreOn { Screen, Owner };

// Centres the window by the frame known now: before the window manager has
// framed it, only the client area counts.
void centreOnScreen(QWidget &window);
void centreWindow(QWidget &window, CentreOn on);

// Centres a window that is not on the screen yet at the size it will show
// at (its own, or the one its layout gives it where it was never sized), by
// the frame its window manager says it will give it, asked before the
// window is mapped, so that it appears there and is not moved after. Where no manager answers (not
// X11, no manager, or one without the request), as centreWindow. The frame
// promised is that of the size hints set now: a window that is to be fixed
// in size is fixed before.
void centreBeforeShowing(QWidget &window, CentreOn on = CentreOn::Screen);

// Keeps the window centred by its outer frame when it is shown: placed again
// as soon as the window manager's frame extents arrive after the show (until
// then the window stays where it was placed before being shown), and by its
// final size if it resizes itself as it shows. `everyShow` false places only
// the first showing, so that a window the user moves stays where it was put.
void centreWhenShown(QWidget &window, bool everyShow, CentreOn on = CentreOn::Screen);

} // namespace tavirel::app
