/*
 * Runs the main window, where one picture is opened or pasted, framed, faded, copied and saved.
 * Signals reach their handlers through runGuarded, which turns exceptions into error boxes.
 * SourcePicture keeps the picture as loaded or pasted, while the working image inside Image1 takes
 * the edits, so the source can be drawn again. The band frame is drawn into the working pixels
 * themselves: FrameShown and LastFrameWidth record it, and it has to come off before pixels are
 * faded, copied or saved.
 */
#include "unit1.h"
#include "screen_placement.h"
#include "ui_unit1.h"

#include "application.h"
#include "program_boxes.h"
#include "band_width_edit.h"
#include "click_label.h"
#include "core/band_frame.h"
#include "core/edge_fade.h"
#include "core/errors.h"
#include "image_view.h"
#include "picture_dialog.h"
#include "qt_bridge.h"
#include "scroll_box.h"
#include "unit2.h"
#include "unit3.h"
#include "unit4.h"
#include "window_fonts.h"
#include "window_readers.h"
#include "writer/bmp_writer.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <exception>
#include <filesystem>

std::unique_ptr<tavirel::Picture> SourcePicture;
// Whether the working pixels hold the frame now. It must match them, as a toggle on a wrong value
// would put a frame in instead of taking it out.
bool FrameShown = false;
int LastFrameWidth = 10;

namespace {

const QString kOpenFilter = QStringLiteral(
    "All (*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png|"
    "Windows Bitmap (*.bmp)|*.bmp|CompuServe GIF|*.gif|Windows Icon (*.ico)|*.ico|"
    "JPEG Format (*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable Network Graphics|*.png");
const QString kSaveFilter = QStringLiteral("Windows Bitmap (*.bmp)|*.bmp");

std::filesystem::path toPath(const QString &name) { return QFile::encodeName(name).toStdString(); }

QString fromPath(const std::filesystem::path &path) { return QFile::decodeName(path.native().c_str()); }

constexpr const char *kCannotOpenClipboard = "Cannot open clipboard";

QColor toQColor(tavirel::Color c) { return QColor(c.red, c.green, c.blue); }

tavirel::Color fromQColor(const QColor &c)
{
    return {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
}

QColor buttonFaceColor() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Button); }

// Qt reports no clipboard it cannot reach; a missing clipboard object is
// the one case it shows.
QClipboard &clipboard()
{
    QClipboard *board = QGuiApplication::clipboard();
    if (!board)
        throw tavirel::ImageError(kCannotOpenClipboard);
    return *board;
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>())
{
    // The order matters: buildComponents fills the pointers that wireEvents connects, and signals
    // sent while it sets things up reach no handler yet. FormCreate comes last, as it reads the
    // spin box and gives Image1 its first image.
    ui->setupUi(this);
    buildComponents();
    wireEvents();
    FormCreate();
    // Menu shortcuts before the focused field, and failures no handler caught.
    if (auto *app = qobject_cast<tavirel::app::TavirelApplication *>(QCoreApplication::instance()))
        app->setMainWindow({this, [this](const QKeyEvent *key) { return menuShortcutAction(key); },
                            [this](QAction *action) { beforeMenuShortcut(action); },
                            [this](const QString &message) { showErrorBox(message); }});
    // A picture file dropped anywhere on the window opens as "Megnyitás..." would.
    setAcceptDrops(true);
    // Escape in a menu closes it and gives the keys back to the focused
    // control at once; Qt's menu bar would keep the arrow keys until a
    // second Escape.
    for (QMenu *menu : {Fjl1, Szerkeszts1, Sg1}) {
        menu->installEventFilter(this);
        // A menu opened while the menu bar itself has the focus keeps the control noted earlier,
        // since the bar is what the focus must be taken from.
        connect(menu, &QMenu::aboutToShow, this, [this] {
            if (QWidget *focused = QApplication::focusWidget(); focused && focused->window() == this &&
                                                                 focused != MainMenu1)
                m_focusBeforeMenu = focused;
        });
    }
    // F10 takes the keyboard to the menu bar, as desktop users expect.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] { MainMenu1->setActiveAction(Fjl1->menuAction()); });
}

