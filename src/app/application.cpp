/*
 * Reads the command line without needing an application object, and supplies the QApplication
 * subclass through which Qt delivers events. notify() picks out the main window's menu shortcuts
 * before the focused widget sees them, using the hooks stored by setMainWindow, and hands
 * exceptions that reach it to reportEscaped. Until those hooks are set, events take Qt's ordinary
 * path and errors go to showProgramError.
 */
#include "application.h"

#include "core/errors.h"
#include "program_boxes.h"

#include <QKeyEvent>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

#include <exception>

namespace tavirel::app {

namespace {

constexpr const char *kUsage =
    "usage: tavirel [FILE]\n"
    "Fades the edges of a picture towards a chosen colour. FILE, when given, is\n"
    "opened as \"Megnyitás...\" would open it (BMP, GIF, ICO, JPEG, PNG, WMF, EMF).\n"
    "  --help     shows this text\n"
    "  --version  shows the version\n"
    "Qt's own options (such as -platform NAME) are taken too.\n";

// Qt's options that take a value as the next argument.
bool takesValue(std::string_view option)
{
    for (const char *o : {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
                          "-qwindowicon", "-qwindowtitle", "-display", "-style", "-stylesheet", "-session"})
        if (option == o)
            return true;
    return false;
}

} // namespace

CommandLine readCommandLine(int argc, const char *const *argv, const char *version)
{
    CommandLine line;
    bool optionsEnded = false;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            line.output = kUsage;
            line.exitCode = 0;
            return line;
        }
        if (!optionsEnded && arg == "--version") {
            line.output = std::string("tavirel ") + version + "\n";
            line.exitCode = 0;
            return line;
        }
        // After "--" even "--help" is taken as a file name.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" counts as a file name. "-platform xcb" skips both words, but an option whose
        // value is missing at the end skips only itself.
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (takesValue(arg) && k + 1 < argc)
                ++k;
            continue;
        }
        if (line.file) {
            line.output = "tavirel: only one FILE can be opened\nTry 'tavirel --help'.\n";
            line.exitCode = 2;
            return line;
        }
        line.file = std::string(arg);
    }
    return line;
}

bool installHungarianQtTranslation(QApplication &app)
{
    // Lives as long as the application, which uses it until it ends.
    static QTranslator translator;
    if (!translator.load(QStringLiteral("qtbase_hu"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return app.installTranslator(&translator);
}

PrivateSettings::PrivateSettings()
{
    // setPath affects only QSettings objects created later, so this must run before Qt opens its
    // own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

TavirelApplication::TavirelApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void TavirelApplication::reportEscaped(const QString &message)
{
    // The QPointer turns null when the window is destroyed, so the hook is not called for a dead
    // window.
    if (m_main.window && m_main.showError)
        m_main.showError(message);
    else
        showProgramError(message);
}

bool TavirelApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        const QEvent::Type type = event->type();
        auto *widget = qobject_cast<QWidget *>(receiver);
        if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && m_main.window && widget &&
            widget->window() == m_main.window) {
            // Whoever sets the window must set this hook and beforeMenuShortcut too: only
            // showError is checked for being empty.
            if (QAction *action = m_main.menuShortcutAction(static_cast<QKeyEvent *>(event))) {
                // ShortcutOverride comes before KeyPress. An enabled item's key is taken by the
                // shortcut map in between, so a KeyPress that still arrives here is swallowed.
                if (type == QEvent::KeyPress)
                    return true; // the shortcut of a disabled item does nothing
                m_main.beforeMenuShortcut(action);
                event->ignore();
                return false; // not overridden: the shortcut map takes it
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc &) {
        // This clause must precede the one for std::exception, which would catch bad_alloc as
        // well.
        reportEscaped(errorText(messages::kOutOfMemory));
    } catch (const std::exception &e) {
        reportEscaped(errorText(e.what()));
    } catch (...) {
        reportEscaped(errorText("Unknown error"));
    }
    return false;
}

} // namespace tavirel::app
