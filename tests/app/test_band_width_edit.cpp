/*
 * Tests a number field with a range of 1 to 100: how text converts, which typed characters get in,
 * and what assignment, arrow keys, the arrow button, the wheel and loss of focus do to it. Text
 * and value are separate matters: text may stay out of range or unreadable while being edited, and
 * value() reports 1 for what does not convert. Assignment, steps and leaving the field bring
 * numbers into range. Each run starts from a fresh window with the field focused and showing "10".
 */
#include "band_width_edit.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionSpinBox>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

using tavirel::app::BandWidthEdit;
using tavirel::app::readWholeNumber;

class TestBandWidthEdit : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Both fields belong to m_window through its layout, so these pointers are dead after cleanup
    // until init sets them again.
    BandWidthEdit *m_edit = nullptr;
    QLineEdit *m_other = nullptr;

private slots:
    // Runs before each test and each data row, so no text or focus carries over from one to the
    // next.
    void init()
    {
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_edit = new BandWidthEdit;
        m_other = new QLineEdit;
        layout->addWidget(m_edit);
        layout->addWidget(m_other);
        m_window->show();
        m_window->activateWindow();
        // Keyboard focus takes effect in the active window, and the key and focus tests depend on
        // it.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_edit->setFocus();
    }
    void cleanup() { m_window.reset(); }

    // Rows that do not convert expect 1, the fallback of value(). Range plays no part in reading:
    // 250 and -5 come back as they are, and the bounds tested are those of a 32-bit int.
    void reading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // what value() reports
        QTest::addColumn<bool>("converts");
        QTest::newRow("plain") << "10" << 10 << true;
        QTest::newRow("leading zeros") << "007" << 7 << true;
        QTest::newRow("plus") << "+42" << 42 << true;
        QTest::newRow("minus") << "-5" << -5 << true;
        QTest::newRow("zero") << "0" << 0 << true;
        QTest::newRow("above range") << "250" << 250 << true;
        QTest::newRow("leading blanks") << "   12" << 12 << true;
        QTest::newRow("dollar hex") << "$1F" << 31 << true;
        QTest::newRow("x hex") << "x10" << 16 << true;
        QTest::newRow("X hex") << "Xff" << 255 << true;
        QTest::newRow("0x hex") << "0x0A" << 10 << true;
        QTest::newRow("0X hex") << "0X64" << 100 << true;
        QTest::newRow("largest") << "2147483647" << 2147483647 << true;
        // Written as a subtraction because 2147483648 does not fit an int, so negating that
        // literal would give a wider type.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1) << true;
        QTest::newRow("largest hex") << "$7FFFFFFF" << 2147483647 << true;
        QTest::newRow("empty") << "" << 1 << false;
        QTest::newRow("lone minus") << "-" << 1 << false;
        QTest::newRow("lone plus") << "+" << 1 << false;
        QTest::newRow("fraction") << "1.5" << 1 << false;
        QTest::newRow("trailing blank") << "12 " << 1 << false;
        QTest::newRow("blank between") << "1 2" << 1 << false;
        QTest::newRow("letters") << "abc" << 1 << false;
        QTest::newRow("digits then letter") << "12a" << 1 << false;
        QTest::newRow("lone dollar") << "$" << 1 << false;
        QTest::newRow("lone 0x") << "0x" << 1 << false;
        // A sign goes with decimal digits but not with a hex prefix.
        QTest::newRow("signed hex") << "-$10" << 1 << false;
        QTest::newRow("sign after 0x") << "0x-1" << 1 << false;
        QTest::newRow("hex digit in decimal") << "1f" << 1 << false;
        QTest::newRow("beyond 32 bits") << "2147483648" << 1 << false;
        QTest::newRow("below 32 bits") << "-2147483649" << 1 << false;
        // One past $7FFFFFFF has to be refused, not wrapped round to a negative number.
        QTest::newRow("hex beyond 32 bits") << "$80000000" << 1 << false;
        QTest::newRow("very long") << "99999999999999999999" << 1 << false;
    }
    void reading()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, converts);
        // Asks the converter directly, since value() alone cannot tell a real 1 from the fallback.
        QCOMPARE(readWholeNumber(text).has_value(), converts);
        m_edit->setText(text);
        QCOMPARE(m_edit->text(), text); // never clamped or fixed while set as typed
        QCOMPARE(m_edit->value(), value);
    }

    // Unlike setText, setValue holds the number to the range: 0 and -20 give "1", 101 gives "100".
    void assignmentClamps_data()
    {
        QTest::addColumn<int>("assigned");
        QTest::addColumn<QString>("text");
        QTest::newRow("inside") << 37 << "37";
        QTest::newRow("zero") << 0 << "1";
        QTest::newRow("negative") << -20 << "1";
        QTest::newRow("above") << 101 << "100";
        QTest::newRow("huge") << 2147483647 << "100";
    }
    void assignmentClamps()
    {
        QFETCH(int, assigned);
        QFETCH(QString, text);
        m_edit->setValue(assigned);
        QCOMPARE(m_edit->text(), text);
    }

    // The results match value() plus or minus one, held to the range. "250" gives 251 and so
    // "100"; "-" counts as 1, so up gives "2"; "abc" also counts as 1, so down gives 0 and so "1".
    // "$10" is 16 and comes back as decimal "17".
    void steps_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        QTest::newRow("up") << "10" << int(Qt::Key_Up) << "11";
        QTest::newRow("down") << "10" << int(Qt::Key_Down) << "9";
        QTest::newRow("up at maximum") << "100" << int(Qt::Key_Up) << "100";
        QTest::newRow("down at minimum") << "1" << int(Qt::Key_Down) << "1";
        QTest::newRow("up from above range") << "250" << int(Qt::Key_Up) << "100";
        QTest::newRow("down from below range") << "-9" << int(Qt::Key_Down) << "1";
        QTest::newRow("up on lone minus") << "-" << int(Qt::Key_Up) << "2";
        QTest::newRow("down on letters") << "abc" << int(Qt::Key_Down) << "1";
        QTest::newRow("up on hex") << "$10" << int(Qt::Key_Up) << "17";
        QTest::newRow("page up does nothing") << "10" << int(Qt::Key_PageUp) << "10";
        QTest::newRow("page down does nothing") << "10" << int(Qt::Key_PageDown) << "10";
    }
    void steps()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(QString, after);
        m_edit->setText(start);
        // Created after setText, so that the assignment's own signal is not counted.
        QSignalSpy changes(m_edit, &BandWidthEdit::changed);
        QTest::keyClick(m_edit, Qt::Key(key));
        QCOMPARE(m_edit->text(), after);
        // The signal follows the text, not the key press: up at "100" leaves the text alone and
        // emits nothing.
        QCOMPARE(changes.size(), start == after ? 0 : 1);
    }

    void arrowButtonSteps()
    {
        // The arrow's place depends on the style, so the test describes the field as a spin box
        // and asks the style for the rectangle to click.
        QStyleOptionSpinBox option;
        option.initFrom(m_edit);
        option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.buttonSymbols = m_edit->buttonSymbols();
        option.frame = true;
        const QRect up = m_edit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, m_edit);
        QVERIFY(up.isValid());
        QTest::mouseClick(m_edit, Qt::LeftButton, {}, up.center());
        QCOMPARE(m_edit->text(), QStringLiteral("11"));
        // Holding an arrow repeats after 400 ms, then at 100 ms intervals.
        QCOMPARE(m_edit->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, m_edit), 400);
        QCOMPARE(m_edit->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, m_edit), 100);
    }

    // Digits and signs pass; letters, blanks and the dollar sign are dropped, so "$x1F" leaves "1"
    // and hex cannot be typed, although setText accepts it. The filter looks at single characters,
    // not at the number, which is why "+-" and "250" stay.
    void typedCharacterFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::newRow("digits") << "25" << "25";
        QTest::newRow("letter dropped") << "2a5" << "25";
        QTest::newRow("signs") << "+-" << "+-";
        QTest::newRow("blank dropped") << "1 2" << "12";
        QTest::newRow("hex letters dropped") << "$x1F" << "1";
        QTest::newRow("over range kept") << "250" << "250";
    }
    void typedCharacterFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        // Cleared first, or the typed characters would join the initial "10".
        m_edit->setText(QString());
        QTest::keyClicks(m_edit, typed);
        QCOMPARE(m_edit->text(), text);
    }

    void enterIsDroppedAndLocaleSeparatorKept()
    {
        m_edit->setText(QString());
        QTest::keyClicks(m_edit, QStringLiteral("3"));
        QSignalSpy changes(m_edit, &BandWidthEdit::changed);
        // Both Enter keys must leave the text alone and emit nothing.
        QTest::keyClick(m_edit, Qt::Key_Return);
        QTest::keyClick(m_edit, Qt::Key_Enter);
        QCOMPARE(m_edit->text(), QStringLiteral("3"));
        QCOMPARE(changes.size(), 0);
        // Taken from the field's own locale, so the test holds whether the separator is a point or
        // a comma.
        const QString point = m_edit->locale().decimalPoint();
        QTest::keyClicks(m_edit, point + QStringLiteral("5"));
        QCOMPARE(m_edit->text(), QStringLiteral("3") + point + QStringLiteral("5"));
        // The separator may be typed, but a fraction does not convert, so the value falls back to
        // 1.
        QCOMPARE(m_edit->value(), 1);
        QTest::keyClick(m_edit, Qt::Key_Backspace);
        QCOMPARE(m_edit->text(), QStringLiteral("3") + point);
    }

    // Leaving the field rewrites a number only when it is out of range. "+050" reads as 50 and
    // keeps its spelling, "$FF" reads as 255 and becomes "100", and "abc" stays even though
    // value() reports 1 for it.
    void focusOutClamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");
        QTest::newRow("above") << "300" << "100";
        QTest::newRow("zero") << "0" << "1";
        QTest::newRow("negative") << "-4" << "1";
        QTest::newRow("inside kept as typed") << "+050" << "+050";
        QTest::newRow("unconvertible kept") << "abc" << "abc";
        QTest::newRow("hex above") << "$FF" << "100";
    }
    void focusOutClamps()
    {
        QFETCH(QString, text);
        QFETCH(QString, after);
        m_edit->setText(text);
        // Tab moves the focus to m_other, which triggers the clamping.
        QTest::keyClick(m_edit, Qt::Key_Tab);
        QVERIFY(m_other->hasFocus());
        QCOMPARE(m_edit->text(), after);
    }

    void oneChangePerTextChange()
    {
        QSignalSpy changes(m_edit, &BandWidthEdit::changed);
        // Puts the cursor after the initial "10", so that the typed 5 is appended.
        QTest::keyClick(m_edit, Qt::Key_End);
        QTest::keyClicks(m_edit, QStringLiteral("5")); // "105"
        QCOMPARE(changes.size(), 1);
        m_edit->setValue(105); // clamps to "100": one rewrite
        QCOMPARE(changes.size(), 2);
        m_edit->setValue(100); // same text
        m_edit->setText(QStringLiteral("100"));
        QCOMPARE(changes.size(), 2);
        QTest::keyClick(m_edit, Qt::Key_Up); // at maximum
        QCOMPARE(changes.size(), 2);
        // The text goes from "100" to "99", so the count rises again after three calls that
        // changed nothing.
        QTest::keyClick(m_edit, Qt::Key_Down);
        QCOMPARE(changes.size(), 3);
    }

    // An angle delta of 120 is one wheel notch upwards. The field has the focus, where an ordinary
    // spin box would step to 11, yet the text has to stay at "10".
    void wheelDoesNotStep()
    {
        QWheelEvent wheel(QPointF(5, 5), m_edit->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_edit, &wheel);
        QCOMPARE(m_edit->text(), QStringLiteral("10"));
    }
};

QTEST_MAIN(TestBandWidthEdit)
#include "test_band_width_edit.moc"
