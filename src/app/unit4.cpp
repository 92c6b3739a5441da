/*
 * Shows the built-in help text in a modal window that Escape closes. The constructor joins the
 * fixed lines into one string for Memo1 and installs this dialog as event filter on the memo. Key
 * presses come in either through that filter or through keyPressEvent, and both pass them to
 * FormKeyDown, using the event's accepted flag as its answer. Each showing starts with the text at
 * its top.
 */
#include "unit4.h"
#include "screen_placement.h"
#include "window_fonts.h"

#include "ui_unit4.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>

// showModal points this at the new window before exec() and resets it to null afterwards, also
// when an exception leaves the loop.
TForm4 *Form4 = nullptr;

namespace {

// The trailing spaces belong to the text.
const char *const kHelpLines[] = {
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

// The separator goes only between entries, so the empty entry becomes one blank line between the
// two paragraphs and no newline follows the last line.
QString helpText()
{
    QStringList lines;
    for (const char *line : kHelpLines)
        lines << QString::fromUtf8(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TForm4::TForm4(QWidget *owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TForm4>())
{
    ui->setupUi(this);
    Memo1 = ui->Memo1;

    setFont(tavirel::app::windowFont(8));
    setFixedSize(492, 273);
    Memo1->setFont(tavirel::app::monospaceFont(10));
    // Wrapping adds to the fixed line breaks: a line wider than the memo also breaks, between
    // words.
    Memo1->setWordWrapMode(QTextOption::WordWrap);
    Memo1->setPlainText(helpText());

    // The filter sits on both the memo and its viewport, so a key press sent to either is seen
    // here before the memo handles it.
    Memo1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
    tavirel::app::centreBeforeShowing(*this);
    tavirel::app::centreWhenShown(*this, true);
}

TForm4::~TForm4() = default;

// Accepts the event only for Escape; callers must clear the flag first to be able to tell.
void TForm4::FormKeyDown(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
    }
}

bool TForm4::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Key events start out accepted, so without this every key would look handled and never
        // reach the memo, scrolling keys included.
        key->ignore();
        FormKeyDown(key);
        if (key->isAccepted())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm4::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
    FormKeyDown(event);
    if (!event->isAccepted())
        QDialog::keyPressEvent(event);
}

void TForm4::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Moving the cursor can itself scroll the view, so the scroll bar is set last.
    Memo1->moveCursor(QTextCursor::Start);
    Memo1->verticalScrollBar()->setValue(0);
}