TForm1::~TForm1() = default;

void TForm1::buildComponents()
{
    Panel1 = ui->Panel1;
    ScrollBox1 = ui->ScrollBox1;
    Image1 = ui->Image1;
    ScrollBar1 = ui->ScrollBar1;
    ScrollBar2 = ui->ScrollBar2;
    ScrollBar3 = ui->ScrollBar3;
    StaticText1 = ui->StaticText1;
    StaticText2 = ui->StaticText2;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    Label4 = ui->Label4;
    Bevel1 = ui->Bevel1;
    SpeedButton3 = ui->SpeedButton3;
    Bevel2 = ui->Bevel2;
    SpinEdit1 = ui->SpinEdit1;
    Label5 = ui->Label5;
    SpeedButton5 = ui->SpeedButton5;
    CheckBox1 = ui->CheckBox1;
    MainMenu1 = ui->MainMenu1;
    Fjl1 = ui->Fjl1;
    Megnyits1 = ui->Megnyits1;
    BMPments1 = ui->BMPments1;
    Kilps1 = ui->Kilps1;
    Szerkeszts1 = ui->Szerkeszts1;
    Msol1 = ui->Msol1;
    Beilleszt1 = ui->Beilleszt1;
    Sg1 = ui->Sg1;
    Hasznlat1 = ui->Hasznlat1;
    Nvjegy1 = ui->Nvjegy1;
    Msol2 = ui->Msol2;

    N1 = Fjl1->insertSeparator(BMPments1);
    N2 = Fjl1->insertSeparator(Kilps1);
    N3 = Sg1->insertSeparator(Nvjegy1);
    N1->setObjectName(QStringLiteral("N1"));
    N2->setObjectName(QStringLiteral("N2"));
    N3->setObjectName(QStringLiteral("N3"));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(Msol2);
    Image1->setContextMenuPolicy(Qt::CustomContextMenu);

    QFont face = tavirel::app::windowFont(font().pointSize());
    setFont(face);
    StaticText2->setFont(tavirel::app::monospaceFont(StaticText2->font().pointSize()));

    QPalette swatch = StaticText1->palette();
    swatch.setColor(QPalette::Window, Qt::white);
    StaticText1->setPalette(swatch);

    OpenPictureDialog1 = new tavirel::app::PictureDialog(QFileDialog::AcceptOpen, kOpenFilter, this);
    OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));
    SavePictureDialog1 = new tavirel::app::PictureDialog(QFileDialog::AcceptSave, kSaveFilter, this);
    SavePictureDialog1->setObjectName(QStringLiteral("SavePictureDialog1"));
    ColorDialog1 = new QColorDialog(this);
    ColorDialog1->setObjectName(QStringLiteral("ColorDialog1"));
    ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
    tavirel::app::centreWhenShown(*ColorDialog1, true, tavirel::app::CentreOn::Owner);

    // The client area below the menu holds the panel's column exactly
    // (336 high) and leaves the view 503 wide.
    resize(592, 336 + MainMenu1->sizeHint().height());
    tavirel::app::centreBeforeShowing(*this);
    tavirel::app::centreWhenShown(*this, false);
    ScrollBar1->setFocus();
}

