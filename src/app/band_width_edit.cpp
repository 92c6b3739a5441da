/*
 * Implements a spin box whose text is its only state. value() parses that text on each call with
 * readWholeNumber, stepBy() adds to the result, and setValue() clamps to 1..100 and writes it
 * back. Typing is filtered by character alone, so an unfinished or out-of-range number can stand
 * until the focus leaves. Each change of the text, by the user or by code, is passed on as
 * changed().
 */
#include "band_width_edit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavirel::app {

namespace {

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= '0' && u <= '9')
        d = u - '0';
    else if (base == 16 && u >= 'a' && u <= 'f')
        d = u - 'a' + 10;
    else if (base == 16 && u >= 'A' && u <= 'F')
        d = u - 'A' + 10;
    return d < base ? d : -1;
}

// The arrows repeat first after 400 ms, then every 100 ms.
class RepeatStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_SpinBox_ClickAutoRepeatThreshold)
            return 400;
        if (hint == SH_SpinBox_ClickAutoRepeatRate)
            return 100;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

std::optional<int> readWholeNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    int base = 10;
    bool negative = false;
    // The prefixes and the sign exclude each other: "$-5" fails at the minus and "-0x10" at the x.
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    } else if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Blank text and a bare "$" or "-" have no digits and do not convert.
    if (i == n)
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" converts, "2147483648" does not.
    const std::int64_t limit = negative ? std::int64_t(std::numeric_limits<int>::max()) + 1
                                        : std::numeric_limits<int>::max();
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0)
            return std::nullopt;
        value = value * base + d;
        // Checking after each digit keeps value at 2^31 or less, so the next multiplication by 16
        // cannot overflow 64 bits, however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

BandWidthEdit::BandWidthEdit(QWidget *parent) : QAbstractSpinBox(parent)
{
    auto *style = new RepeatStyle;
    // setStyle() does not take ownership; the parent deletes the style with the field.
    style->setParent(this);
    setStyle(style);
    lineEdit()->setText(QStringLiteral("10"));
    // Connected after the first text is set, so construction emits no changed().
    connect(lineEdit(), &QLineEdit::textChanged, this, &BandWidthEdit::changed);
}

// Unreadable text counts as 1, but a readable "500" is returned as 500, not clamped.
int BandWidthEdit::value() const { return readWholeNumber(text()).value_or(kMinimum); }

void BandWidthEdit::setValue(int value)
{
    const QString wanted = QString::number(std::clamp(value, kMinimum, kMaximum));
    // Texts are compared, not numbers, so "007" is rewritten as "7" while an equal text keeps its
    // cursor and emits nothing.
    if (wanted != text())
        lineEdit()->setText(wanted);
}

QString BandWidthEdit::text() const { return lineEdit()->text(); }

void BandWidthEdit::setText(const QString &text) { lineEdit()->setText(text); }

void BandWidthEdit::stepBy(int steps)
{
    // Added in 64 bits because the text may already hold 2147483647. One step down from "500"
    // gives 499, which is then clamped to 100.
    const std::int64_t next = std::int64_t(value()) + steps;
    setValue(int(std::clamp<std::int64_t>(next, kMinimum, kMaximum)));
}

QAbstractSpinBox::StepEnabled BandWidthEdit::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

void BandWidthEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        // Ignored so that the keys go on to the parent instead of stepping by ten.
        event->ignore();
        return;
    }
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (typed.size() == 1 && !command) {
        const QChar c = typed[0];
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
        // Backspace and Delete arrive as control characters and must pass. Hexadecimal letters and
        // "$" are refused here, yet pasted text can still bring them in.
        const bool allowed = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-'
                             || locale().decimalPoint() == QString(c)
                             || (control && c != u'\r' && c != u'\n');
        if (!allowed) {
            QApplication::beep();
            event->accept();
            return;
        }
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void BandWidthEdit::focusOutEvent(QFocusEvent *event)
{
    QAbstractSpinBox::focusOutEvent(event);
    // Switching windows or opening a popup, such as the field's own menu, does not count as
    // leaving the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    // Here 0 becomes 1 and 250 becomes 100, while text that does not convert stays as typed.
    if (const auto v = readWholeNumber(text()); v && (*v < kMinimum || *v > kMaximum))
        setValue(*v);
}

void BandWidthEdit::wheelEvent(QWheelEvent *event) { event->ignore(); }

void BandWidthEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = lineEdit()->createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace tavirel::app
