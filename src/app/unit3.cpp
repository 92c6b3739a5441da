#include "unit3.h"
#include "screen_placement.h"
#include "ui_unit3.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

TForm3 *Form3 = nullptr;

namespace {
// Long enough for a window manager to map the window; the fade runs anyway
// if it never does.
constexpr int kExposeTimeoutMs = 300;
} // namespace

TForm3::TForm3(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                         | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TForm3>())
{
    ui->setupUi(this);
    ProgressBar1 = ui->ProgressBar1;
    setFixedSize(216, 36);
    setModal(false);
}

TForm3::~TForm3()
{
    if (Form3 == this)
        Form3 = nullptr;
}

void TForm3::showProgress()
{
    // A dialog is centred over its owner on every show unless it was moved;
    // placing it once on the screen keeps it where it is afterwards.
    if (!m_placed) {
        tavirel::app::centreBeforeShowing(*this);
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!(windowHandle() && windowHandle()->isExposed()) && waited.elapsed() < kExposeTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    // Once shown the window manager's frame is known: the first showing is
    // centred by it before the fade begins.
    if (!m_framePlaced) {
        tavirel::app::centreOnScreen(*this);
        m_framePlaced = true;
    }
}

void TForm3::setProgress(int position)
{
    ProgressBar1->setValue(position);
    ProgressBar1->repaint();
}
