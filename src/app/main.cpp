#include "application.h"
#include "unit1.h"
#include "unit3.h"

#include <QIcon>

int main(int argc, char **argv)
{
    tavirel::app::TavirelApplication app(argc, argv);
    // Before any dialog exists, so that Qt's own history stays private to this run.
    tavirel::app::PrivateSettings settings;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tavirel/tavirel.png")));
    TForm1 form;
    Form3 = new TForm3(&form);
    form.show();
    return QApplication::exec();
}