void TForm1::wireEvents()
{
    // Wraps a handler in a slot without parameters, so signals that carry a value or a checked
    // flag connect as well. An exception ends in runGuarded and not in Qt's event loop, which does
    // not support one passing through.
    auto guarded = [this](void (TForm1::*handler)()) { return [this, handler] { runGuarded(handler); }; };
    connect(Megnyits1, &QAction::triggered, this, guarded(&TForm1::Megnyits1Click));
    connect(BMPments1, &QAction::triggered, this, guarded(&TForm1::BMPments1Click));
    connect(Kilps1, &QAction::triggered, this, guarded(&TForm1::Kilps1Click));
    connect(Szerkeszts1, &QMenu::aboutToShow, this, guarded(&TForm1::Szerkeszts1Click));
    connect(Msol1, &QAction::triggered, this, guarded(&TForm1::Msol1Click));
    connect(Msol2, &QAction::triggered, this, guarded(&TForm1::Msol1Click));
    connect(Beilleszt1, &QAction::triggered, this, guarded(&TForm1::Beilleszt1Click));
    connect(Hasznlat1, &QAction::triggered, this, guarded(&TForm1::Hasznlat1Click));
    connect(Nvjegy1, &QAction::triggered, this, guarded(&TForm1::Nvjegy1Click));
    for (QScrollBar *bar : {ScrollBar1, ScrollBar2, ScrollBar3})
        connect(bar, &QScrollBar::valueChanged, this, guarded(&TForm1::ScrollBar1Change));
    connect(StaticText1, &tavirel::app::ClickLabel::clicked, this, guarded(&TForm1::StaticText1Click));
    connect(CheckBox1, &QCheckBox::clicked, this, guarded(&TForm1::CheckBox1Click));
    connect(SpinEdit1, &tavirel::app::BandWidthEdit::changed, this, guarded(&TForm1::SpinEdit1Change));
    connect(SpeedButton3, &QToolButton::clicked, this, guarded(&TForm1::SpeedButton3Click));
    connect(SpeedButton5, &QToolButton::clicked, this, guarded(&TForm1::SpeedButton5Click));
    connect(ScrollBox1, &tavirel::app::ScrollBox::resized, this, guarded(&TForm1::FormResize));
    connect(Image1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(Image1->mapToGlobal(pos)); });
}

void TForm1::runGuarded(void (TForm1::*handler)())
{
    runGuarded([this, handler] { (this->*handler)(); });
}

// bad_alloc is itself a std::exception, so it is caught first to get the out-of-memory message
// instead of its what() text. Whatever the work changed before throwing stays changed.
void TForm1::runGuarded(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::bad_alloc &) {
        showErrorBox(tavirel::app::errorText(tavirel::messages::kOutOfMemory));
    } catch (const std::exception &e) {
        showErrorBox(tavirel::app::errorText(e.what()));
    } catch (...) {
        showErrorBox(tavirel::app::errorText("Unknown error"));
    }
}

// A reference to the image Image1 holds, not a copy: writes change its pixels at once, and the
// caller then reports them through pixelsChanged or imageReallocated.
tavirel::Image &TForm1::workingImage() { return Image1->image(); }

tavirel::Color TForm1::fadeColor() const { return fromQColor(StaticText1->palette().color(QPalette::Window)); }

int TForm1::bandWidth() const
{
    return std::clamp(SpinEdit1->value(), tavirel::app::BandWidthEdit::kMinimum,
                      tavirel::app::BandWidthEdit::kMaximum);
}

// Returns the first action whose shortcut equals the key with its modifiers, or null for any other
// key. The enabled state is not looked at, as beforeMenuShortcut may still change it.
QAction *TForm1::menuShortcutAction(const QKeyEvent *event) const
{
    const QKeySequence key(event->keyCombination());
    for (QAction *action : {Megnyits1, BMPments1, Kilps1, Msol1, Beilleszt1})
        if (!action->shortcut().isEmpty() && action->shortcut() == key)
            return action;
    return nullptr;
}

// A shortcut opens no menu, so aboutToShow does not fire. The clipboard check it would have run is
// made here, or Beilleszt1 could still be disabled with an image waiting.
void TForm1::beforeMenuShortcut(QAction *action)
{
    if (action == Msol1 || action == Beilleszt1)
        runGuarded(&TForm1::Szerkeszts1Click);
}

void TForm1::showMessageBox(const QString &text) { tavirel::app::showProgramMessage(text); }

void TForm1::showErrorBox(const QString &text) { tavirel::app::showProgramError(text); }

std::optional<QString> TForm1::runOpenDialog() { return OpenPictureDialog1->run(); }

std::optional<QString> TForm1::runSaveDialog() { return SavePictureDialog1->run(); }

