#pragma once

#include "screen_placement.h"

#include <QString>

class QMessageBox;

namespace tavirel::app {

// The title of the program's boxes: the executable's file name without its
// folder, cut at its first dot, the first character upper case and the rest
// lower case ("Tavirel" for /usr/bin/tavirel).
QString titleFromExecutable(const QString &path);
QString applicationTitle();

// Sets a box up to appear centred (on the screen, or over its owner) at its
// final size, by the frame the window manager will give it, and not to move
// after. Call before running it.
void centreMessageBox(QMessageBox &box, CentreOn on);

// The program's own message box: modal, centred on the screen, one OK, no icon.
void showProgramMessage(const QString &text);
// The error box: the same with an error icon.
void showProgramError(const QString &text);
// A failure's message as the error box shows it.
QString errorText(const char *message);

} // namespace tavirel::app
