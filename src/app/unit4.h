#pragma once

#include <QDialog>

#include <memory>

class QKeyEvent;
class QPlainTextEdit;

namespace Ui {
class TForm4;
}

// The usage text, as a modal window.
class TForm4 : public QDialog {
    Q_OBJECT

public:
    explicit TForm4(QWidget *owner = nullptr);
    ~TForm4() override;

    QPlainTextEdit *Memo1 = nullptr;

    void FormKeyDown(QKeyEvent *event);

protected:
    // Key preview: the window sees key presses before its controls.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TForm4> ui;
};

// The help window while it is shown, otherwise null.
extern TForm4 *Form4;
