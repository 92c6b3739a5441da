/*
 * Drives the three fade sliders, the colour swatch, the background check box and the colour dialog
 * of a form, then checks that they agree on one colour. A slider position p stands for the channel
 * value 255 - p, so 0,0,0 is white. Table rows hold short step strings that step() turns into
 * slider actions or swatch clicks, with the dialog's answer queued beforehand. The later tests run
 * the real dialog instead and answer it from a timer inside its modal loop.
 */
#include "window_fixture.h"

#include "application.h"
#include "click_label.h"
#include "scroll_box.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using tavirel::Color;

namespace {

// Reads the viewport's palette rather than painted pixels, so no repaint has to be awaited.
QColor viewBackground(const tavirel::app::ScrollBox *box)
{
    return box->viewport()->palette().color(QPalette::Window);
}

QColor swatchColor(const QWidget *swatch) { return swatch->palette().color(QPalette::Window); }

} // namespace

class TestFadeColor : public QObject {
    Q_OBJECT

    std::unique_ptr<AnsweredForm> m_form;

    // A letter other than r or g gives the blue bar, so a mistyped name in a table row is not
    // reported here.
    QScrollBar *bar(QChar name) const
    {
        return name == u'r' ? m_form->ScrollBar1 : name == u'g' ? m_form->ScrollBar2 : m_form->ScrollBar3;
    }

