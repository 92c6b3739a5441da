/*
 * Checks the help window TForm4: its fixed text, size, font and wrapping, its place on the screen,
 * and the keys that close it or leave it open. Most of the tests build a form of their own and
 * show it or run it modally; the last goes through TForm1 and its Hasznlat1Click(), with the
 * dialog reachable through the global Form4 only while it is open. A modal loop blocks its caller,
 * so those tests act from a callback run inside the loop and compare the results after it ends.
 */
#include "unit1.h"
#include "unit4.h"
#include "modal_step.h"

#include <QApplication>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestHelp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void textLines_data();
    void textLines();
    void windowAndMemoSettings();
    void centredOnTheScreenNotTheOwner();
    void escapeClosesWithMemoFocused_data();
    void escapeClosesWithMemoFocused();
    void otherKeysKeepItOpen();
    void opensScrolledToTheTop();
    void openedFromTheMainWindowAndFreed();
};

void TestHelp::initTestCase()
{
    // Test mode points QStandardPaths at separate locations, so paths taken from it do not lead to
    // the user's own files. QtTest calls this slot before the other tests.
    QStandardPaths::setTestModeEnabled(true);
}

void TestHelp::textLines_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");
    // The space that ends most of these strings is part of the expected text, and the empty string
    // is a paragraph break that counts as a line of its own.
    const char *const lines[] = {
        "A vezérlőpanel csak néhány beállító elemet tartalmaz. ",
        "Meghatározhatjuk azt a színt, amit a kép a széle felé ",
        "fokozatosan fel fog venni. Kattinthatunk a szemléltető ",
        "téglalapon, vagy használhatjuk a három alapszínnek ",
        "megfelelő \"R\", \"G\" és \"B\" csúszkákat (Red, Green, Blue). ",
        "Az aktuális szín értéke hexadecimális formában is ",
        "rendelkezésünkre áll. A jelölő négyzettel beállíthatjuk, ",
        "hogy a háttér is felvegye a színt. Ezzel láthatjuk, miként ",
        "mutat majd munkánk eredménye a neki szánt környezetben, ",
        "kivéve, ha a nagyméretű kép kitölti az egész ",
        "munkaterületet. Alább a beviteli mezőben a halványítandó ",
        "sáv szélességét adhatjuk meg, képpont méretben. A ",
        "megnyitott képen ezt inverz vonalas kijelölés is ",
        "szemlélteti. Ha a \"Módosítás\" után szeretnénk visszakapni ",
        "a kiindulási állapotnak megfelelő képet, azt az ",
        "\"Újratöltés\" gombbal megtehetjük.",
        "",
        "A kép mentése csak BMP-ben lehetséges. Azért döntöttem ",
        "így, mert külső programmal jobban kézben tarthatjuk a ",
        "különböző formátumok meghatározó paramétereit ",
        "(színmélység, tömörítés). A képet elérhetjük úgy is, ha ",
        "jobb gombbal kattintunk rajta (\"Másol\"). Viszont, ha a ",
        "videovezérlő színmélysége nem éri el a 24 bitet, kerüljük ",
        "a vágólapos adatmozgatást.",
    };
    int index = 0;
    for (const char *line : lines) {
        QTest::addRow("line %d", index + 1) << index << QString::fromUtf8(line);
        ++index;
    }
}

void TestHelp::textLines()
{
    QFETCH(int, index);
    QFETCH(QString, expected);
    TForm4 form;
    const QTextDocument *text = form.Memo1->document();
    // Checked first because a block number out of range yields an invalid block with empty text,
    // which the empty row would accept.
    QCOMPARE(text->blockCount(), 24);
    QCOMPARE(text->findBlockByNumber(index).text(), expected);
}

void TestHelp::windowAndMemoSettings()
{
    QWidget owner;
    TForm4 form(&owner);
    QCOMPARE(form.windowTitle(), QString::fromUtf8("Használat"));
    QCOMPARE(form.size(), QSize(492, 273));
    QCOMPARE(form.minimumSize(), QSize(492, 273));
    QCOMPARE(form.maximumSize(), QSize(492, 273));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(form.parentWidget(), &owner);

    QPlainTextEdit *memo = form.Memo1;
    QCOMPARE(memo->geometry(), QRect(0, 0, 492, 273));
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->wordWrapMode(), QTextOption::WordWrap);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!(memo->focusPolicy() & Qt::TabFocus));
    QCOMPARE(memo->font().pointSize(), 10);
    QCOMPARE(memo->font().families().value(0), QStringLiteral("Courier New"));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The horizontal bar is switched off, so a line reaching past the viewport could not be
    // scrolled to. A maximum of 0 shows that none does.
    QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
    // Whatever face stands in for a missing one, the text's letters share one advance.
    const QFontMetrics metrics(memo->font());
    const QString family = QFontInfo(memo->font()).family();
    // "i" is narrow in a proportional face, so a proportional substitute would already differ at
    // "W". The accented letters also catch a face that borrows them from another font.
    for (const char *letter : {"W", "ő", "ű", "\"", "."})
        QVERIFY2(metrics.horizontalAdvance(QString::fromUtf8(letter)) == metrics.horizontalAdvance(QStringLiteral("i")),
                 qPrintable(family + QLatin1Char(' ') + QString::fromUtf8(letter)));
}

