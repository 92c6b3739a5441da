/*
 * Drives the main form's Copy and Paste through its menu items and the keyboard, and compares the
 * picture on the form, on the clipboard and in saved files pixel by pixel. Each test starts from
 * an empty clipboard and a new form, both set up in init(), so no enabled item or picture carries
 * over. Data goes from a generated Image through a fixture file or a QImage into the form, and
 * comes back as workingImage(), the clipboard image or a saved BMP. The tests also follow the
 * global FrameShown, because the frame is drawn into the working pixels and has to be gone before
 * they are copied. Paste must be enabled by opening the Edit menu or pressing Ctrl+V before it can
 * be triggered.
 */
#include "window_fixture.h"

#include "application.h"
#include "band_width_edit.h"
#include "image_view.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using tavirel::Color;
using tavirel::Image;
using tavirel::PixelFormat;

namespace {

// Needs a running application object, so it must not be called before main() has built one.
QClipboard *board() { return QGuiApplication::clipboard(); }

// mimeData() can be null, so it is tested before hasImage() is asked.
bool clipboardHasImage() { return board()->mimeData() && board()->mimeData()->hasImage(); }

// The pixels of any QImage, read through QColor.
Image fromQt(const QImage &image)
{
    Image out(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Alpha is dropped because Color holds three channels; an opaque and an alpha-less
            // QImage with the same colours therefore compare equal.
            out.setPixel(x, y, {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())});
        }
    return out;
}

// Pixels are written in RGB32 first and converted at the end, so every requested format starts
// from the same opaque colours and differs just in memory layout.
QImage toQt(const Image &image, QImage::Format format)
{
    QImage out(image.width(), image.height(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Color c = image.pixel(x, y);
            out.setPixelColor(x, y, QColor(c.red, c.green, c.blue));
        }
    return out.convertToFormat(format);
}

} // namespace

class TestClipboard : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Rebuilt by init() and destroyed by cleanup() for each test row, while m_dir and its files
    // last for the whole run.
    std::unique_ptr<AnsweredForm> m_form;

    void open(const QString &name, const Image &picture)
    {
        // The answer has to be queued before the trigger, since trigger() runs the handler before
        // it returns.
        m_form->openAnswers.push_back(writeFixture(m_dir.filePath(name), picture));
        m_form->Megnyits1->trigger();
        // A failure here leaves this helper but not the test that called it; that test runs on
        // with the failure recorded.
        QVERIFY2(m_form->errors.isEmpty(), qPrintable(m_form->errors.join('\n')));
    }
    SavedBmp save(const QString &name)
    {
        // The queued path has no suffix, yet the file is read back with ".bmp" added:
        // save("after") expects the form to have written after.bmp.
        const QString path = m_dir.filePath(name);
        m_form->saveAnswers.push_back(path);
        m_form->BMPments1->trigger();
        return readSavedBmp(path + QStringLiteral(".bmp"));
    }
    // Opening the Edit menu runs its handler, as the user's click does.
    void openEditMenu()
    {
        emit m_form->Szerkeszts1->aboutToShow();
    }
    void paste()
    {
        // Paste starts out disabled and trigger() does nothing on a disabled action, so the menu
        // handler has to see the clipboard image first.
        openEditMenu();
        m_form->Beilleszt1->trigger();
    }
    void focusField()
    {
        // Keyboard focus needs an active window, hence the wait before setFocus().
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form->SpinEdit1->setFocus();
        // Selecting the whole text makes a stray edit visible: a copy by the field would put "10"
        // on the clipboard, and a paste would replace "10".
        QTest::keyClick(m_form->SpinEdit1, Qt::Key_A, Qt::ControlModifier);
    }

