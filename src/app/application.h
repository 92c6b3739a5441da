#pragma once

#include <QApplication>
#include <QTemporaryDir>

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

// Points Qt's own settings (file dialog history, custom colours) at a private
// folder that lives as long as this object, so that nothing is kept between runs.
class PrivateSettings {
public:
    PrivateSettings();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Catches what escapes a handler and shows it; sends menu shortcuts of the
// main window past the focused field.
class TavirelApplication : public QApplication {
    Q_OBJECT

public:
    TavirelApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace tavirel::app
