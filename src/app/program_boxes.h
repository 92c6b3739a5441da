#pragma once

#include <QString>

namespace tavirel::app {

// The title of the program's boxes: the executable's file name without its
// folder, cut at its first dot, the first character upper case and the rest
// lower case ("Tavirel" for /usr/bin/tavirel).
QString titleFromExecutable(const QString &path);
QString applicationTitle();

// The program's own message box: modal, centred on the screen, one OK, no icon.
void showProgramMessage(const QString &text);
// The error box: the same with an error icon.
void showProgramError(const QString &text);
// A failure's message as the error box shows it.
QString errorText(const char *message);

} // namespace tavirel::app