private slots:
    void init()
    {
        // Cleared before the form exists, so the form cannot meet an image that an earlier test
        // left on the clipboard.
        board()->clear();
        m_form = std::make_unique<AnsweredForm>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup() { m_form.reset(); }

    void copyThenPasteRoundTrip_data()
    {
        QTest::addColumn<bool>("fromContextMenu");
        QTest::newRow("Edit menu") << false;
        QTest::newRow("context menu") << true;
    }
    // Copies an opened picture, pastes it back, and checks the two sides stay independent. Both
    // Copy items must behave alike, hence the two data rows.
    void copyThenPasteRoundTrip()
    {
        QFETCH(bool, fromContextMenu);
        AnsweredForm &f = *m_form;
        const Image source = patterned(45, 31);
        open(QStringLiteral("copy.bmp"), source);
        QVERIFY(FrameShown);
        // The opened file gives a 24-bit working image; the paste further down turns it into a
        // 32-bit one.
        QCOMPARE(f.workingImage().format(), PixelFormat::Bgr24);

        (fromContextMenu ? f.Msol2 : f.Msol1)->trigger();
        // Copying takes the frame off the working image and leaves it off, so those pixels equal
        // the source again.
        QVERIFY(!FrameShown);
        QVERIFY(samePixels(f.workingImage(), source));
        QVERIFY(clipboardHasImage());
        const QImage copied = board()->image();
        QCOMPARE(copied.format(), QImage::Format_RGB32);
        // The copy never holds the frame.
        QVERIFY(samePixels(fromQt(copied), source));

        // Putting an image on the clipboard does not enable Paste by itself; the item changes when
        // the menu opens.
        QVERIFY(!f.Beilleszt1->isEnabled());
        openEditMenu();
        QVERIFY(f.Beilleszt1->isEnabled());
        f.Beilleszt1->trigger();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - Vágólap"));
        QCOMPARE(f.workingImage().format(), PixelFormat::Bgrx32);
        QCOMPARE(f.Image1->size(), QSize(45, 31));
        // The picture is centred with integer division: x = (503 - 45) / 2 = 229, and y = (336 -
        // 31) / 2 = 152, the half pixel being dropped.
        QCOMPARE(f.Image1->pos(), QPoint((503 - 45) / 2, (336 - 31) / 2));
        QVERIFY(FrameShown);
        QVERIFY(samePixels(f.workingImage(), framed(source, 10)));
        // The view paints the new image's own memory.
        QCOMPARE(f.Image1->shown().constBits(), f.workingImage().bits());
        // The clipboard keeps its own picture.
        QVERIFY(samePixels(fromQt(board()->image()), source));
    }

    // These layouts differ in byte order and pixel size, so a paste that took the clipboard's
    // bytes unconverted would show wrong colours or shifted rows.
    void pasteConvertsToThe32BitFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("RGB888") << int(QImage::Format_RGB888);
        QTest::newRow("BGR888") << int(QImage::Format_BGR888);
        QTest::newRow("ARGB32, opaque") << int(QImage::Format_ARGB32);
        QTest::newRow("RGBX8888") << int(QImage::Format_RGBX8888);
    }
    void pasteConvertsToThe32BitFormat()
    {
        QFETCH(int, format);
        AnsweredForm &f = *m_form;
        const Image picture = patterned(23, 17);
        board()->setImage(toQt(picture, QImage::Format(format)));
        // The width is typed before the paste because the paste draws the frame with the width
        // then in the field, here 3 instead of 10.
        f.SpinEdit1->setText(QStringLiteral("3"));
        paste();
        QCOMPARE(f.workingImage().format(), PixelFormat::Bgrx32);
        QVERIFY(samePixels(f.workingImage(), framed(picture, 3)));
        // Every fourth byte is 0xFF, as a 32-bit save expects.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x)
                QCOMPARE(f.workingImage().row(y)[x * 4 + 3], std::uint8_t(0xFF));
        // A paste alone makes fading, reloading, saving and copying available; no file was opened
        // in this test.
        QVERIFY(f.SpeedButton3->isEnabled() && f.SpeedButton5->isEnabled());
        QVERIFY(f.BMPments1->isEnabled() && f.Msol1->isEnabled());
    }

    void copyOfEmptyImageEmptiesClipboard()
    {
        AnsweredForm &f = *m_form;
        // An image is put there first, because init() leaves the clipboard empty and the final
        // check would otherwise pass without any copy.
        board()->setImage(toQt(patterned(4, 4), QImage::Format_RGB32));
        QVERIFY(clipboardHasImage());
        QVERIFY(f.Msol2->isEnabled());
        // Msol2 works even with no picture loaded, unlike Msol1, which stays disabled in that
        // state. Copying nothing clears the clipboard and reports no error.
        f.Msol2->trigger();
        QCOMPARE(f.errors, QStringList());
        QVERIFY(!clipboardHasImage());
        QVERIFY(!FrameShown);
    }

    // Once enabled, Paste stays enabled, even when the menu is opened over an empty clipboard or
    // over text. Triggering it then must leave the form as it was at start and keep the text.
    void pasteAfterClipboardEmptied()
    {
        AnsweredForm &f = *m_form;
        board()->setImage(toQt(patterned(8, 8), QImage::Format_RGB32));
        openEditMenu();
        QVERIFY(f.Beilleszt1->isEnabled());
        board()->clear();
        openEditMenu();
        QVERIFY(f.Beilleszt1->isEnabled());
        board()->setText(QStringLiteral("not a picture"));
        openEditMenu();
        QVERIFY(f.Beilleszt1->isEnabled());

        f.Beilleszt1->trigger();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel"));
        QCOMPARE(f.Image1->size(), QSize(0, 0));
        QVERIFY(!FrameShown);
        QVERIFY(!f.SpeedButton3->isEnabled() && !f.BMPments1->isEnabled() && !f.Msol1->isEnabled());
        QCOMPARE(board()->text(), QStringLiteral("not a picture"));
    }

    // The working format sticks: the first paste moves the form to 32 bits, and files opened
    // afterwards are held and saved that way too.
    void pasteMakesLaterSaves32Bit()
    {
        AnsweredForm &f = *m_form;
        const Image first = patterned(13, 7);
        open(QStringLiteral("first.bmp"), first);
        SavedBmp saved = save(QStringLiteral("before"));
        QCOMPARE(saved.bitsPerPixel, 24);
        // The comparison is with the plain picture, so the frame shown after opening must not
        // reach the file.
        QVERIFY(samePixels(saved.image, first));

        const Image pasted = patterned(9, 5);
        board()->setImage(toQt(pasted, QImage::Format_RGB888));
        paste();
        saved = save(QStringLiteral("pasted"));
        QCOMPARE(saved.bitsPerPixel, 32);
        QVERIFY(samePixels(saved.image, pasted));

        // Also for a picture opened after the paste.
        const Image later = patterned(21, 6);
        open(QStringLiteral("later.bmp"), later);
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - later.bmp"));
        QCOMPARE(f.workingImage().format(), PixelFormat::Bgrx32);
        saved = save(QStringLiteral("after"));
        QCOMPARE(saved.bitsPerPixel, 32);
        QVERIFY(samePixels(saved.image, later));
        // 54 header bytes plus 21 * 6 pixels of 4 bytes make 558. At 24 bits each 63-byte row
        // would be padded to 64, giving 438, so the size alone tells the formats apart.
        QCOMPARE(QFileInfo(m_dir.filePath(QStringLiteral("after.bmp"))).size(), 54 + 21 * 6 * 4);
    }

    void reloadAfterPasteRestoresThePastedPicture()
    {
        AnsweredForm &f = *m_form;
        const Image pasted = patterned(40, 28);
        board()->setImage(toQt(pasted, QImage::Format_RGB32));
        paste();
        // Neither a change of the clipboard nor a fade reaches the source.
        board()->setImage(toQt(patterned(5, 5), QImage::Format_RGB32));
        // Red becomes 255 - 255 = 0, so the fade colour is no longer white and the band visibly
        // changes.
        f.ScrollBar1->setValue(255);
        QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
        QVERIFY(!samePixels(f.workingImage(), pasted));
        // The reload must bring back the 40x28 picture; had it read the clipboard again, it would
        // have got the 5x5 one.
        QTest::mouseClick(f.SpeedButton5, Qt::LeftButton);
        QVERIFY(samePixels(f.workingImage(), framed(pasted, 10)));
        QVERIFY(FrameShown);
    }

    void ctrlVEnablesAndPastesInOnePress_data()
    {
        QTest::addColumn<bool>("throughWindow"); // the window system's path, or straight to the widget
        QTest::newRow("widget") << false;
        QTest::newRow("window") << true;
    }
    // The menu is not opened here, so the key press has to enable Paste and run it as well.
    void ctrlVEnablesAndPastesInOnePress()
    {
        QFETCH(bool, throughWindow);
        AnsweredForm &f = *m_form;
        const Image picture = patterned(30, 24);
        board()->setImage(toQt(picture, QImage::Format_RGB32));
        focusField();
        QVERIFY(!f.Beilleszt1->isEnabled());
        if (throughWindow)
            QTest::keyClick(f.windowHandle(), Qt::Key_V, Qt::ControlModifier);
        else
            QTest::keyClick(f.SpinEdit1, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(f.Beilleszt1->isEnabled());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - Vágólap"));
        QVERIFY(samePixels(f.workingImage(), framed(picture, 10)));
        // focusField() left the text selected, so an unchanged "10" shows that the field did not
        // take the key for itself.
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));
    }

    // While the field has the focus, Ctrl+C and Ctrl+V belong to the picture. The steps build on
    // each other: Copy disabled, Copy enabled, Paste with an image, Paste with text.
    void shortcutsInTheFieldActOnThePicture()
    {
        AnsweredForm &f = *m_form;
        focusField();
        // Disabled Copy: neither the item nor the field copies.
        board()->setText(QStringLiteral("kept"));
        QTest::keyClick(f.SpinEdit1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(board()->text(), QStringLiteral("kept"));

        const Image source = patterned(26, 22);
        open(QStringLiteral("field.bmp"), source);
        // The field is focused and selected again, so a copy made by the field would replace the
        // image with the text "10".
        focusField();
        QTest::keyClick(f.SpinEdit1, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!FrameShown);
        QVERIFY(clipboardHasImage());
        QVERIFY(samePixels(fromQt(board()->image()), source));
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));

        // Paste is enabled now; with only text on the clipboard Ctrl+V does
        // nothing, and the field does not take the text either.
        QTest::keyClick(f.SpinEdit1, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(f.Beilleszt1->isEnabled());
        QCOMPARE(f.windowTitle(), QStringLiteral("Tavirel - Vágólap"));
        // "77" would be a valid width, so a field that accepted the paste would show it instead of
        // "10".
        board()->setText(QStringLiteral("77"));
        QTest::keyClick(f.SpinEdit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.SpinEdit1->text(), QStringLiteral("10"));
        QVERIFY(samePixels(f.workingImage(), framed(source, 10)));
        QCOMPARE(f.errors, QStringList());
    }
};

int main(int argc, char **argv)
{
    // The application is built first because widgets and the clipboard depend on it; being
    // destroyed in reverse order, it also outlives the settings and the test object.
    tavirel::app::TavirelApplication app(argc, argv);
    tavirel::app::PrivateSettings settings;
    TestClipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_clipboard.moc"