    // One step of a table row:
    //   r+ r- rP rp rE re   line down/up, page down/up, bottom end, top end (red; g, b likewise)
    //   rd12,40,127         the thumb dragged through these positions
    //   c#RRGGBB            the dialog confirmed with that colour
    //   x                   the dialog cancelled
    void step(const QString &s)
    {
        // Dialog steps are recognised before a bar is looked up, since their first letter names no
        // bar.
        if (s == u"x") {
            // The answer has to be queued before the click, because the click itself runs the
            // dialog; nullopt stands for Cancel.
            m_form->colorAnswers.push_back(std::nullopt);
            QTest::mouseClick(m_form->StaticText1, Qt::LeftButton);
            return;
        }
        if (s.startsWith(u'c')) {
            m_form->colorAnswers.push_back(QColor(s.mid(1)));
            QTest::mouseClick(m_form->StaticText1, Qt::LeftButton);
            return;
        }
        QScrollBar *b = bar(s[0]);
        const QString action = s.mid(1);
        if (action.startsWith(u'd')) {
            // Holding the slider down makes the positions count as one drag. With tracking on, a
            // position that differs from the current value emits valueChanged at once, and a
            // repeated one emits nothing.
            b->setSliderDown(true);
            for (const QString &p : action.mid(1).split(u','))
                b->setSliderPosition(p.toInt());
            b->setSliderDown(false);
            return;
        }
        // An action that is not in this table comes back as SliderNoAction and moves nothing, so a
        // typing error shows only as wrong positions or counts.
        static const QHash<QString, QAbstractSlider::SliderAction> actions{
            {QStringLiteral("+"), QAbstractSlider::SliderSingleStepAdd},
            {QStringLiteral("-"), QAbstractSlider::SliderSingleStepSub},
            {QStringLiteral("P"), QAbstractSlider::SliderPageStepAdd},
            {QStringLiteral("p"), QAbstractSlider::SliderPageStepSub},
            {QStringLiteral("E"), QAbstractSlider::SliderToMaximum},
            {QStringLiteral("e"), QAbstractSlider::SliderToMinimum},
        };
        b->triggerAction(actions.value(action));
    }

private slots:
    // Qt Test calls this before every data row as well as every plain test, so sliders, check box
    // and queued answers start afresh and no row depends on an earlier one.
    void init()
    {
        m_form = std::make_unique<AnsweredForm>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup() { m_form.reset(); }

    void startsWhite()
    {
        AnsweredForm &f = *m_form;
        QCOMPARE(f.fadeColor(), tavirel::kWhite);
        QCOMPARE(swatchColor(f.StaticText1), QColor(Qt::white));
        QCOMPARE(f.StaticText2->text(), QStringLiteral("FFFFFF"));
        QVERIFY(!f.CheckBox1->isChecked());
        for (QScrollBar *b : {f.ScrollBar1, f.ScrollBar2, f.ScrollBar3}) {
            QCOMPARE(b->orientation(), Qt::Vertical);
            QCOMPARE(b->minimum(), 0);
            QCOMPARE(b->maximum(), 255);
            QCOMPARE(b->singleStep(), 1);
            QCOMPARE(b->pageStep(), 16);
            QCOMPARE(b->value(), 0);
            // The run counts of the drag rows rely on tracking: without it the value would change
            // only at release, and "rd12,40,127" would count one change, not three.
            QVERIFY(b->hasTracking());
        }
    }

    void invariant_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QString>("readout");
        QTest::addColumn<int>("handlerRuns");
        QTest::addColumn<bool>("background");
        struct Row {
            const char *name;
            const char *steps;
            QList<int> positions;
            const char *readout;
            int handlerRuns;
        };
        // handlerRuns counts real value changes, not steps. "rE r- r- rP" goes 255, 254, 253 and
        // then 269, held at 255: four changes. "c#FF8000" needs positions 0, 127, 255; red is
        // already at 0, so only two bars change. In "gd200,3,3,90" the second 3 changes nothing,
        // which leaves three.
        const Row rows[] = {
            {"red line down", "r+", {1, 0, 0}, "FEFFFF", 1},
            {"green page down twice", "gP gP", {0, 32, 0}, "FFDFFF", 2},
            {"blue to the bottom", "bE", {0, 0, 255}, "FFFF00", 1},
            {"all to the bottom", "rE gE bE", {255, 255, 255}, "000000", 3},
            {"page down near the end stops there", "rE r- r- rP", {255, 0, 0}, "00FFFF", 4},
            {"up at the top moves nothing", "r- gp be", {0, 0, 0}, "FFFFFF", 0},
            {"drag red to 127", "rd12,40,127", {127, 0, 0}, "80FFFF", 3},
            {"drag back and forth", "gd200,3,3,90", {0, 90, 0}, "FFA5FF", 3},
            {"dialog orange", "c#FF8000", {0, 127, 255}, "FF8000", 2},
            {"dialog after sliders", "rE gP c#102030", {239, 223, 207}, "102030", 5},
            {"dialog equal to the current colour", "rP c#EFFFFF", {16, 0, 0}, "EFFFFF", 1},
            {"dialog white at start", "c#FFFFFF", {0, 0, 0}, "FFFFFF", 0},
            {"dialog cancelled", "bP x", {0, 0, 16}, "FFFFEF", 1},
            {"dialog black then one line up", "c#000000 g-", {255, 254, 255}, "000100", 4},
        };
        // The 14 rows run with the background off and again with it on, 28 in all; the suffix
        // keeps their names apart.
        for (const bool background : {false, true})
            for (const Row &r : rows)
                QTest::addRow("%s%s", r.name, background ? ", background" : "")
                    << QString::fromLatin1(r.steps) << r.positions << QString::fromLatin1(r.readout)
                    << r.handlerRuns << background;
    }
    void invariant()
    {
        QFETCH(QString, steps);
        QFETCH(QList<int>, positions);
        QFETCH(QString, readout);
        QFETCH(int, handlerRuns);
        QFETCH(bool, background);
        AnsweredForm &f = *m_form;
        // Taken before the check box is clicked, since afterwards the view may already show the
        // fade colour.
        const QColor buttonFace = viewBackground(f.ScrollBox1);
        if (background)
            QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        QCOMPARE(f.CheckBox1->isChecked(), background);
        // The spies start after the check box click, so they count only what the steps cause.
        QSignalSpy red(f.ScrollBar1, &QScrollBar::valueChanged);
        QSignalSpy green(f.ScrollBar2, &QScrollBar::valueChanged);
        QSignalSpy blue(f.ScrollBar3, &QScrollBar::valueChanged);
        // Spaces separate steps while commas separate drag positions, so a whole drag stays in one
        // step.
        for (const QString &s : steps.split(u' '))
            step(s);

        QCOMPARE(f.ScrollBar1->value(), positions[0]);
        QCOMPARE(f.ScrollBar2->value(), positions[1]);
        QCOMPARE(f.ScrollBar3->value(), positions[2]);
        // The expected colour comes from the positions alone, and the readout from the table, so
        // the two check each other: position 127 gives 255 - 127 = 128, shown as 80.
        const Color expected{std::uint8_t(255 - positions[0]), std::uint8_t(255 - positions[1]),
                             std::uint8_t(255 - positions[2])};
        QCOMPARE(f.fadeColor(), expected);
        QCOMPARE(swatchColor(f.StaticText1), QColor(expected.red, expected.green, expected.blue));
        QCOMPARE(f.StaticText2->text(), readout);
        // A dialog colour that sets a bar to the value it already has adds nothing here, which
        // shows that confirming does not force needless updates.
        QCOMPARE(int(red.count() + green.count() + blue.count()), handlerRuns);
        QCOMPARE(viewBackground(f.ScrollBox1),
                 background ? QColor(expected.red, expected.green, expected.blue) : buttonFace);
        QCOMPARE(f.errors, QStringList());
    }

    void backgroundFollowsTheCheckBox()
    {
        AnsweredForm &f = *m_form;
        const QColor buttonFace = viewBackground(f.ScrollBox1);
        QCOMPARE(buttonFace, QGuiApplication::palette().color(QPalette::Button));
        f.ScrollBar1->setValue(100);
        QCOMPARE(viewBackground(f.ScrollBox1), buttonFace);

        QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        QCOMPARE(viewBackground(f.ScrollBox1), QColor(155, 255, 255));
        f.ScrollBar3->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(viewBackground(f.ScrollBox1), QColor(155, 255, 239));
        // The content widget around the picture shows the same colour.
        QCOMPARE(f.ScrollBox1->widget()->palette().color(QPalette::Window), QColor(155, 255, 239));

        QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        QCOMPARE(viewBackground(f.ScrollBox1), buttonFace);
        // Green moves while the box is off, so the colour after the next click proves that
        // checking it picks up the current colour, 155,200,239, and not the one last shown.
        f.ScrollBar2->setValue(55);
        QCOMPARE(viewBackground(f.ScrollBox1), buttonFace);
        QTest::mouseClick(f.CheckBox1, Qt::LeftButton);
        QCOMPARE(viewBackground(f.ScrollBox1), QColor(155, 200, 239));
    }

