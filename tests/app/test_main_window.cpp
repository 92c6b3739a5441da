/*
 * Drives the main window through its menus, buttons, fields, shortcuts, drops and outside file
 * names, and compares the resulting pixels, caption and command states. Each test gets a fresh
 * AnsweredForm, whose dialogs take answers queued beforehand and which records messages and errors
 * in lists. The usual path is fixture(), which writes a patterned BMP, then open(), which queues
 * its path and triggers the menu action, then a comparison of workingImage() with
 * framed(patterned()). Frame state and the source picture are globals (FrameShown, LastFrameWidth,
 * SourcePicture), outside the form. The file has its own main() because some tests need
 * TavirelApplication to catch exceptions.
 */
#include "application.h"
#include "band_width_edit.h"
#include "click_label.h"
#include "image_view.h"
#include "picture_dialog.h"
#include "scroll_box.h"
#include "unit1.h"
#include "window_fixture.h"

#include "core/image.h"
#include "writer/bmp_writer.h"
#include "support/little_endian.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <deque>
#include <sys/stat.h>
#include <stdexcept>

using tavirel::Image;

namespace {

using tavirel::test::put32;

using TestForm = AnsweredForm;

// A saved file's pixels when it is a 24-bit BMP, else an empty image.
Image readBmp24(const QString &path)
{
    SavedBmp saved = readSavedBmp(path);
    return saved.bitsPerPixel == 24 ? std::move(saved.image) : Image();
}

// Builds one EMF record: type, total size, then the fields as 32-bit little-endian words. The size
// counts its own word and the type as well, so one field gives 8 + 4 = 12 bytes and the three
// fields of EOF give 20.
QByteArray emfRecord(quint32 type, std::initializer_list<std::int64_t> fields)
{
    QByteArray r;
    put32(r, type);
    put32(r, 8 + 4 * qsizetype(fields.size()));
    for (std::int64_t f : fields)
        put32(r, f);
    return r;
}

// A 24 x 24 pixel EMF at 96 dpi whose reference device maps one unit to one
// pixel (frame 635 hundredths of a millimetre), drawing one rectangle with
// the default black pen and a red brush over (6, 6)-(18, 18).
QByteArray redSquareEmf()
{
    // The frame of 635 hundredths of a millimetre is 6.35 mm, a quarter of an inch. The device
    // below has 960 pixels over 254 mm, which is 96 per inch, so the quarter inch comes to 24
    // pixels.
    QByteArray header = emfRecord(1, {0, 0, 23, 23, 0, 0, 635, 635});
    put32(header, 0x464D4520); // " EMF"
    for (std::int64_t v : {0x10000, 0, 0, 2, 0, 0, 0, 960, 960, 254, 254})
        put32(header, v);
    // emfRecord() counted just the eight fields it was given and wrote 40. With the signature and
    // eleven more words the header is 88 bytes, which still fits the lowest byte of the
    // little-endian size.
    header[4] = char(header.size());
    // The order matters: the brush is created as handle 1, selected by that number, and only then
    // used by the rectangle. Colours hold red in the lowest byte, so 0x0000FF is red.
    QByteArray body = emfRecord(39, {1, 0, 0x0000FF, 0}) // CREATEBRUSHINDIRECT: solid red
                      + emfRecord(37, {1})              // SELECTOBJECT
                      + emfRecord(43, {6, 6, 18, 18})   // RECTANGLE
                      + emfRecord(14, {0, 16, 20});     // EOF
    QByteArray file = header + body;
    // The header's 88 bytes and the 24 + 12 + 24 + 20 of the records make 168. Patching a single
    // byte works only while the whole file stays below 256 bytes; a longer drawing needs the full
    // word written.
    file[48] = char(file.size()); // nBytes
    return file;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once for
// each row. QtTest calls init() and cleanup() around each of those runs, so rows do not share a
// window.
class TestMainWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Rebuilt for each run, while m_dir lives as long as the test object. Files written by one
    // test are therefore still there in the next, and a test that needs a name to be free has to
    // remove it first.
    std::unique_ptr<TestForm> m_form;

    // Writes a patterned picture of the given size and returns its full path. An existing file of
    // that name is replaced. Callers can rebuild the same pixels with patterned(width, height), so
    // the expected image needs no reading back.
    QString fixture(const QString &name, int width, int height)
    {
        const QString path = m_dir.filePath(name);
        tavirel::saveBmp(patterned(width, height), QFile::encodeName(path).toStdString());
        return path;
    }
    // Opens a fixture through the handler, as the user does with the dialog.
    void open(const QString &path)
    {
        // The answer has to be queued before the trigger, because the handler runs to its end
        // inside trigger() and asks for the file name on the way.
        m_form->openAnswers.push_back(path);
        m_form->Megnyits1->trigger();
    }
    void setBandText(const QString &text)
    {
        // Sets the field in one step, without the intermediate values that typing goes through.
        // bandWidthMovesFrame() covers real key presses.
        m_form->SpinEdit1->setText(text);
    }

private slots:
    void init()
    {
        m_form = std::make_unique<TestForm>();
        m_form->show();
        // Several tests read geometry, visibility and focus, which are settled only once the
        // window is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup() { m_form.reset(); }

    void startsEmpty()
    {
        TestForm &f = *m_form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel"));
        QCOMPARE(f.Image1->size(), QSize(0, 0));
        // FrameShown is a global, so this also requires that the new window starts with the frame
        // state cleared.
        QVERIFY(!FrameShown);
        QCOMPARE(LastFrameWidth, 10);
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));
        QCOMPARE(f.ScrollBox1->width(), 503);
        QCOMPARE(f.ScrollBox1->height(), 336);
        QCOMPARE(f.Panel1->geometry(), QRect(0, 0, 89, 336));
        for (QWidget *w : std::initializer_list<QWidget *>{f.SpeedButton3, f.SpeedButton5})
            QVERIFY(!w->isEnabled());
        QVERIFY(!f.BMPments1->isEnabled());
        QVERIFY(!f.Msol1->isEnabled());
        QVERIFY(!f.Beilleszt1->isEnabled());
        // The pop-up menu's copy command is enabled even with no picture, unlike Msol1 in the main
        // menu.
        QVERIFY(f.Msol2->isEnabled());
        QVERIFY(f.Megnyits1->isEnabled());
    }

