#pragma once

#include <QDialog>

#include <memory>

class QProgressBar;

namespace Ui {
class TForm3;
}

// The fade's progress window: shown, not modal, while the band is faded.
class TForm3 : public QDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget *owner = nullptr);
    ~TForm3() override;

    QProgressBar *ProgressBar1 = nullptr;

    // Shows the window and returns once it can paint, so the bar shows each
    // step while the caller keeps the event loop waiting. Only non-input
    // events are processed meanwhile.
    void showProgress();
    // Sets the bar and paints it at once.
    void setProgress(int position);

private:
    std::unique_ptr<Ui::TForm3> ui;
    bool m_placed = false;
    bool m_framePlaced = false;
};

// Lives from start-up to the end of the run; created hidden right after the
// main window.
extern TForm3 *Form3;