    // A single answer is queued, and the run count must stay at 1 after the right click.
    void swatchClickRunsTheDialogOnce()
    {
        AnsweredForm &f = *m_form;
        f.colorAnswers.push_back(QColor(1, 2, 3));
        QTest::mouseClick(f.StaticText1, Qt::LeftButton);
        QCOMPARE(f.colorRuns, 1);
        QCOMPARE(swatchColor(f.StaticText1), QColor(1, 2, 3));
        QCOMPARE(f.StaticText2->text(), QStringLiteral("010203"));
        // Other buttons do not open it.
        QTest::mouseClick(f.StaticText1, Qt::RightButton);
        QCOMPARE(f.colorRuns, 1);
    }

    void realDialogStartsFromItsLastConfirmation()
    {
        AnsweredForm &f = *m_form;
        QColorDialog *dialog = f.ColorDialog1;
        QVERIFY(dialog->testOption(QColorDialog::DontUseNativeDialog));
        // Custom colours belong to QColorDialog as a whole, not to one dialog, so the old value is
        // kept to compare with after the Cancel.
        const QColor customBefore = QColorDialog::customColor(0);
        QColor seenAtStart;
        // Answers the dialog from inside its modal loop.
        auto answer = [&](const QColor &pick, bool confirm, int customSlot = -1) {
            // The timer fires only once an event loop runs, so answer() must come before
            // realColorDialog(). pick, confirm and customSlot are copied because answer() has
            // returned by then; dialog and seenAtStart outlive the call and are held by reference.
            QTimer::singleShot(0, dialog, [&, pick, confirm, customSlot] {
                // Read before the pick is set, or it would show the pick and not the colour the
                // dialog opened with.
                seenAtStart = dialog->currentColor();
                dialog->setCurrentColor(pick);
                if (customSlot >= 0)
                    QColorDialog::setCustomColor(customSlot, pick);
                confirm ? dialog->accept() : dialog->reject();
            });
        };

        answer(QColor(10, 20, 30), true);
        QCOMPARE(f.realColorDialog(), std::optional<QColor>(QColor(10, 20, 30)));
        QCOMPARE(seenAtStart, QColor(Qt::black));

        // The sliders do not change where it starts; a Cancel neither, and
        // it puts the custom colours back.
        f.ScrollBar1->setValue(200);
        // The pick also goes into custom slot 0, so the comparison below fails unless the Cancel
        // restores that slot.
        answer(QColor(99, 99, 99), false, 0);
        QCOMPARE(f.realColorDialog(), std::nullopt);
        QCOMPARE(seenAtStart, QColor(10, 20, 30));
        QCOMPARE(QColorDialog::customColor(0), customBefore);

        // The counterpart of the Cancel: a confirmed dialog keeps the custom colour put into slot
        // 1.
        answer(QColor(40, 50, 60), true, 1);
        QCOMPARE(f.realColorDialog(), std::optional<QColor>(QColor(40, 50, 60)));
        QCOMPARE(seenAtStart, QColor(10, 20, 30));
        QCOMPARE(QColorDialog::customColor(1), QColor(40, 50, 60));

        // This round serves only to read the starting colour, so its result is ignored.
        answer(QColor(0, 0, 0), false);
        f.realColorDialog();
        QCOMPARE(seenAtStart, QColor(40, 50, 60));
    }

    // Over the main window, wherever that is.
    void realDialogCentredOverTheWindow()
    {
        AnsweredForm &f = *m_form;
        QColorDialog *dialog = f.ColorDialog1;
        // Moves the window off its first place, so that a position worked out earlier would no
        // longer fit.
        f.move(f.pos() + QPoint(70, 50));
        QRect frame;
        QTimer::singleShot(0, dialog, [&] {
            // Measured inside the modal loop, while the dialog is on screen and has its final
            // frame.
            frame = dialog->frameGeometry();
            dialog->reject();
        });
        f.realColorDialog();
        const QPoint off = frame.center() - f.frameGeometry().center();
        // QRect::center() rounds to whole pixels, so a difference of one on either axis is
        // accepted; on failure the offset is printed.
        QVERIFY2(qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1, qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
    }
};

// Written out instead of QTEST_MAIN because the form is tested under the program's own application
// class. The application is built first and so destroyed last, after the settings and the test
// object.
int main(int argc, char **argv)
{
    tavirel::app::TavirelApplication app(argc, argv);
    tavirel::app::PrivateSettings settings;
    TestFadeColor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fade_color.moc"
