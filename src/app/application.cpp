#include "application.h"

#include "core/errors.h"
#include "unit1.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSettings>

#include <exception>

namespace tavirel::app {

QString titleFromExecutable(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle() { return titleFromExecutable(QCoreApplication::applicationFilePath()); }

namespace {
void showBox(QMessageBox::Icon icon, const QString &text)
{
    // Parentless, so Qt centres it on the screen; exec() makes it application-modal.
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok);
    box.exec();
}

TForm1 *mainWindowOf(QObject *receiver)
{
    auto *widget = qobject_cast<QWidget *>(receiver);
    return widget ? qobject_cast<TForm1 *>(widget->window()) : nullptr;
}

TForm1 *anyMainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<TForm1 *>(w))
            return form;
    return nullptr;
}

void reportEscaped(const QString &message)
{
    if (TForm1 *form = anyMainWindow())
        form->showErrorBox(message);
    else
        showProgramError(message);
}
} // namespace

void showProgramMessage(const QString &text) { showBox(QMessageBox::NoIcon, text); }

void showProgramError(const QString &text) { showBox(QMessageBox::Critical, text); }

QString errorText(const char *message) { return QString::fromStdString(errorBoxText(message)); }

PrivateSettings::PrivateSettings()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

TavirelApplication::TavirelApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TavirelApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        const QEvent::Type type = event->type();
        if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
            if (TForm1 *form = mainWindowOf(receiver)) {
                if (QAction *action = form->menuShortcutAction(static_cast<QKeyEvent *>(event))) {
                    if (type == QEvent::KeyPress)
                        return true; // the shortcut of a disabled item does nothing
                    form->beforeMenuShortcut(action);
                    event->ignore();
                    return false; // not overridden: the shortcut map takes it
                }
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        reportEscaped(errorText(e.what()));
    } catch (...) {
        reportEscaped(errorText("Unknown error"));
    }
    return false;
}

} // namespace tavirel::app
