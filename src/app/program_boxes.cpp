#include "program_boxes.h"

#include "core/errors.h"
#include "screen_placement.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace tavirel::app {
namespace {

void showBox(QMessageBox::Icon icon, const QString &text)
{
    // Parentless and application-modal.
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok);
    centreMessageBox(box, CentreOn::Screen);
    box.exec();
}

} // namespace

void centreMessageBox(QMessageBox &box, CentreOn on)
{
    // A box fixes its own size as it shows, before it is mapped. Fixed in
    // size already when the frame is asked for, it is promised the frame
    // it gets (a window that can be resized has a grip too); placed again
    // by its final size as it shows.
    box.setFixedSize(box.sizeHint());
    centreBeforeShowing(box, on);
    centreWhenShown(box, true, on);
}

QString titleFromExecutable(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    // Everything after the first dot goes: "my.tool.exe" becomes "my", then "My". A name that
    // starts with a dot ends up empty.
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle() { return titleFromExecutable(QCoreApplication::applicationFilePath()); }

void showProgramMessage(const QString &text) { showBox(QMessageBox::NoIcon, text); }

void showProgramError(const QString &text) { showBox(QMessageBox::Critical, text); }

QString errorText(const char *message) { return QString::fromStdString(errorBoxText(message)); }

} // namespace tavirel::app
