#pragma once

#include <QApplication>
#include <QTemporaryDir>

#include <optional>
#include <string>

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

// What the command line asks for: a file to open, or an answer to print
// (to standard output with status 0, else to standard error) and exit.
struct CommandLine {
    std::optional<std::string> file;
    std::optional<int> exitCode;
    std::string output;
};
// `tavirel [FILE]`, --help, --version; Qt's own options are left to Qt.
CommandLine readCommandLine(int argc, const char *const *argv, const char *version);

// Loads Qt's own Hungarian translation, so that its dialogs and buttons
// speak the window's language; false when the translation is not installed.
bool installHungarianQtTranslation(QApplication &app);

// Catches what escapes a handler and shows it; sends menu shortcuts of the
// main window past the focused field.
class TavirelApplication : public QApplication {
    Q_OBJECT

public:
    TavirelApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace tavirel::app
