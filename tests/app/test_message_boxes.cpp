/*
 * Checks the program's message and error boxes: title, text, icon, buttons, modality and place on
 * the screen. Since such a box blocks its caller until it is closed, answer() queues a callback
 * first, which runs inside the box's own event loop, records what is shown and then presses a key
 * to close it. The title rule and the centring over an owner window are tested separately.
 */
#include "program_boxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace tavirel::app;

class TestMessageBoxes : public QObject {
    Q_OBJECT

    struct Seen {
        // The defaults differ from what the tests expect, so if no message box is found, the
        // comparisons fail on an empty title and zero buttons.
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool modal = false;
        QPoint centreOffset;
    };

    // Runs `show` and answers the box it opens with `key`, noting what it showed.
    Seen answer(const std::function<void()> &show, Qt::Key key)
    {
        Seen seen;
        // Queued before show(), which returns only when the box has closed. The callback refers to
        // locals of this call, so show() has to run an event loop that fires it before returning.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = int(box->buttons().size());
            seen.modal = box->isModal();
            // Measured from the middle of the screen's available area, where a box without an
            // owner is expected.
            seen.centreOffset = box->frameGeometry().center() - box->screen()->availableGeometry().center();
            // Comes last, because the key closes the box and its state must be read before that.
            QTest::keyClick(box, key);
        });
        show();
        return seen;
    }

private slots:
    // The expected title is the file name up to its first dot, with the first letter in upper case
    // and the rest in lower: "/x/y/tAvIrEl-Dev" gives "Tavirel-dev". A name that starts with a dot
    // leaves nothing, hence the empty title.
    void titleFromExecutable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("installed") << "/usr/bin/tavirel" << "Tavirel";
        QTest::newRow("upper case") << "/opt/TAVIREL.EXE" << "Tavirel";
        QTest::newRow("cut at first dot") << "my.prog.bin" << "My";
        QTest::newRow("mixed") << "/x/y/tAvIrEl-Dev" << "Tavirel-dev";
        QTest::newRow("accented") << QStringLiteral("/x/ÁTMENET") << QStringLiteral("Átmenet");
        QTest::newRow("leading dot") << "/x/.hidden" << "";
    }
    void titleFromExecutable()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(tavirel::app::titleFromExecutable(path), title);
    }

    // Both keys must close a box that has just one button.
    void messageBox_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void messageBox()
    {
        QFETCH(int, key);
        const QString text = QStringLiteral("Érvénytelen fájlnév!");
        const Seen seen = answer([&] { showProgramMessage(text); }, Qt::Key(key));
        QCOMPARE(seen.title, applicationTitle());
        // Follows from this test's own executable name, so renaming the test program changes the
        // expected text.
        QCOMPARE(seen.title, QStringLiteral("Test_message_boxes"));
        QCOMPARE(seen.text, text);
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, 1);
        QVERIFY(seen.modal);
        QVERIFY(qAbs(seen.centreOffset.x()) <= 1 && qAbs(seen.centreOffset.y()) <= 1);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A box over the main window: centred on its owner, wherever the owner
    // is, by the size the box takes as it shows (its title, wider than its
    // text, widens it then).
    void boxCentredOverItsOwner()
    {
        QWidget owner;
        owner.resize(500, 300);
        const QRect area = owner.screen()->availableGeometry();
        // Puts the owner's centre about 290,180 from the corner of the screen area, so a box
        // centred on the screen instead would normally miss it.
        owner.move(area.topLeft() + QPoint(40, 30));
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QMessageBox box(QMessageBox::Question, applicationTitle(), QStringLiteral("?"), QMessageBox::Ok, &owner);
        // Asked for before the box is shown, while its size is not yet final.
        centreMessageBox(box, CentreOn::Owner);
        const QSize sizeBeforeShowing = box.size();
        QRect frame;
        QSize sizeShown;
        QTimer::singleShot(0, &box, [&] {
            frame = box.frameGeometry();
            sizeShown = box.size();
            box.reject();
        });
        box.exec();
        // Makes sure the box really did change size on showing; otherwise centring by the earlier
        // size would pass as well.
        QVERIFY(sizeShown != sizeBeforeShowing);
        const QPoint off = frame.center() - owner.frameGeometry().center();
        QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1, qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
    }

    // The text passed in has no full stop, but the box must show one.
    void errorBox()
    {
        const Seen seen = answer([] { showProgramError(errorText("Stream write error")); }, Qt::Key_Return);
        QCOMPARE(seen.text, QStringLiteral("Stream write error."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, 1);
        QCOMPARE(seen.title, applicationTitle());
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
