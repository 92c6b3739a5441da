#pragma once

#include "core/color.h"
#include "core/image.h"
#include "core/picture.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QColorDialog;
class QFrame;
class QKeyEvent;
class QMimeData;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenuBar;
class QMenu;
class QScrollBar;
class QToolButton;

namespace Ui {
class TForm1;
}

namespace tavirel::app {
class BandWidthEdit;
class ClickLabel;
class ImageView;
class PictureDialog;
class ScrollBox;
} // namespace tavirel::app

// State shared by the main window's handlers.
extern std::unique_ptr<tavirel::Picture> SourcePicture;
extern bool FrameShown;
extern int LastFrameWidth;

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The working image is Image1's bitmap.
    tavirel::Image &workingImage();

    // The band width the frame and the fade use: the field's value brought into 1..100.
    int bandWidth() const;

    // The colour the band is faded towards: the swatch's colour.
    tavirel::Color fadeColor() const;

    // The menu action whose shortcut this key event is, or null.
    QAction *menuShortcutAction(const QKeyEvent *event) const;
    // Runs before a menu shortcut is looked up; the Edit menu's items get
    // their enabled state from Szerkeszts1Click first.
    void beforeMenuShortcut(QAction *action);

    // Opens a file named from outside the window (the command line, a drop)
    // as a confirmed "Megnyitás..." with that name does.
    void openFromOutside(const QString &name);

    // The program's message box and the error box (the text as shown).
    virtual void showMessageBox(const QString &text);
    virtual void showErrorBox(const QString &text);

    // Components, by their design names.
    QFrame *Panel1 = nullptr;
    tavirel::app::PictureDialog *OpenPictureDialog1 = nullptr;
    tavirel::app::ScrollBox *ScrollBox1 = nullptr;
    tavirel::app::ImageView *Image1 = nullptr;
    QScrollBar *ScrollBar1 = nullptr;
    QScrollBar *ScrollBar2 = nullptr;
    QScrollBar *ScrollBar3 = nullptr;
    tavirel::app::ClickLabel *StaticText1 = nullptr;
    QLabel *StaticText2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QColorDialog *ColorDialog1 = nullptr;
    QLabel *Label4 = nullptr;
    QFrame *Bevel1 = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QFrame *Bevel2 = nullptr;
    tavirel::app::BandWidthEdit *SpinEdit1 = nullptr;
    QLabel *Label5 = nullptr;
    QToolButton *SpeedButton5 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    tavirel::app::PictureDialog *SavePictureDialog1 = nullptr;
    QMenuBar *MainMenu1 = nullptr;
    QMenu *Fjl1 = nullptr;
    QAction *Megnyits1 = nullptr;
    QAction *N1 = nullptr;
    QAction *BMPments1 = nullptr;
    QAction *N2 = nullptr;
    QAction *Kilps1 = nullptr;
    QMenu *Szerkeszts1 = nullptr;
    QAction *Beilleszt1 = nullptr;
    QMenu *Sg1 = nullptr;
    QAction *Hasznlat1 = nullptr;
    QAction *N3 = nullptr;
    QAction *Nvjegy1 = nullptr;
    QAction *Msol1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Msol2 = nullptr;

    // Handlers.
    void Megnyits1Click();
    void BMPments1Click();
    void Kilps1Click();
    void Szerkeszts1Click();
    void Msol1Click();
    void Beilleszt1Click();
    void Hasznlat1Click();
    void Nvjegy1Click();
    void ScrollBar1Change();
    void StaticText1Click();
    void CheckBox1Click();
    void SpinEdit1Change();
    void SpeedButton3Click();
    void SpeedButton5Click();
    void FormCreate();
    void FormResize();

protected:
    // Seams for the picture dialogs: the chosen name, or nothing on Cancel.
    virtual std::optional<QString> runOpenDialog();
    virtual std::optional<QString> runSaveDialog();
    // Seam for the colour dialog: the confirmed colour, or nothing on Cancel.
    virtual std::optional<QColor> runColorDialog();
    // Seam for the question before a save replaces a file the dialog did not ask about.
    virtual bool askToReplace(const QString &path);
    // Ends the program.
    virtual void terminateApplication();

    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void CenterImage();
    void ToggleBandFrame(int width);
    void hideFrame();
    void showFrame();
    void enablePictureCommands();
    void setFadeColor(tavirel::Color color);
    // Repaints what a fade over this band can have changed.
    void bandChanged(int width);

    void openPicture(const QString &name);
    void drawOpenedPicture(const std::filesystem::path &path, const tavirel::ReadOptions &options);
    static std::optional<QString> droppedFile(const QMimeData *data);

    void buildComponents();
    void wireEvents();
    // Runs a handler so that a failure ends it there and shows the error box.
    void runGuarded(void (TForm1::*handler)());
    void runGuarded(const std::function<void()> &work);

    std::unique_ptr<Ui::TForm1> ui;
    // Where the keys go back to when a menu is left with Escape.
    QPointer<QWidget> m_focusBeforeMenu;
    bool m_giveKeysBack = false;
    void giveKeysBack();
    // The colour dialog starts from its own last confirmed colour.
    QColor m_lastDialogColor = Qt::black;
};