bool TForm1::askToReplace(const QString &path)
{
    QMessageBox box(QMessageBox::Question, tavirel::app::applicationTitle(),
                    QStringLiteral("A(z) „%1” fájl már létezik.\nLecseréli?").arg(QFileInfo(path).fileName()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Igen"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nem"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    tavirel::app::centreMessageBox(box, tavirel::app::CentreOn::Owner);
    return box.exec() == QMessageBox::Yes;
}

// Only notes the Escape and passes it on, so the menu still closes itself. giveKeysBack is queued
// because it must run after the menu has dealt with the key.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        (watched == Fjl1 || watched == Szerkeszts1 || watched == Sg1)) {
        m_giveKeysBack = true;
        QMetaObject::invokeMethod(this, &TForm1::giveKeysBack, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

// Leaves the menu bar's keyboard mode and puts the focus back where it was
// when the menu opened; again once the window is active, which under a
// window manager comes only after the menu's popup has gone.
void TForm1::giveKeysBack()
{
    if (!m_giveKeysBack)
        return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(MainMenu1, &escape);
    if (m_focusBeforeMenu)
        m_focusBeforeMenu->setFocus(Qt::PopupFocusReason);
    // The flag stays set while the window is inactive, so changeEvent repeats the whole step at
    // activation and then clears it.
    if (isActiveWindow())
        m_giveKeysBack = false;
}

void TForm1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        giveKeysBack();
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFile(event->mimeData()))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    if (const std::optional<QString> file = droppedFile(event->mimeData())) {
        event->acceptProposedAction();
        openFromOutside(*file);
    }
}

// One local file, the way a file manager drops a picture; anything else
// (several files, text, remote addresses) is not taken.
std::optional<QString> TForm1::droppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile())
        return std::nullopt;
    return data->urls().front().toLocalFile();
}

std::optional<QColor> TForm1::runColorDialog()
{
    // Qt's custom colours belong to the process; a Cancel puts back the ones
    // from before the dialog opened.
    QList<QColor> customs;
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        customs << QColorDialog::customColor(i);
    ColorDialog1->setCurrentColor(m_lastDialogColor);
    // Over the window, by the frame it will get, as the file dialogs.
    tavirel::app::centreBeforeShowing(*ColorDialog1, tavirel::app::CentreOn::Owner);
    if (ColorDialog1->exec() != QDialog::Accepted) {
        for (int i = 0; i < customs.size(); ++i)
            QColorDialog::setCustomColor(i, customs[i]);
        return std::nullopt;
    }
    m_lastDialogColor = ColorDialog1->currentColor();
    return m_lastDialogColor;
}

void TForm1::terminateApplication() { QCoreApplication::quit(); }

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    terminateApplication();
}

void TForm1::FormCreate()
{
    LastFrameWidth = bandWidth();
    Image1->replaceImage(tavirel::Image(tavirel::PixelFormat::Bgr24));
    SourcePicture = std::make_unique<tavirel::BitmapPicture>(tavirel::Image());
    FrameShown = false;
}

void TForm1::FormResize() { CenterImage(); }

void TForm1::CenterImage()
{
    // The picture's place is set in the content's own coordinates, so a
    // resize while scrolled leaves no empty strip before it.
    const tavirel::Size picture = workingImage().size();
    // A picture smaller than the box is centred and a larger one starts at 0, each axis on its
    // own. In a box 503 wide, a picture 300 wide gets left = 203 / 2 = 101 and a content width of
    // 401; one 800 wide gets left = 0 and a content width of 800.
    const int boxWidth = ScrollBox1->width();
    const int boxHeight = ScrollBox1->height();
    const int left = boxWidth > picture.width ? (boxWidth - picture.width) / 2 : 0;
    const int top = boxHeight > picture.height ? (boxHeight - picture.height) / 2 : 0;
    Image1->setGeometry(left, top, picture.width, picture.height);
    ScrollBox1->widget()->resize(left + picture.width, top + picture.height);
}

