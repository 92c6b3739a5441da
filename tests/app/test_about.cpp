/*
 * Checks the about dialog TForm2: its fixed size and centred position, the geometry and texts of
 * its components, the e-mail copy menu, the link, and the ways of closing it. Tests that need
 * input show the form and wait for its window before sending mouse or key events. closesWithOk
 * works inside the dialog's modal loop through execWith, while the last test enters through
 * TForm1's handler and follows the global Form2 pointer from null to the open dialog and back to
 * null.
 */
#include "unit1.h"
#include "unit2.h"
#include "modal_step.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

// QtTest calls initTestCase once before the other slots, and runs a slot once per row of the table
// filled by its namesake ending in _data.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void window();
    void componentGeometry_data();
    void componentGeometry();
    void texts();
    void emailCopiedFromContextMenu();
    void linkAsksTheDesktopToOpenTheUrl();
    void closesWithOk_data();
    void closesWithOk();
    void openedFromTheMainWindowAndFreed();
};

void TestAbout::initTestCase()
{
    // Points QStandardPaths at separate test folders, so code that asks it for a settings or data
    // location does not get the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void TestAbout::window()
{
    // Small and near the corner, so a dialog centred on its owner instead of on the screen would
    // land elsewhere and fail the position check.
    QWidget owner;
    owner.setGeometry(10, 10, 200, 100);
    owner.show();
    TForm2 form(&owner);
    QCOMPARE(form.windowTitle(), QString::fromUtf8("Névjegy"));
    QCOMPARE(form.parentWidget(), &owner);
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(form.minimumSize(), QSize(241, 152));
    QCOMPARE(form.maximumSize(), QSize(241, 152));
    QVERIFY(!(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect area = owner.screen()->availableGeometry();
    const QSize outer = form.frameGeometry().size();
    QCOMPARE(form.size(), QSize(241, 152));
    // Centred by the outer frame, within the screen area left free by panels. In a 1920 x 1040
    // area at the origin, a 241 x 152 frame would start at (839, 444).
    QCOMPARE(form.frameGeometry().topLeft(), QPoint(area.x() + (area.width() - outer.width()) / 2,
                                                    area.y() + (area.height() - outer.height()) / 2));
    QCOMPARE(form.Panel1->frameShape(), QFrame::Box);
    QCOMPARE(form.Panel1->frameShadow(), QFrame::Sunken);
    QCOMPARE(form.Panel1->frameWidth(), 2);
}

void TestAbout::componentGeometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // Positions are relative to the parent. Panel1 starts at the form's origin and fills it, so
    // the rows below can be read as form coordinates too.
    QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 241, 152);
    QTest::newRow("Label1") << "Label1" << QRect(8, 5, 225, 17);
    QTest::newRow("Bevel1") << "Bevel1" << QRect(5, 33, 229, 9);
    QTest::newRow("Image1") << "Image1" << QRect(5, 46, 100, 100);
    QTest::newRow("Label3") << "Label3" << QRect(112, 48, 121, 17);
    QTest::newRow("Label4") << "Label4" << QRect(112, 72, 121, 17);
    QTest::newRow("Label5") << "Label5" << QRect(112, 96, 121, 17);
    QTest::newRow("Button1") << "Button1" << QRect(136, 120, 75, 25);
}

void TestAbout::componentGeometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto *component = form.findChild<QWidget *>(name);
    QVERIFY(component);
    QCOMPARE(component->geometry(), geometry);
    // Panel1 is the one direct child of the form in the table; the other components have to sit in
    // Panel1.
    QCOMPARE(component->parentWidget(), name == "Panel1" ? static_cast<QWidget *>(&form) : form.Panel1);
    // Components that are not labels give a null cast and skip the text checks. Image1 is a label
    // too, but it shows a picture.
    if (auto *label = qobject_cast<const QLabel *>(component); label && name != "Image1") {
        QVERIFY(label->alignment() & Qt::AlignHCenter);
        QVERIFY(!label->wordWrap());
        // Labels keep their size, so the text has to fit the width it is given.
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= geometry.width(),
                 qPrintable(label->text()));
    }
}

