#pragma once

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

#include <optional>
#include <string>

class QAction;
class QKeyEvent;

namespace tavirel::app {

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

// What the main window tells the application about itself: which key event
// is one of its menu shortcuts, what runs before such a shortcut is looked
// up, and where a failure that escaped every handler is shown.
struct MainWindowHooks {
    QPointer<QWidget> window;
    std::function<QAction *(const QKeyEvent *)> menuShortcutAction;
    std::function<void(QAction *)> beforeMenuShortcut;
    std::function<void(const QString &)> showError;
};

// Catches what escapes a handler and shows it; sends menu shortcuts of the
// main window past the focused field.
class TavirelApplication : public QApplication {
    Q_OBJECT

public:
    TavirelApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    void setMainWindow(MainWindowHooks hooks) { m_main = std::move(hooks); }

private:
    void reportEscaped(const QString &message);

    MainWindowHooks m_main;
};

} // namespace tavirel::app