void TestHelp::centredOnTheScreenNotTheOwner()
{
    QWidget owner;
    // The owner sits near the corner, so centring over it would give a different position from
    // centring on the screen.
    owner.setGeometry(10, 10, 200, 100);
    owner.show();
    TForm4 form(&owner);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect area = owner.screen()->availableGeometry();
    const QSize outer = form.frameGeometry().size();
    const QPoint centred(area.x() + (area.width() - outer.width()) / 2,
                         area.y() + (area.height() - outer.height()) / 2);
    QCOMPARE(form.size(), QSize(492, 273));
    QCOMPARE(form.frameGeometry().topLeft(), centred);
    // Moving the window away and showing it again proves that the position is worked out at each
    // show, not just the first.
    form.move(area.topLeft());
    form.hide();
    form.show();
    QCOMPARE(form.frameGeometry().topLeft(), centred);
}

void TestHelp::escapeClosesWithMemoFocused_data()
{
    QTest::addColumn<bool>("memoFocused");
    QTest::newRow("memo focused") << true;
    QTest::newRow("window focused") << false;
}

void TestHelp::escapeClosesWithMemoFocused()
{
    QFETCH(bool, memoFocused);
    QWidget owner;
    owner.show();
    TForm4 form(&owner);
    // A QVERIFY that fails inside the callback returns from the callback alone. This flag is set
    // just before the key is sent, so the check after the loop tells whether the steps got that
    // far.
    bool sent = false;
    const int result = execWith(form, [&] {
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWidget *target = memoFocused ? static_cast<QWidget *>(form.Memo1) : &form;
        target->setFocus();
        if (memoFocused)
            QCOMPARE(QApplication::focusWidget(), form.Memo1);
        QCOMPARE(QApplication::activeModalWidget(), &form);
        sent = true;
        QTest::keyClick(target, Qt::Key_Escape);
    });
    QVERIFY(sent);
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!form.isVisible());
}

void TestHelp::otherKeysKeepItOpen()
{
    TForm4 form;
    // Filled while the dialog runs and compared after it closes. Escape must come last in the
    // callback, since it is what ends the modal loop.
    QStringList seen;
    const int result = execWith(form, [&] {
        form.Memo1->setFocus();
        const QString before = form.Memo1->toPlainText();
        for (Qt::Key key : {Qt::Key_A, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Return, Qt::Key_Space})
            QTest::keyClick(form.Memo1, key);
        if (form.isVisible())
            seen << QStringLiteral("open");
        if (form.Memo1->toPlainText() == before)
            seen << QStringLiteral("text unchanged");
        QTest::keyClick(form.Memo1, Qt::Key_Escape);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(seen, QStringList({QStringLiteral("open"), QStringLiteral("text unchanged")}));
}

void TestHelp::opensScrolledToTheTop()
{
    TForm4 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar *bar = form.Memo1->verticalScrollBar();
    // Without a scroll range the bar would rest at 0 anyway and the checks below would prove
    // nothing.
    QVERIFY2(bar->maximum() > 0, "the text should be longer than the window");
    form.Memo1->moveCursor(QTextCursor::End);
    bar->setValue(bar->maximum());
    QCOMPARE(bar->value(), bar->maximum());
    form.hide();
    form.show();
    QCOMPARE(bar->value(), 0);
    QCOMPARE(form.Memo1->textCursor().position(), 0);
}

void TestHelp::openedFromTheMainWindowAndFreed()
{
    TForm1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(Form4, nullptr);

    // A QPointer turns null when its object is destroyed, which is how the end of the test sees
    // that both dialogs were freed.
    QList<QPointer<TForm4>> opened;
    QList<int> scrolledTo;
    for (int opening = 0; opening < 2; ++opening) {
        // Queued before the blocking call, this runs once the dialog's own event loop turns.
        // Capturing locals by reference works because Hasznlat1Click() returns only after the
        // dialog has closed.
        QTimer::singleShot(0, &window, [&] {
            QPointer<TForm4> form = Form4;
            QVERIFY(form);
            opened << form;
            QCOMPARE(form->parentWidget(), &window);
            QVERIFY(form->isModal());
            QCOMPARE(QApplication::activeModalWidget(), form.data());
            QScrollBar *bar = form->Memo1->verticalScrollBar();
            scrolledTo << bar->value();
            bar->setValue(bar->maximum());
            // If Escape failed to close the dialog, this would end the loop after three seconds
            // instead of hanging the run. With the form as context, the timer lapses when the form
            // is destroyed.
            QTimer::singleShot(3000, form, [form] { form->done(99); });
            QTest::keyClick(form->Memo1, Qt::Key_Escape);
        });
        window.Hasznlat1Click();
        QCOMPARE(Form4, nullptr);
    }
    QCOMPARE(opened.size(), 2);
    QVERIFY(opened[0].isNull());
    QVERIFY(opened[1].isNull());
    QCOMPARE(scrolledTo, QList<int>({0, 0}));
}

QTEST_MAIN(TestHelp)
#include "test_help.moc"