// Reads properties of a form that is never shown, so these values have to be in place once the
// constructor returns.
void TestAbout::texts()
{
    TForm2 form;
    QCOMPARE(form.Label1->text(), QStringLiteral("Tavirel V1.0"));
    QCOMPARE(form.Label1->font().pointSize(), 10);
    QVERIFY(form.Label1->font().bold());
    QCOMPARE(form.Label3->text(), QStringLiteral("Tavirel"));
    QVERIFY(form.Label3->font().bold());
    QCOMPARE(form.Label4->text(), QStringLiteral("tavirel.example.org"));
    QVERIFY(form.Label4->font().underline());
    QCOMPARE(form.Label4->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(form.Label4->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(form.Label5->text(), QStringLiteral("tavirel@example.org"));
    QVERIFY(!form.Label5->font().bold());
    QCOMPARE(form.Button1->text(), QString::fromUtf8("Bezár"));
    QCOMPARE(form.PopupMenu1->actions().size(), 1);
    QCOMPARE(form.PopupMenu1->actions().first(), form.Msol1);
    QCOMPARE(form.Msol1->text(), QString::fromUtf8("Másol"));

    const QImage logo = form.Image1->pixmap().toImage();
    QCOMPARE(logo.size(), QSize(100, 100));
    // The logo fades to white at its edges and is coloured in the middle.
    QCOMPARE(QColor(logo.pixel(0, 0)), QColor(Qt::white));
    QVERIFY(QColor(logo.pixel(50, 50)) != QColor(Qt::white));
}

void TestAbout::emailCopiedFromContextMenu()
{
    // The clipboard starts with a picture so that the check for no image below proves the copy
    // replaces the old contents and does not merely add text.
    QImage previous(4, 4, QImage::Format_RGB32);
    previous.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(previous);
    QVERIFY(QGuiApplication::clipboard()->mimeData()->hasImage());

    TForm2 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint at = form.Label5->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, form.Label5->mapToGlobal(at));
    QApplication::sendEvent(form.Label5, &rightClick);
    // The menu has to be open before the click, which is aimed at the action's rectangle inside
    // it.
    QTRY_VERIFY(form.PopupMenu1->isVisible());
    QTest::mouseClick(form.PopupMenu1, Qt::LeftButton, {},
                      form.PopupMenu1->actionGeometry(form.Msol1).center());

    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("tavirel@example.org"));
    const QMimeData *contents = QGuiApplication::clipboard()->mimeData();
    QVERIFY(!contents->hasImage());
    QCOMPARE(contents->text(), form.Label5->text());
    // Copying must leave the dialog open.
    QVERIFY(form.isVisible());
}

void TestAbout::linkAsksTheDesktopToOpenTheUrl()
{
    TForm2 form;
    QList<QUrl> opened;
    // Stands in for the form's own opener, so clicks are recorded here and nothing is launched.
    form.openUrl = [&opened](const QUrl &url) { opened << url; };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // None of these may open the link: the wrong button on the link itself, then the left button
    // on its neighbours.
    QTest::mouseClick(form.Label4, Qt::RightButton);
    QTest::mouseClick(form.Label3, Qt::LeftButton);
    QTest::mouseClick(form.Label5, Qt::LeftButton);
    QCOMPARE(opened.size(), 0);

    QTest::mouseClick(form.Label4, Qt::LeftButton);
    // The label shows the bare host name, while the address passed on has the scheme and a
    // trailing slash.
    QCOMPARE(opened, QList<QUrl>({QUrl(QStringLiteral("https://tavirel.example.org/"))}));
    QVERIFY(form.isVisible());
}

void TestAbout::closesWithOk_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Bezár clicked") << "click";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Enter on the focused button") << "enter";
    QTest::newRow("close box") << "close";
}

void TestAbout::closesWithOk()
{
    QFETCH(QString, how);
    QWidget owner;
    owner.show();
    TForm2 form(&owner);
    // A failed check inside the step returns from the lambda alone. ready then stays false, the
    // form ends by execWith's timeout, and the check after exec reports the failure.
    bool ready = false;
    const int result = execWith(form, [&] {
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(QApplication::activeModalWidget(), &form);
        // The Escape and Enter rows send their key to whatever has the focus, so the button must
        // have it first.
        QCOMPARE(QApplication::focusWidget(), form.Button1);
        QVERIFY(form.Button1->isDefault());
        ready = true;
        if (how == "click")
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else if (how == "enter")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            form.close();
    });
    QVERIFY(ready);
    // Escape and the close box count as acceptance here, although a plain QDialog would report
    // Rejected for them.
    QCOMPARE(result, int(QDialog::Accepted));
}

void TestAbout::openedFromTheMainWindowAndFreed()
{
    TForm1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(Form2, nullptr);

    // Turns null by itself when the dialog is destroyed, which is how the end of the test sees
    // that it was freed.
    QPointer<TForm2> opened;
    int result = -1;
    // Queued before the call below, which does not return until the dialog closes; the step runs
    // in the dialog's own event loop.
    QTimer::singleShot(0, &window, [&] {
        opened = Form2;
        QVERIFY(opened);
        QCOMPARE(opened->parentWidget(), &window);
        QVERIFY(opened->isModal());
        QCOMPARE(QApplication::activeModalWidget(), opened.data());
        // The result is caught from the signal, because the dialog no longer exists once
        // Nvjegy1Click returns.
        connect(opened.data(), &QDialog::finished, &window, [&result](int code) { result = code; });
        // Ends a dialog that ignores Escape, so the test fails rather than hangs. With the dialog
        // as context, the timer is dropped if it is destroyed first.
        QTimer::singleShot(3000, opened, [opened] { opened->done(99); });
        QTest::keyClick(opened->Button1, Qt::Key_Escape);
    });
    window.Nvjegy1Click();
    QCOMPARE(Form2, nullptr);
    QVERIFY(opened.isNull());
    QCOMPARE(result, int(QDialog::Accepted));
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