// Drawing the frame twice at one width has to restore the pixels, and hiding it relies on that.
// The width must therefore be the one it was drawn with, and the pixels under it must not have
// changed in between.
void TForm1::ToggleBandFrame(int width)
{
    tavirel::Image &image = workingImage();
    tavirel::toggleBandFrame(image, width);
    for (const tavirel::Rect &side : tavirel::bandFrameSides(image.size(), width))
        Image1->pixelsChanged(side);
}

void TForm1::hideFrame()
{
    if (FrameShown)
        ToggleBandFrame(LastFrameWidth);
    FrameShown = false;
}

// Toggles without looking at FrameShown, so call it only when the pixels hold no frame, or it
// would take the frame off and still set the flag. LastFrameWidth is left alone: FormCreate and
// SpinEdit1Change set it from the same spin box.
void TForm1::showFrame()
{
    ToggleBandFrame(bandWidth());
    FrameShown = true;
}

void TForm1::enablePictureCommands()
{
    for (QToolButton *button : {SpeedButton3, SpeedButton5})
        button->setEnabled(true);
    BMPments1->setEnabled(true);
    Msol1->setEnabled(true);
}

void TForm1::Megnyits1Click()
{
    const std::optional<QString> chosen = runOpenDialog();
    if (chosen)
        openPicture(*chosen);
}

// The name is remembered before the load, so the dialog's next run starts with it even when
// opening fails. dropEvent calls this outside any guarded slot, hence the runGuarded.
void TForm1::openFromOutside(const QString &name)
{
    OpenPictureDialog1->rememberName(name);
    runGuarded([this, name] { openPicture(name); });
}

void TForm1::openPicture(const QString &name)
{
    const std::filesystem::path path = toPath(name);
    const tavirel::ReadOptions options{.screenDpi = double(logicalDpiX()), .threads = 0};
    std::unique_ptr<tavirel::Picture> picture;
    try {
        // Loads into a local first, so a failed read leaves SourcePicture, the image and the title
        // as they were. Only a missing file is reported here, in the box without an icon; other
        // exceptions go on to runGuarded.
        picture = tavirel::loadPicture(tavirel::app::windowReaders(), path, options);
    } catch (const tavirel::MissingFileError &e) {
        showMessageBox(QString::fromUtf8(e.what()));
        return;
    }
    SourcePicture = std::move(picture);
    {
        // Even a draw that fails half-way shows what it changed.
        auto repaint = qScopeGuard([this] { Image1->imageReallocated(); });
        drawOpenedPicture(path, options);
    }
    setWindowTitle(QStringLiteral("Tavirel - ") + QFileInfo(name).fileName());
    CenterImage();
    showFrame();
    enablePictureCommands();
}

// The working image takes the picture's size, white where the old pixels do
// not reach, and the picture is drawn over it. A picture that sets every
// pixel is drawn into memory left as it is instead. Should that draw fail
// part-way, what it left is not what the window shows: the picture is read
// again and its first draw repeated over the resized image.
void TForm1::drawOpenedPicture(const std::filesystem::path &path, const tavirel::ReadOptions &options)
{
    tavirel::Image &image = workingImage();
    const tavirel::Size size = SourcePicture->size();
    // Memory may stay unfilled only if the draw sets every pixel, and at equal size there is
    // nothing to allocate. An opaque 300 x 200 picture over a 100 x 100 image takes the second
    // path; over a 300 x 200 image it is drawn in place.
    if (!SourcePicture->drawsOpaque() || image.size() == size) {
        image.setWidth(size.width);
        image.setHeight(size.height);
        SourcePicture->draw(image);
        return;
    }
    // The old pixels are kept until the draw has succeeded, as the catch block needs them back;
    // until then both images take up memory.
    tavirel::Image old = std::move(image);
    image = tavirel::Image(old.format());
    try {
        image.allocateUnfilled(size.width, size.height);
        SourcePicture->draw(image);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        image = std::move(old);
        image.setWidth(size.width);
        image.setHeight(size.height);
        std::unique_ptr<tavirel::Picture> again;
        try {
            again = tavirel::loadPicture(tavirel::app::windowReaders(), path, options);
            again->draw(image);
        } catch (const std::exception &) {
            // The same fault, this time over the pixels it shows on.
        }
        // Null if the second load failed, and then SourcePicture stays. A picture that loaded but
        // threw while drawing was already assigned, so it takes over.
        if (again)
            SourcePicture = std::move(again);
        std::rethrow_exception(failure);
    }
}

