/*
 * Runs the About dialog, which is built anew for each opening and lives until its modal loop ends.
 * The constructor takes the widgets from the generated form, fills and styles them, then connects
 * them to the handlers. A left click on Label4 comes through the event filter and hands the page
 * to openUrl, while the context menu of Label5 copies that label's text. However the window is
 * dismissed, the path ends in accept().
 */
#include "unit2.h"
#include "screen_placement.h"
#include "window_fonts.h"

#include "ui_unit2.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

TForm2 *Form2 = nullptr;

using tavirel::app::windowFont;

void BottomLineBevel::paintEvent(QPaintEvent *)
{
    // The dark line lies directly above the light one, which gives the sunken look: at height 10
    // they are at y = 8 and y = 9.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, height() - 2, width() - 1, height() - 2);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}

TForm2::TForm2(QWidget *owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); }),
      ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    Panel1 = ui->Panel1;
    Label1 = ui->Label1;
    Bevel1 = ui->Bevel1;
    Image1 = ui->Image1;
    Label3 = ui->Label3;
    Label4 = ui->Label4;
    Label5 = ui->Label5;
    Button1 = ui->Button1;

    setFont(windowFont(8, false));
    setFixedSize(241, 152);
    Label1->setFont(windowFont(10, true));
    Label3->setFont(windowFont(8, true));
    QFont linkFont = windowFont(8, false);
    linkFont.setUnderline(true);
    Label4->setFont(linkFont);
    QPalette linkPalette = Label4->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    Label4->setPalette(linkPalette);

    Label3->setText(QString::fromUtf8(kMakerName));
    Label4->setText(QString::fromUtf8(kWebAddress));
    Label5->setText(QString::fromUtf8(kEmailAddress));
    Image1->setPixmap(QPixmap(QStringLiteral(":/tavirel/logo.png")));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Msol1 = PopupMenu1->addAction(QStringLiteral("Másol"));
    Msol1->setObjectName(QStringLiteral("Msol1"));

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Msol1, &QAction::triggered, this, &TForm2::Msol1Click);
    // The position arrives in Label5's own coordinates, but popup() expects screen coordinates,
    // hence the mapping.
    connect(Label5, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(Label5->mapToGlobal(pos)); });
    Label4->installEventFilter(this);

    Button1->setFocus();
    tavirel::app::centreBeforeShowing(*this);
    tavirel::app::centreWhenShown(*this, true);
}

// Defined here because unique_ptr needs the complete Ui::TForm2 to delete it, and the header only
// declares that class.
TForm2::~TForm2() = default;

void TForm2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

void TForm2::Label4Click()
{
    openUrl(QUrl(QString::fromUtf8(kWebPageUrl)));
}

void TForm2::Msol1Click()
{
    QGuiApplication::clipboard()->setText(Label5->text());
}

void TForm2::reject()
{
    // exec() therefore returns Accepted here too, where QDialog's own reject() would give
    // Rejected.
    accept();
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    // QLabel has no clicked signal, so the release stands in for one. It reaches the label even
    // after the pointer was dragged off it, and the rect test then drops the click: a release at x
    // = -3 opens nothing.
    if (watched == Label4 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && Label4->rect().contains(mouse->position().toPoint())) {
            Label4Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
