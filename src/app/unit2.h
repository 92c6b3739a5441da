#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;

namespace Ui {
class TForm2;
}

// A bevel drawn as one lowered line along its bottom edge.
class BottomLineBevel : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The About window.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    static constexpr const char *kMakerName = "Tavirel";
    static constexpr const char *kWebAddress = "tavirel.example.org";
    static constexpr const char *kWebPageUrl = "https://tavirel.example.org/";
    static constexpr const char *kEmailAddress = "tavirel@example.org";

    explicit TForm2(QWidget *owner = nullptr);
    ~TForm2() override;

    // Hands the web page to the desktop; tests replace it.
    std::function<void(const QUrl &)> openUrl;

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    BottomLineBevel *Bevel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QPushButton *Button1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Msol1 = nullptr;

    void Label4Click();
    void Msol1Click();

public slots:
    // "Bezár" is also the cancel button: Escape and the close box give OK.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TForm2> ui;
};

// The About window while it is shown, otherwise null.
extern TForm2 *Form2;