void TForm1::SpeedButton5Click()
{
    {
        auto repaint = qScopeGuard([this] { Image1->pixelsChanged(); });
        SourcePicture->draw(workingImage());
    }
    showFrame();
}

void TForm1::BMPments1Click()
{
    const std::optional<QString> chosen = runSaveDialog();
    if (!chosen)
        return;
    const std::filesystem::path name = tavirel::bmpSaveName(toPath(*chosen));
    // The dialog asked about the name typed, not the one written: a file the
    // forced extension would replace is asked about here.
    std::error_code ec;
    // Equal names mean the dialog has already asked. This form of exists reports errors through ec
    // instead of throwing, so a path that cannot be examined counts as absent and the save goes
    // ahead.
    if (name != toPath(*chosen) && std::filesystem::exists(name, ec) && !askToReplace(fromPath(name)))
        return;
    // The frame is part of the pixels and would be written to the file. It stays off after the
    // save until something such as a width change draws it again.
    hideFrame();
    SavePictureDialog1->rememberName(fromPath(name));
    // The window's saves reach the disk before it says they are done.
    tavirel::saveBmp(workingImage(), name, {.durable = true});
}

void TForm1::Kilps1Click() { terminateApplication(); }

void TForm1::SpinEdit1Change()
{
    // The old frame comes off at the old width, the new one goes on, and only then is the width
    // stored: from 10 to 15 this toggles 10, toggles 15 and leaves LastFrameWidth at 15. Storing
    // first would toggle 15 twice and leave the frame of 10 in the picture. A frame hidden by a
    // save or a fade comes back here.
    if (FrameShown)
        ToggleBandFrame(LastFrameWidth);
    ToggleBandFrame(bandWidth());
    FrameShown = true;
    LastFrameWidth = bandWidth();
}

void TForm1::setFadeColor(tavirel::Color color)
{
    QPalette swatch = StaticText1->palette();
    swatch.setColor(QPalette::Window, toQColor(color));
    StaticText1->setPalette(swatch);
}

void TForm1::ScrollBar1Change()
{
    // The sliders run backwards: 0 gives 255 and 255 gives 0, so a bar at 55 stands for 200.
    // StaticText1Click applies the same formula in reverse, and the two must stay in step.
    const auto channel = [](const QScrollBar *bar) { return std::uint8_t(255 - bar->value()); };
    const tavirel::Color color{channel(ScrollBar1), channel(ScrollBar2), channel(ScrollBar3)};
    setFadeColor(color);
    StaticText2->setText(QString::fromStdString(tavirel::hexReadout(color)));
    if (CheckBox1->isChecked())
        ScrollBox1->setBackground(toQColor(color));
}

void TForm1::StaticText1Click()
{
    const std::optional<QColor> chosen = runColorDialog();
    if (!chosen)
        return;
    const tavirel::Color color = fromQColor(*chosen);
    // Sets the swatch even if no bar has to move. Each change reads all three bars, so the colour
    // passes through mixtures: from bars at 0, 0, 0 and a choice of 200, 255, 100, the first moves
    // to 55 and gives 200, 255, 255, the second stays, and the third moves to 155 and completes
    // the choice.
    setFadeColor(color);
    // Each slider that moves runs ScrollBar1Change; one left in place does not.
    ScrollBar1->setValue(255 - color.red);
    ScrollBar2->setValue(255 - color.green);
    ScrollBar3->setValue(255 - color.blue);
}

void TForm1::CheckBox1Click()
{
    ScrollBox1->setBackground(CheckBox1->isChecked() ? toQColor(fadeColor()) : buttonFaceColor());
}

