#include "application.h"
#include "end_on_signals.h"
#include "unit1.h"
#include "unit3.h"

#include <QIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    // Before the application exists, so that --help and --version need no display.
    const tavirel::app::CommandLine line = tavirel::app::readCommandLine(argc, argv, TAVIREL_VERSION);
    if (line.exitCode) {
        std::fputs(line.output.c_str(), *line.exitCode == 0 ? stdout : stderr);
        return *line.exitCode;
    }
    const std::optional<std::string> &file = line.file;
    tavirel::app::TavirelApplication app(argc, argv);
    // Before any dialog exists, so that Qt's own history stays private to this run.
    tavirel::app::PrivateSettings settings;
    tavirel::app::installHungarianQtTranslation(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tavirel/tavirel.png")));
    TForm1 form;
    Form3 = new TForm3(&form);
    // Ended from outside (a logout, kill, Ctrl+C in its terminal) as by "Kilépés".
    const tavirel::app::EndOnSignals endOnSignals([&form] { form.Kilps1Click(); });
    form.show();
    // Once the window is on the screen, as if the name had been confirmed in
    // the open dialog.
    if (file)
        QTimer::singleShot(0, &form, [&form, name = QString::fromLocal8Bit(file->c_str())] { form.openFromOutside(name); });
    return QApplication::exec();
}