    // The rows pin the panel's layout in pixels. The three colour columns are 28 apart (8, 36, 64)
    // and 16 wide, and the last button ends at 312 + 24 = 336, exactly the panel's height.
    void panelLayout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label4") << "Label4" << QRect(4, 4, 81, 13) << QStringLiteral("Átmenet színe:");
        QTest::newRow("StaticText1") << "StaticText1" << QRect(8, 20, 73, 35) << QString();
        QTest::newRow("StaticText2") << "StaticText2" << QRect(8, 60, 73, 17) << "FFFFFF";
        QTest::newRow("Label1") << "Label1" << QRect(8, 80, 16, 13) << "R";
        QTest::newRow("Label2") << "Label2" << QRect(36, 80, 16, 13) << "G";
        QTest::newRow("Label3") << "Label3" << QRect(64, 80, 16, 13) << "B";
        QTest::newRow("ScrollBar1") << "ScrollBar1" << QRect(8, 96, 16, 112) << QString();
        QTest::newRow("ScrollBar2") << "ScrollBar2" << QRect(36, 96, 16, 112) << QString();
        QTest::newRow("ScrollBar3") << "ScrollBar3" << QRect(64, 96, 16, 112) << QString();
        QTest::newRow("CheckBox1") << "CheckBox1" << QRect(8, 212, 73, 17) << QStringLiteral("Hátteret is");
        QTest::newRow("Bevel1") << "Bevel1" << QRect(4, 232, 81, 2) << QString();
        QTest::newRow("Label5") << "Label5" << QRect(4, 236, 81, 13) << QStringLiteral("Sáv szélessége:");
        QTest::newRow("SpinEdit1") << "SpinEdit1" << QRect(8, 252, 73, 22) << QString();
        QTest::newRow("Bevel2") << "Bevel2" << QRect(4, 280, 81, 2) << QString();
        QTest::newRow("SpeedButton3") << "SpeedButton3" << QRect(4, 288, 81, 24) << QStringLiteral("Módosítás");
        QTest::newRow("SpeedButton5") << "SpeedButton5" << QRect(4, 312, 81, 24) << QStringLiteral("Újratöltés");
    }
    void panelLayout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // The search goes by object name, so each child of the panel has to carry the name used in
        // the table.
        auto *w = m_form->Panel1->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->parentWidget(), m_form->Panel1);
        QCOMPARE(w->geometry(), geometry);
        // Text is compared for labels and buttons only. The empty text in the rows of other
        // widgets is a filler and is not checked.
        if (auto *label = qobject_cast<QLabel *>(w))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            QCOMPARE(button->text(), text);
    }

    void menus()
    {
        TestForm &f = *m_form;
        const QList<QAction *> top = f.MainMenu1->actions();
        QCOMPARE(top.size(), 3);
        // Mnemonics underline a letter and leave the captions' text as it is.
        QCOMPARE(top[0]->text(), QStringLiteral("&Fájl"));
        QCOMPARE(top[1]->text(), QStringLiteral("&Szerkesztés"));
        QCOMPARE(top[2]->text(), QStringLiteral("Sú&gó"));
        const QList<QAction *> file = f.Fjl1->actions();
        QCOMPARE(file.size(), 5);
        QCOMPARE(file[0]->text(), QStringLiteral("Megnyitás..."));
        QVERIFY(file[1]->isSeparator() && file[3]->isSeparator());
        QCOMPARE(file[2]->text(), QStringLiteral("BMP mentés..."));
        QCOMPARE(file[4]->text(), QStringLiteral("Kilépés"));
        QCOMPARE(f.Megnyits1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(f.BMPments1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(f.Kilps1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
        QCOMPARE(f.Msol1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
        QCOMPARE(f.Beilleszt1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
        const QList<QAction *> edit = f.Szerkeszts1->actions();
        QCOMPARE(edit.size(), 2);
        // The actions themselves are compared, not their captions, so a second action with the
        // same text would not pass.
        QCOMPARE(edit[0], f.Msol1);
        QCOMPARE(edit[1], f.Beilleszt1);
        const QList<QAction *> help = f.Sg1->actions();
        QCOMPARE(help.size(), 3);
        QCOMPARE(help[0]->text(), QStringLiteral("Használat"));
        QVERIFY(help[1]->isSeparator());
        QCOMPARE(help[2]->text(), QStringLiteral("Névjegy"));
        // The pop-up holds one action of its own, Msol2, which is a different object from Msol1 in
        // the edit menu and can be enabled separately.
        QCOMPARE(f.PopupMenu1->actions(), QList<QAction *>{f.Msol2});
        QCOMPARE(f.Msol2->text(), QStringLiteral("Másol"));
    }

    void focusOrder()
    {
        TestForm &f = *m_form;
        // Keyboard focus is reported only for the active window, so activation has to be awaited
        // before focusWidget() means anything.
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(QApplication::focusWidget(), f.ScrollBar1);
        // The list ends with the widget that had the focus at the start, which proves that Tab
        // goes round in a closed ring and stops nowhere else.
        const QList<QWidget *> order{f.ScrollBar2, f.ScrollBar3, f.SpinEdit1, f.CheckBox1, f.ScrollBar1};
        for (QWidget *expected : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            // The field's inner line edit holds the focus for it.
            if (now && now->parentWidget() == f.SpinEdit1)
                now = f.SpinEdit1;
            QCOMPARE(now, expected);
        }
        const QList<QWidget *> never{f.StaticText1, f.StaticText2, f.SpeedButton3,
                                     f.SpeedButton5, f.Image1, f.ScrollBox1};
        // NoFocus rules out clicks as well as Tab, so using these widgets does not take the keys
        // away from the field or the scroll bars.
        for (QWidget *w : never)
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    void openShowsPictureWithFrame()
    {
        TestForm &f = *m_form;
        // The upper-case extension checks that the file kind is recognised without regard to case
        // and that the caption keeps the name as it is spelled on disk.
        const QString path = fixture(QStringLiteral("kep.BMP"), 40, 30);
        open(path);
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - kep.BMP"));
        QCOMPARE(f.Image1->size(), QSize(40, 30));
        QVERIFY(samePixels(f.workingImage(), framed(patterned(40, 30), 10)));
        QVERIFY(FrameShown);
        QVERIFY(f.SpeedButton3->isEnabled() && f.SpeedButton5->isEnabled());
        QVERIFY(f.BMPments1->isEnabled() && f.Msol1->isEnabled());
        // Opening a picture enables save and copy but leaves paste as it was.
        QVERIFY(!f.Beilleszt1->isEnabled());
        // The view shows the working image's own memory.
        QCOMPARE(f.Image1->shown().constBits(), f.workingImage().bits());

        // A smaller picture next: the old pixels in the overlap are replaced,
        // and the commands stay on.
        open(fixture(QStringLiteral("small.bmp"), 25, 22));
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - small.bmp"));
        QVERIFY(samePixels(f.workingImage(), framed(patterned(25, 22), 10)));
        // Addresses are compared, not pixels. The working image has changed size, so the view must
        // now refer to its current memory and not to what it showed before.
        QCOMPARE(f.Image1->shown().constBits(), f.workingImage().bits());
        QVERIFY(f.BMPments1->isEnabled());
    }

    void opensEachKind_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png") << "pngsuite/basn2c08.png" << QSize(32, 32);
        QTest::newRow("jpeg") << "jpeg/jpeg-decoder/reftest/mozilla/jpg-size-17x17.jpg" << QSize(17, 17);
        QTest::newRow("gif") << "gif/giflib/pic/treescap.gif" << QSize(40, 40);
        // An icon reports the standard 32 x 32 whatever it holds.
        QTest::newRow("ico 16x16") << "ico/dotnet/16x16_one_entry_4bit.ico" << QSize(32, 32);
        // Metafiles by their physical size at the screen's 96 dpi.
        QTest::newRow("emf") << "metafile/dotnet/milkmateya01.emf" << QSize(755, 1071);
        QTest::newRow("wmf") << "metafile/libwmf/sample2.wmf" << QSize(300, 129);
    }
    void opensEachKind()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        const QString path = QStringLiteral(TAVIREL_SUITES "/") + file;
        // The picture collections are optional: without them the row is skipped and not counted as
        // a failure.
        if (!QFileInfo::exists(path))
            QSKIP("test suites not present");
        TestForm &f = *m_form;
        open(path);
        // Comparing with an empty list, and not just testing for emptiness, makes a failure print
        // the error that was shown.
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - ") + QFileInfo(path).fileName());
        QCOMPARE(f.Image1->size(), size);
        QVERIFY(FrameShown);
        QVERIFY(f.BMPments1->isEnabled());
    }

    void cancelledOpenChangesNothing()
    {
        TestForm &f = *m_form;
        f.openAnswers.push_back(std::nullopt);
        f.Megnyits1->trigger();
        // Proves that the dialog was really reached; without it the checks below would also pass
        // if the command had done nothing.
        QCOMPARE(f.openRuns, 1);
        QVERIFY(f.messages.isEmpty() && f.errors.isEmpty());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel"));
        QVERIFY(!f.BMPments1->isEnabled());
    }

    // In each row either "message" or "error" is filled, since the window reports through two
    // separate channels. Empty bytes mean that no file is made, "fifo" asks for a named pipe, and
    // PATH in an expected error is replaced by the file's full path.
    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing file") << "missing.gif" << QByteArray() << QStringLiteral("Érvénytelen fájlnév!")
                                      << QString();
        QTest::newRow("unknown extension") << "notes.txt" << QByteArray("hello") << QString()
                                           << "Unknown picture file extension (.txt)";
        QTest::newRow("broken bitmap") << "broken.bmp" << QByteArray("BM not a bitmap at all") << QString()
                                       << "Bitmap image is not valid.";
        // A named pipe would wait for a writer: it is refused at once.
        QTest::newRow("named pipe") << "pipe.bmp" << QByteArray("fifo") << QString() << "Cannot open file PATH.";
        // A WMF without the placeable header has no physical size.
        QTest::newRow("plain wmf") << "plain.wmf" << QByteArray::fromHex("010009000003100000000000000003000000000000")
                                   << QString() << "Metafile is not valid.";
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(QString, error);
        TestForm &f = *m_form;
        // A good picture is opened first, so that the test can show a failed open leaving its
        // caption, pixels and frame in place.
        open(fixture(QStringLiteral("first.bmp"), 30, 24));
        // workingImage() gives access to the live image, so a clone is needed; otherwise the later
        // comparison would set the image against itself.
        const Image before = f.workingImage().clone();

        const QString path = m_dir.filePath(name);
        if (bytes == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        open(path);
        QCOMPARE(f.messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(f.errors, error.isEmpty() ? QStringList() : QStringList{QString(error).replace("PATH", path)});
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - first.bmp"));
        QVERIFY(samePixels(f.workingImage(), before));
        QVERIFY(FrameShown);
    }

    // A metafile plays over the pixels the working image already has: opened
    // after a larger picture, it keeps that picture's pixels (frame included)
    // wherever it draws nothing.
    void metafileDrawsOverOldPixels()
    {
        TestForm &f = *m_form;
        // The width is set before opening, so the larger picture already carries a frame two
        // pixels wide whose traces the metafile must leave where it does not draw.
        setBandText(QStringLiteral("2"));
        open(fixture(QStringLiteral("big.bmp"), 60, 50));
        const Image before = f.workingImage().clone();
        const QString path = m_dir.filePath(QStringLiteral("square.EMF"));
        {
            // The inner block closes the file at its end, so the bytes are flushed to disk before
            // the window opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(redSquareEmf());
        }
        open(path);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - square.EMF"));
        QCOMPARE(f.Image1->size(), QSize(24, 24));

        Image expected(24, 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // The box (6, 6)-(18, 18) leaves out its right and bottom edge, so the last column
                // and row drawn are 17. The pen takes the outermost pixels and the brush fills 7
                // to 16; beyond that the old pixels remain.
                const bool ring = x >= 6 && x <= 17 && y >= 6 && y <= 17;
                const bool inside = x >= 7 && x <= 16 && y >= 7 && y <= 16;
                expected.setPixel(x, y, inside ? tavirel::Color{255, 0, 0} : ring ? tavirel::kBlack : before.pixel(x, y));
            }
        // The new frame goes on top of this mixture, so the expected image still has the old
        // picture's frame in it where the metafile drew nothing.
        QVERIFY(samePixels(f.workingImage(), framed(expected, 2)));
        QVERIFY(FrameShown);
    }

    // A picture that loads but fails while drawn: the working image already
    // has its size and the source picture is the new one, but the caption,
    // the frame and the commands stay as they were, and the error box shows.
    void drawFailureAfterAGoodPicture()
    {
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("good.bmp"), 30, 24));
        const Image before = f.workingImage().clone();
        const QString path = m_dir.filePath(QStringLiteral("nocolours.gif"));
        {
            // A 4 x 3 GIF whose frame has neither a global nor a local colour table.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromHex("474946383961040003000000002c00000000040003000003081811811111181191003b"));
        }
        open(path);
        // The message comes from drawing the picture, not from loading it, which is why the sizes
        // checked below are already the new ones.
        QCOMPARE(f.errors, QStringList{"GIF: the image has neither a global nor a local colour table."});
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - good.bmp"));
        // The extra parentheses are needed: the preprocessor would otherwise take the comma inside
        // the braces as separating two macro arguments.
        QCOMPARE(f.workingImage().size(), (tavirel::Size{4, 3}));
        QCOMPARE(SourcePicture->size(), (tavirel::Size{4, 3}));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                QCOMPARE(f.workingImage().pixel(x, y), before.pixel(x, y));
        QVERIFY(FrameShown);

        // Reloading draws the same picture again, with the same failure.
        f.errors.clear();
        // The error list was emptied just before, so the single entry expected next can only come
        // from this click.
        f.SpeedButton5->click();
        QCOMPARE(f.errors.size(), 1);
    }

    // An opaque picture may be drawn into memory nobody cleared; when its
    // draw fails before any row comes out, the window still shows the
    // earlier picture's pixels where they reach and white elsewhere.
    void opaqueDrawFailureShowsTheOldPixels_data()
    {
        // The new picture is 24 x 24. The first size covers it completely, so white must not
        // appear; the second covers just the corner, so both kinds of pixel are tested.
        QTest::addColumn<QSize>("earlier");
        QTest::newRow("over a larger picture") << QSize(40, 30);
        QTest::newRow("over a smaller picture") << QSize(10, 8);
    }
    void opaqueDrawFailureShowsTheOldPixels()
    {
        QFETCH(QSize, earlier);
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("earlier.bmp"), earlier.width(), earlier.height()));
        const Image before = f.workingImage().clone();
        // A 24 x 24 progressive JPEG whose second scan asks for Ss > Se: the
        // header loads, the decode fails in the draw.
        QFile good(QStringLiteral(TAVIREL_TEST_DATA "/jpeg/progressive.jpg"));
        QVERIFY(good.open(QIODevice::ReadOnly));
        QByteArray bytes = good.readAll();
        // Makes sure the byte about to be patched is the one expected. If the test picture were
        // replaced by another, the change would otherwise land in some unrelated place.
        QCOMPARE(bytes.at(293), char(1));
        bytes[293] = 6;
        const QString path = m_dir.filePath(QStringLiteral("badscan.jpg"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        open(path);
        // Only the number of errors is checked here; what counts is that the failure is reported
        // once and which pixels are left.
        QCOMPARE(f.errors.size(), 1);
        QCOMPARE(f.workingImage().size(), (tavirel::Size{24, 24}));
        // With an earlier picture of 10 x 8, (9, 7) keeps its old pixel while (10, 0) has to be
        // white. contains() is asked first so that pixel() is not called outside the earlier
        // picture.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                QCOMPARE(f.workingImage().pixel(x, y), before.contains(x, y) ? before.pixel(x, y) : tavirel::kWhite);
    }

    // A transparent picture shows the pixels below it: the earlier picture's
    // where the two overlap (its frame included), white where it did not reach.
    void transparentPictureOverAnEarlierOne_data()
    {
        QTest::addColumn<QSize>("earlier");
        QTest::newRow("over a larger picture") << QSize(10, 8);
        QTest::newRow("over a smaller picture") << QSize(4, 3);
    }
    void transparentPictureOverAnEarlierOne()
    {
        QFETCH(QSize, earlier);
        TestForm &f = *m_form;
        // A band of one pixel suits pictures this small and still leaves a frame in the earlier
        // one that must show through.
        setBandText(QStringLiteral("1"));
        open(fixture(QStringLiteral("earlier.bmp"), earlier.width(), earlier.height()));
        const Image before = f.workingImage().clone();
        // A 6 x 4 GIF, transparent but for one blue pixel at (1, 1).
        const QString path = m_dir.filePath(QStringLiteral("clear.gif"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromHex("47494638396106000400820000ff00000000ff00000000000000000000000000000000000021f9040100"
                                           "0000002c000000000600040000031008008000100800800000080080000009003b"));
        }
        open(path);
        QCOMPARE(f.errors, QStringList());
        // Apart from the blue pixel, the rule is the same as for any uncovered place: over an
        // earlier picture of 4 x 3, (3, 2) keeps its pixel and (4, 0) turns white. The fresh frame
        // is then added to the result.
        Image expected(6, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                expected.setPixel(x, y, x == 1 && y == 1 ? tavirel::Color{0, 0, 255}
                                        : before.contains(x, y) ? before.pixel(x, y) : tavirel::kWhite);
        QVERIFY(samePixels(f.workingImage(), framed(expected, 1)));
    }

    // A file named on the command line or dropped on the window opens as a
    // confirmed "Megnyitás..." with that name does, messages included.
    void openFromOutside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("errors");
        // Here empty bytes stand for a valid picture written by fixture(), and the word "missing"
        // means that no file is made. In openFailures_data() it is the empty value that means a
        // missing file.
        QTest::newRow("good") << "kep.bmp" << QByteArray() << "Tavirel - kep.bmp" << QStringList() << QStringList();
        QTest::newRow("missing") << "nincs.bmp" << QByteArray("missing") << "Tavirel" << QStringList{"Érvénytelen fájlnév!"}
                                 << QStringList();
        QTest::newRow("broken") << "rossz.bmp" << QByteArray("BM broken") << "Tavirel" << QStringList()
                                << QStringList{"Bitmap image is not valid."};
    }
    void openFromOutside()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, caption);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, errors);
        TestForm &f = *m_form;
        QString path = m_dir.filePath(name);
        if (bytes.isEmpty()) {
            fixture(name, 20, 10);
        } else if (bytes != "missing") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        f.openFromOutside(path);
        QCOMPARE(f.windowTitle(), caption);
        QCOMPARE(f.messages, messages);
        QCOMPARE(f.errors, errors);
        // Only the good row has empty bytes, so the same test serves as the expected success flag
        // for the command and the frame.
        QCOMPARE(f.BMPments1->isEnabled(), bytes.isEmpty());
        // The failing rows run after the good one has set this global, so they also show that it
        // does not carry over into a new window.
        QCOMPARE(FrameShown, bytes.isEmpty());
        // A name given from outside must not bring up the open dialog.
        QCOMPARE(f.openRuns, 0);
    }

    // An exit code of -1 stands for "no code, the program goes on", and then the output must be
    // empty. In the other rows the program would end, and the file column is not compared.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode"); // -1: runs
        QTest::addColumn<QString>("output");
        QTest::newRow("nothing") << QStringList() << QString() << -1 << QString();
        QTest::newRow("a file") << QStringList{"kep.png"} << "kep.png" << -1 << QString();
        // Qt's options are dropped together with their values, so "offscreen" and "fusion" are not
        // taken for file names.
        QTest::newRow("Qt's options") << QStringList{"-platform", "offscreen", "kep.png", "-style", "fusion"} << "kep.png"
                                      << -1 << QString();
        // After "--" a word beginning with a dash is a file name and not an option.
        QTest::newRow("a dash-named file") << QStringList{"--", "-kep.png"} << "-kep.png" << -1 << QString();
        QTest::newRow("help") << QStringList{"kep.png", "--help"} << QString() << 0 << "usage: tavirel [FILE]\n";
        QTest::newRow("version") << QStringList{"--version"} << QString() << 0 << "tavirel 9.8.7\n";
        QTest::newRow("two files") << QStringList{"a.png", "b.png"} << QString() << 2
                                   << "tavirel: only one FILE can be opened\nTry 'tavirel --help'.\n";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        std::vector<std::string> words{"tavirel"};
        for (const QString &a : args)
            words.push_back(a.toStdString());
        // These pointers refer to the strings in "words", which must be complete by now: adding
        // another string could move the earlier ones and leave the pointers dangling.
        std::vector<const char *> argv;
        for (const std::string &w : words)
            argv.push_back(w.c_str());
        const tavirel::app::CommandLine line = tavirel::app::readCommandLine(int(argv.size()), argv.data(), "9.8.7");
        QCOMPARE(line.exitCode.value_or(-1), exitCode);
        if (exitCode == -1) {
            // An absent file is turned into an empty string here, which is how the row with no
            // arguments can expect an empty name.
            QCOMPARE(QString::fromStdString(line.file.value_or("")), file);
            QVERIFY(line.output.empty());
        } else {
            // Only the beginning is compared, because the help text goes on after its usage line.
            // The other rows give their output from the start as well.
            QVERIFY2(QString::fromStdString(line.output).startsWith(output), line.output.c_str());
        }
    }

    // One local picture file dropped on the window opens; several files or
    // a remote address are not taken.
    void dropOpensOneFile()
    {
        TestForm &f = *m_form;
        const QString a = fixture(QStringLiteral("a.bmp"), 12, 8), b = fixture(QStringLiteral("b.bmp"), 6, 4);
        // Sends the enter event and then the drop, whatever the answer to the first was. The
        // refused cases therefore show that the drop itself is ignored too. The result tells
        // whether the enter event was accepted.
        auto drop = [&](const QList<QUrl> &urls) {
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent enter(QPoint(300, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&f, &enter);
            const bool accepted = enter.isAccepted();
            QDropEvent dropped(QPointF(300, 150), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&f, &dropped);
            return accepted;
        };
        QVERIFY(!drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
        QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/kep.bmp"))}));
        // Checked after both refusals, so neither the two files nor the remote address has opened
        // anything.
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel"));
        QVERIFY(drop({QUrl::fromLocalFile(a)}));
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - a.bmp"));
        QCOMPARE(f.Image1->size(), QSize(12, 8));
    }

    // The save dialog asks about the name typed; when the extension forced
    // on it names another file that exists, the window asks before replacing.
    void saveAsksBeforeReplacingAnotherFile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("written");
        QTest::newRow("kep.png over kep.bmp, Igen") << "kep.png" << true << true << true << true;
        QTest::newRow("kep.png over kep.bmp, Nem") << "kep.png" << true << false << true << false;
        QTest::newRow("kep.png, no kep.bmp yet") << "kep.png" << false << false << false << true;
        // The typed name already has the forced extension, so the window must not ask again. The
        // answer queued for this row is "no", so an extra question would stop the save and show
        // up.
        QTest::newRow("kep.bmp typed: the dialog asked") << "kep.bmp" << true << false << false << true;
    }
    void saveAsksBeforeReplacingAnotherFile()
    {
        QFETCH(QString, typed);
        QFETCH(bool, existing);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, written);
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("in.bmp"), 30, 20));
        const QString target = m_dir.filePath(QStringLiteral("kep.bmp"));
        const QByteArray old("old picture");
        // The folder is shared by the rows, and the one before may have left this file there.
        QFile::remove(target);
        if (existing) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        // Queued in each row but used only when the window asks, so it has no effect where no
        // question is expected.
        f.replaceAnswers.push_back(answer);
        f.saveAnswers.push_back(m_dir.filePath(typed));
        f.BMPments1->trigger();
        // The question has to name the file that would be replaced, kep.bmp, and not the typed
        // kep.png.
        QCOMPARE(f.replaceQuestions, asked ? QStringList{target} : QStringList());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (written) {
            QCOMPARE(readBmp24(target).size(), (tavirel::Size{30, 20}));
            // A completed save takes the frame off the picture, while a refused one leaves it on,
            // as the other branch checks.
            QVERIFY(!FrameShown);
        } else {
            QCOMPARE(file.readAll(), old);
            // Nem cancels the save: the frame stays.
            QVERIFY(FrameShown);
            QVERIFY(samePixels(f.workingImage(), framed(patterned(30, 20), 10)));
        }
    }

    // A menu opened with the mouse and closed with one Escape gives the
    // keys back to the focused field: Up steps it rather than opening a menu.
    void escapeGivesTheKeysBack()
    {
        TestForm &f = *m_form;
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.SpinEdit1->setFocus();
        // The click goes to the middle of the first menu's caption, because the menu bar is one
        // widget and its entries have no widgets of their own.
        QTest::mouseClick(f.MainMenu1, Qt::LeftButton, {}, f.MainMenu1->actionGeometry(f.Fjl1->menuAction()).center());
        // The menu appears and disappears through the event loop, so the state is polled for a
        // while and not tested at once.
        QTRY_VERIFY(f.Fjl1->isVisible());
        QTest::keyClick(f.Fjl1, Qt::Key_Escape);
        QTRY_VERIFY(!f.Fjl1->isVisible());
        // The menu bar lets go of the keys and the field has them again (the
        // offscreen platform leaves the hidden menu as the active window, so
        // the window's own focus is what counts here).
        QTRY_VERIFY(!f.MainMenu1->activeAction());
        QCOMPARE(f.focusWidget(), static_cast<QWidget *>(f.SpinEdit1));
        QTest::keyClick(f.focusWidget(), Qt::Key_Up);
        QVERIFY(!f.Fjl1->isVisible());
        // The field starts at 10, so 11 means that one step arrived.
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("11"));
    }

    // F10 takes the keyboard to the menu bar.
    void f10OpensTheMenuBar()
    {
        TestForm &f = *m_form;
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QTest::keyClick(&f, Qt::Key_F10);
        // The keyboard goes to the first menu's entry, the same one a user would find by going to
        // the far left.
        QCOMPARE(f.MainMenu1->activeAction(), f.Fjl1->menuAction());
        // Leaves the menu again, so that the window is not destroyed with it still active.
        QTest::keyClick(f.Fjl1, Qt::Key_Escape);
    }

    // Qt's own dialogs and buttons speak Hungarian once its translation is in.
    void qtDialogsSpeakHungarian()
    {
        // Called before the dialog and the message box are built, so that their captions are
        // looked up with the translation in place.
        if (!tavirel::app::installHungarianQtTranslation(*qApp))
            QSKIP("Qt's Hungarian translation (qt6-translations-l10n) is not installed");
        QFileDialog dialog(nullptr, QString(), m_dir.path());
        // A native dialog would have no Qt buttons or labels inside it, and the search below would
        // find nothing.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        QStringList texts;
        for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
            texts << button->text();
        // Captions are gathered from buttons and labels together, so the check does not depend on
        // which kind of widget shows them.
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("Mégse")), qPrintable(texts.join('|')));
        QVERIFY2(!texts.contains(QStringLiteral("Cancel")), qPrintable(texts.join('|')));
        QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        // The ampersand belongs to the translated caption, as it marks the letter used with Alt.
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nem"));
    }

    void bandWidthMovesFrame()
    {
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("w.bmp"), 60, 50));
        const Image source = patterned(60, 50);
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.SpinEdit1->setFocus();
        // Selects the old value, so that the digits replace it. Typing then passes through 1 on
        // the way to 12, and the picture matches only if the frame of each earlier width was
        // removed completely.
        QTest::keyClick(f.SpinEdit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.SpinEdit1, QStringLiteral("12"));
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("12"));
        QCOMPARE(LastFrameWidth, 12);
        QVERIFY(samePixels(f.workingImage(), framed(source, 12)));

        QTest::keyClick(f.SpinEdit1, Qt::Key_Up);
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("13"));
        QVERIFY(samePixels(f.workingImage(), framed(source, 13)));
        QTest::keyClick(f.SpinEdit1, Qt::Key_Down);
        QTest::keyClick(f.SpinEdit1, Qt::Key_Down);
        // One step up from 12 gave 13, and two steps down give 11. The frame has to follow each
        // step, not just the last.
        QCOMPARE(LastFrameWidth, 11);
        QVERIFY(samePixels(f.workingImage(), framed(source, 11)));

        // Out of range while typing: the frame uses the value clamped, and
        // hiding it later removes exactly that frame.
        QTest::keyClick(f.SpinEdit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(f.SpinEdit1, QStringLiteral("-7"));
        // The field keeps reporting the number as typed; only the width used for the frame is
        // raised to the lowest allowed value, 1.
        QCOMPARE(f.SpinEdit1->value(), -7);
        QCOMPARE(LastFrameWidth, 1);
        QVERIFY(samePixels(f.workingImage(), framed(source, 1)));
        // Saving is the way to hide the frame. The pixels equal the source again only if the frame
        // removed is the one of width 1, not one based on the -7 in the field.
        f.saveAnswers.push_back(m_dir.filePath(QStringLiteral("out")));
        f.BMPments1->trigger();
        QVERIFY(samePixels(f.workingImage(), source));
    }

    void frameRules_data()
    {
        // Steps: o = open, wN = band width text N, s = save, r = reload,
        // f = a failed save (unwritable target), x = pixels changed by hand.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("lastWidth");
        QTest::addColumn<int>("frameAt"); // 0: no frame on the pixels
        QTest::addColumn<bool>("edited");
        QTest::newRow("open") << "o" << true << 10 << 10 << false;
        // A width typed with no picture open is remembered and used by the frame of the next
        // picture.
        QTest::newRow("width before open") << "w20 o" << true << 20 << 20 << false;
        QTest::newRow("width after open") << "o w15" << true << 15 << 15 << false;
        QTest::newRow("save hides") << "o s" << false << 10 << 0 << false;
        // After a save the frame is hidden; changing the width brings it back at the new size.
        QTest::newRow("width after save") << "o s w12" << true << 12 << 12 << false;
        // The frame goes even though nothing was written, because it is taken off before the file
        // is created and not put back on failure.
        QTest::newRow("failed save hides") << "o f" << false << 10 << 0 << false;
        QTest::newRow("reload after save") << "o s r" << true << 10 << 10 << false;
        QTest::newRow("reload restores edits") << "o x r" << true << 10 << 10 << false;
        QTest::newRow("reload over a shown frame") << "o r" << true << 10 << 0 << false;
        QTest::newRow("two saves") << "o s s" << false << 10 << 0 << false;
        QTest::newRow("open twice") << "o o" << true << 10 << 10 << false;
        // Saving hides the frame without reloading the source, so pixels changed by hand stay in
        // the working image.
        QTest::newRow("edits stay until reload") << "o x s" << false << 10 << 0 << true;
    }
    void frameRules()
    {
        QFETCH(QString, steps);
        QFETCH(bool, shown);
        QFETCH(int, lastWidth);
        QFETCH(int, frameAt);
        QFETCH(bool, edited);
        TestForm &f = *m_form;
        const QString path = fixture(QStringLiteral("rules.bmp"), 64, 48);
        // Starts as the plain source without edits or frame; both are added after the steps have
        // run, as the row asks.
        Image expected = patterned(64, 48);
        // Away from the frame's pixels, so that hiding the frame restores them.
        auto edit = [](Image &image) {
            for (int x = 15; x < 40; ++x)
                image.setPixel(x, 20, {1, 2, 3});
        };
        for (const QString &step : steps.split(u' ')) {
            if (step == u"o") {
                open(path);
            } else if (step.startsWith(u'w')) {
                // "w20" passes "20" on to the field.
                setBandText(step.mid(1));
            } else if (step == u"s") {
                f.saveAnswers.push_back(m_dir.filePath(QStringLiteral("rules-out")));
                f.BMPments1->trigger();
            } else if (step == u"f") {
                f.saveAnswers.push_back(m_dir.filePath(QStringLiteral("no/such/folder/x.bmp")));
                f.BMPments1->trigger();
                // No other step of these rows fails, so the list holds exactly this error.
                QCOMPARE(f.errors.size(), 1);
            } else if (step == u"r") {
                f.SpeedButton5->click();
            } else if (step == u"x") {
                // The same function changes the live image here and the expected one later, so
                // both receive identical edits.
                edit(f.workingImage());
            }
        }
        if (edited)
            edit(expected);
        // This row has a branch of its own: it is the one in which the picture is drawn again
        // while a frame is still on it. The expected result is a single clean frame over the
        // source.
        if (steps == u"o r") {
            // The reload draws over the frame and then draws a fresh one.
            expected = framed(expected, 10);
        } else if (frameAt) {
            expected = framed(expected, frameAt);
        }
        QCOMPARE(FrameShown, shown);
        QCOMPARE(LastFrameWidth, lastWidth);
        QVERIFY(samePixels(f.workingImage(), expected));
    }

    // The extension is always made .bmp: it is added where there is none and replaces the last one
    // where there is another, so "a.b.jpg" keeps "a.b".
    void saveWritesPictureWithoutFrame_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "eredmeny" << "eredmeny.bmp";
        QTest::newRow("two dots") << "a.b.jpg" << "a.b.bmp";
        QTest::newRow("already bmp") << "kep.bmp" << "kep.bmp";
    }
    void saveWritesPictureWithoutFrame()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("save-src.bmp"), 33, 21));
        const QString target = m_dir.filePath(QStringLiteral("saves/"));
        // The folder has to exist beforehand, because saving into a missing one fails, as
        // unwritableTargetReportsAndKeepsFrameHidden() shows.
        QDir().mkpath(target);
        f.saveAnswers.push_back(target + chosen);
        f.BMPments1->trigger();
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
        QVERIFY(QFileInfo::exists(target + written));
        QVERIFY(samePixels(readBmp24(target + written), patterned(33, 21)));
        // The headers take 54 bytes. A row of 33 pixels has 99 bytes and is padded to a multiple
        // of four, 100, so 21 rows give 2100 and the file 2154.
        QCOMPARE(QFileInfo(target + written).size(), 54 + 100 * 21);
        QVERIFY(!FrameShown);
        // The dialog remembers the name actually written, with the forced extension, and not the
        // one chosen.
        QCOMPARE(f.SavePictureDialog1->rememberedName(), target + written);
    }

    void unwritableTargetReportsAndKeepsFrameHidden()
    {
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("u.bmp"), 30, 30));
        const QString target = m_dir.filePath(QStringLiteral("missing-folder/out.bmp"));
        f.saveAnswers.push_back(target);
        f.BMPments1->trigger();
        // The message carries the full target path and ends in a full stop.
        QCOMPARE(f.errors, QStringList{QStringLiteral("Cannot create file ") + target + u'.'});
        QVERIFY(!FrameShown);
        // The pixels under the frame are back as well, so the picture in memory is the plain
        // source although the save failed.
        QVERIFY(samePixels(f.workingImage(), patterned(30, 30)));
    }

    void reloadRestoresSource()
    {
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("r.bmp"), 40, 40));
        // Overwrites the whole picture, frame included, so anything right after the reload must
        // have come from the stored source.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                f.workingImage().setPixel(x, y, {9, 9, 9});
        // The save hides the frame first, so the reload also has to bring it back.
        f.saveAnswers.push_back(m_dir.filePath(QStringLiteral("r-out")));
        f.BMPments1->trigger();
        QTest::mouseClick(f.SpeedButton5, Qt::LeftButton);
        QVERIFY(samePixels(f.workingImage(), framed(patterned(40, 40), 10)));
        QVERIFY(FrameShown);
    }

    // The left edge is (503 - width) / 2, rounded down and not below 0, and the bar's maximum is
    // left + width - 499. Thus 496 starts at 3 and ends at 499, which just fits, while 497 starts
    // at 3, ends at 500 and needs a bar with maximum 1.
    void centring_data()
    {
        QTest::addColumn<int>("pictureWidth");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("barMaximum"); // -1: no horizontal bar
        QTest::newRow("100") << 100 << 201 << -1;
        QTest::newRow("495") << 495 << 4 << -1;
        QTest::newRow("496") << 496 << 3 << -1;
        QTest::newRow("497") << 497 << 3 << 1;
        QTest::newRow("502") << 502 << 0 << 3;
        QTest::newRow("503") << 503 << 0 << 4;
        QTest::newRow("900") << 900 << 0 << 401;
    }
    void centring()
    {
        QFETCH(int, pictureWidth);
        QFETCH(int, left);
        QFETCH(int, barMaximum);
        TestForm &f = *m_form;
        // The numbers in the table hold only for this box width, so a changed layout fails here
        // and not in some puzzling row.
        QCOMPARE(f.ScrollBox1->width(), 503);
        open(fixture(QStringLiteral("c.bmp"), pictureWidth, 50));
        // Lets pending layout work finish before positions and bars are read.
        QApplication::processEvents();
        QScrollBar *bar = f.ScrollBox1->horizontalScrollBar();
        QCOMPARE(f.Image1->x(), left);
        QCOMPARE(f.Image1->y(), (336 - 50) / 2);
        QCOMPARE(f.Image1->size(), QSize(pictureWidth, 50));
        if (barMaximum < 0) {
            QVERIFY(!bar->isVisible());
        } else {
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->maximum(), barMaximum);
        }
    }

    void resizeWhileScrolledLeavesNoStrip()
    {
        TestForm &f = *m_form;
        open(fixture(QStringLiteral("wide.bmp"), 900, 600));
        QApplication::processEvents();
        QScrollBar *bar = f.ScrollBox1->horizontalScrollBar();
        // The resize has to happen while the view is scrolled, as a position worked out from the
        // scrolled state would leave the picture shifted.
        bar->setValue(200);
        f.resize(f.width() + 40, f.height() + 30);
        QApplication::processEvents();
        QCOMPARE(f.Image1->pos(), QPoint(0, 0));
        // The scrolled area is exactly as large as the picture, so no empty strip is left beside
        // or below it.
        QCOMPARE(f.ScrollBox1->widget()->size(), QSize(900, 600));
        bar->setValue(0);
        QCOMPARE(f.Image1->mapTo(f.ScrollBox1->viewport(), QPoint(0, 0)).x(), 0);

        // Growing past the picture centres it again.
        f.resize(1300, 800);
        QApplication::processEvents();
        // Now the box is wider than the picture, so half of the spare width is expected on the
        // left and the bar must be gone.
        QCOMPARE(f.Image1->x(), (f.ScrollBox1->width() - 900) / 2);
        QVERIFY(!bar->isVisible());
    }

    void viewDoesNotScrollByWheel()
    {
        TestForm &f = *m_form;
        // Larger than the box in both directions, so both bars have room to move and a value of 0
        // means something.
        open(fixture(QStringLiteral("big.bmp"), 800, 700));
        QApplication::processEvents();
        QScrollBar *bars[] = {f.ScrollBox1->verticalScrollBar(), f.ScrollBox1->horizontalScrollBar()};
        // The event goes to the viewport and to each bar directly, since a scroll bar handles the
        // wheel by itself and would move even if the viewport ignored it.
        for (QWidget *target : {f.ScrollBox1->viewport(), static_cast<QWidget *>(bars[0]),
                                static_cast<QWidget *>(bars[1])}) {
            QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
        }
        QCOMPARE(bars[0]->value(), 0);
        QCOMPARE(bars[1]->value(), 0);
    }

    void shortcutsReachMenuFromField()
    {
        TestForm &f = *m_form;
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.SpinEdit1->setFocus();
        // Puts the cursor behind the digits, where a key wrongly taken as text would be added and
        // change the field.
        QTest::keyClick(f.SpinEdit1, Qt::Key_End);
        QTest::keyClick(f.SpinEdit1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(f.saveRuns, 0); // disabled: nothing happens
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));

        f.openAnswers.push_back(fixture(QStringLiteral("k.bmp"), 30, 30));
        // The field has the focus, yet the key must reach the menu command and open the queued
        // file.
        QTest::keyClick(f.SpinEdit1, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(f.openRuns, 1);
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - k.bmp"));
        QTest::keyClick(f.SpinEdit1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(f.saveRuns, 1);
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));
        // Ctrl+V belongs to the (disabled) menu item: the field does not paste.
        QApplication::clipboard()->setText(QStringLiteral("77"));
        QTest::keyClick(f.SpinEdit1, Qt::Key_V, Qt::ControlModifier);
        // Sent to the window itself too, so the key is also tried by the route that real key
        // presses take through the shortcut handling.
        QTest::keyClick(f.windowHandle(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));
    }

    void exitAndCloseBoxEndTheProgram()
    {
        TestForm &f = *m_form;
        f.Kilps1->trigger();
        // The form counts the requests to end the program, and the test carries on after them. The
        // exit command and the close box have to make one request each.
        QCOMPARE(f.terminations, 1);
        f.close();
        QCOMPARE(f.terminations, 2);
    }

    // A full stop is added after a last letter, accented ones included, or a digit. Text ending in
    // other characters, such as an exclamation mark or a closing parenthesis, is shown as it is.
    void escapedFailureShowsErrorBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Stream write error" << "Stream write error.";
        QTest::newRow("digit") << "JPEG error #42" << "JPEG error #42.";
        QTest::newRow("exclamation") << QStringLiteral("Érvénytelen fájlnév!") << QStringLiteral("Érvénytelen fájlnév!");
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("parenthesis") << "Unknown picture file extension (.txt)"
                                     << "Unknown picture file extension (.txt)";
        QTest::newRow("accented last letter") << QStringLiteral("hibás") << QStringLiteral("hibás.");
    }
    // Running out of memory reads the same wherever it is caught: in a
    // handler's guard and in the application's net.
    void outOfMemoryHasOneMessage()
    {
        TestForm &f = *m_form;
        // Thrown inside the open command, so this one is caught by the handler's guard.
        f.failOpenDialog = [] { throw std::bad_alloc(); };
        f.Megnyits1->trigger();
        // Throws from within event delivery, outside the window's handlers, so that only the
        // application can catch it. Other events go on to QObject.
        class Thrower : public QObject {
        public:
            bool event(QEvent *e) override
            {
                if (e->type() == QEvent::User)
                    throw std::bad_alloc();
                return QObject::event(e);
            }
        } thrower;
        QEvent event(QEvent::User);
        QApplication::sendEvent(&thrower, &event);
        // The first entry comes from the guard and the second from the application; both have to
        // read the same.
        QCOMPARE(f.errors, (QStringList{"Out of memory.", "Out of memory."}));
    }

    void escapedFailureShowsErrorBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // A failure no handler guard caught: the application's net shows it.
        class Thrower : public QObject {
        public:
            // A local class cannot use the variables of the function around it, so the message is
            // handed over through this member.
            QString text;
            bool event(QEvent *e) override
            {
                if (e->type() == QEvent::User)
                    throw std::runtime_error(text.toStdString());
                return QObject::event(e);
            }
        } thrower;
        thrower.text = message;
        QEvent event(QEvent::User);
        // With a plain QApplication the exception would leave sendEvent() and end the test. Here
        // it has to be turned into an entry in the current window's error list.
        QApplication::sendEvent(&thrower, &event);
        QCOMPARE(m_form->errors, QStringList{shown});
    }
};

// Stands in for QTEST_MAIN, which would create a plain QApplication. The application comes first
// because widgets need it, and the settings object stays alive for the whole run. The value
// returned is the number of failed tests, so 0 means success.
int main(int argc, char **argv)
{
    tavirel::app::TavirelApplication app(argc, argv);
    tavirel::app::PrivateSettings settings;
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