void TForm1::bandChanged(int width)
{
    const tavirel::Size size = workingImage().size();
    // Top, bottom, left and right, each along its full side, so the corners are covered twice. For
    // a 100 x 80 image and a width of 10, the bottom strip starts at y = 70 and the right one at x
    // = 90.
    const tavirel::Rect strips[] = {
        {0, 0, size.width, width},
        {0, size.height - width, size.width, width},
        {0, 0, width, size.height},
        {size.width - width, 0, width, size.height},
    };
    for (const tavirel::Rect &strip : strips)
        Image1->pixelsChanged(strip);
}

void TForm1::SpeedButton3Click()
{
    // The frame has to come off first, or the fade would mix it into the picture and a later
    // toggle could not restore the pixels.
    if (FrameShown)
        ToggleBandFrame(LastFrameWidth);
    // Drawing here is by pixel only, so there is no pen mode to put back.
    const int width = bandWidth();
    TForm3 *progress = Form3;
    if (progress) {
        progress->ProgressBar1->setMaximum(2 * width);
        progress->showProgress();
    }
    {
        // The strips are repainted even if fadeEdges throws part-way, so the window shows the
        // pixels as they then are.
        auto repaint = qScopeGuard([&] { bandChanged(width); });
        tavirel::fadeEdges(workingImage(), width, fadeColor(), [progress](int position) {
            if (progress)
                progress->setProgress(position);
        });
    }
    if (progress) {
        progress->hide();
        activateWindow();
    }
    FrameShown = false;
}

void TForm1::Szerkeszts1Click()
{
    // Only enables the item and does not turn it off when the clipboard has lost its image;
    // Beilleszt1Click checks again and returns without a change in that case.
    const QMimeData *offered = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->mimeData() : nullptr;
    if (offered && offered->hasImage())
        Beilleszt1->setEnabled(true);
}

void TForm1::Msol1Click()
{
    // Off before the copy, or the frame would go to the clipboard with the picture.
    hideFrame();
    QClipboard &board = clipboard();
    const tavirel::Image &image = workingImage();
    if (image.isEmpty()) {
        // An empty QImage would still count as an image on the clipboard.
        board.clear();
        return;
    }
    tavirel::Image copy(image.width(), image.height(), tavirel::PixelFormat::Bgrx32);
    tavirel::copyOpaque(image, copy);
    // wrapImage only points at the pixels of the local copy, which are freed on return, so the
    // clipboard is given a QImage that owns its own.
    board.setImage(tavirel::app::wrapImage(copy).copy());
}

void TForm1::Beilleszt1Click()
{
    QClipboard &board = clipboard();
    const QMimeData *offered = board.mimeData();
    if (!offered)
        throw tavirel::ImageError(kCannotOpenClipboard);
    if (!offered->hasImage())
        return;
    const QImage pasted = board.image();
    if (pasted.isNull())
        return;
    // Two separate conversions, one for the source and one for the working image, so the frame and
    // fades drawn into the second do not reach the first.
    SourcePicture = std::make_unique<tavirel::BitmapPicture>(tavirel::app::imageFromQImage(pasted));
    Image1->replaceImage(tavirel::app::imageFromQImage(pasted));
    setWindowTitle(QStringLiteral("Tavirel - Vágólap"));
    CenterImage();
    showFrame();
    enablePictureCommands();
}

// Each opening makes a fresh window owned by the main window and frees it when
// the modal loop ends, also when showing it throws.
template <typename Form> static void showModal(TForm1 *owner, Form *&instance)
{
    // Declared before the guard, so it is destroyed after it: the global pointer is cleared first
    // and does not outlive the window it refers to.
    auto form = std::make_unique<Form>(owner);
    instance = form.get();
    const auto reset = qScopeGuard([&instance] { instance = nullptr; });
    form->exec();
}

void TForm1::Hasznlat1Click()
{
    showModal(this, Form4);
}

void TForm1::Nvjegy1Click()
{
    showModal(this, Form2);
}
