#pragma once

#include <QAbstractSpinBox>

#include <optional>

namespace tavirel::app {

// The whole-number reading of the field's text: leading blanks, then an
// optional sign and decimal digits, or hexadecimal after "$", "x", "X", "0x"
// or "0X" without a sign; nothing may follow, and the value must fit in a
// signed 32-bit integer.
std::optional<int> readWholeNumber(const QString &text);

// The band-width field. Its text is its state: nothing is validated or
// clamped while the user types; value() reads the text (1 when it does not
// convert); assignments, steps and leaving the field bring it into range.
class BandWidthEdit : public QAbstractSpinBox {
    Q_OBJECT

public:
    static constexpr int kMinimum = 1;
    static constexpr int kMaximum = 100;

    explicit BandWidthEdit(QWidget *parent = nullptr);

    int value() const;
    void setValue(int value);
    QString text() const;
    // Replaces the text as the user's editing would, without clamping.
    void setText(const QString &text);

    void stepBy(int steps) override;

signals:
    // Once for every actual change of the text.
    void changed();

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

} // namespace tavirel::app
