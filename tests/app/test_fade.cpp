/*
 * Runs the edge fade by clicking its button on the main form and checks the resulting pixels, the
 * repainted area and the progress window Form3. fade() is the centre of it: it hooks observers
 * onto the progress bar, clicks, and returns a log of what the bar went through, complete because
 * the click does not return until the fade is done. Expected pixels come either from calling
 * fadeEdges() on a copy of the source or from the blend formula written out in the test. Form3,
 * FrameShown and LastFrameWidth are globals shared with the form, so their values are read around
 * the click.
 */
#include "window_fixture.h"

#include "application.h"
#include "band_width_edit.h"

#include "core/edge_fade.h"

#include "image_view.h"

#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using tavirel::Color;
using tavirel::Image;

namespace {

// What the bar went through during one fade.
struct ProgressLog {
    // One entry per valueChanged signal, as are maximums and places, so the same index in the
    // three lists means the same step.
    QList<int> positions;
    QList<int> maximums;
    // This flag and the next start true and are only ever ANDed, so a single bad step leaves them
    // false. With no steps they stay true, which is why the positions are compared as well.
    bool alwaysVisible = true;
    bool alwaysExposed = true;
    QList<QPoint> places;
    // Counted by the event filter and not by the signal, so it shows real paint events, not just
    // value changes.
    int paints = 0;
};

// Counts paint events of the widget it is installed on. The pointer must be set before installing,
// because the first paint event writes through it.
class PaintCounter : public QObject {
public:
    int *count = nullptr;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++*count;
        // Returning false lets the event go on to the bar, which still has to paint itself.
        return false;
    }
};

} // namespace

class TestFade : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AnsweredForm> m_form;

    void open(const Image &picture)
    {
        // The same file name is reused, so each call overwrites the previous picture.
        const QString path = writeFixture(m_dir.filePath(QStringLiteral("fade.bmp")), picture);
        m_form->openAnswers.push_back(path);
        m_form->Megnyits1->trigger();
        QVERIFY2(m_form->errors.isEmpty(), qPrintable(m_form->errors.join('\n')));
    }

    // A slider holds the distance from full brightness: positions 0, 127, 255 give the colour 255,
    // 128, 0.
    void setSliders(int red, int green, int blue)
    {
        m_form->ScrollBar1->setValue(red);
        m_form->ScrollBar2->setValue(green);
        m_form->ScrollBar3->setValue(blue);
    }

    // Presses "Módosítás" and watches the bar while the fade runs.
    ProgressLog fade()
    {
        ProgressLog log;
        QProgressBar *bar = Form3->ProgressBar1;
        PaintCounter counter;
        counter.count = &log.paints;
        bar->installEventFilter(&counter);
        // The lambda runs directly inside setValue(), so visibility, exposure and place are
        // sampled at the moment of the step and not after the window has been hidden again.
        const auto watch = connect(bar, &QProgressBar::valueChanged, this, [&log, bar](int value) {
            log.positions << value;
            log.maximums << bar->maximum();
            log.alwaysVisible = log.alwaysVisible && Form3->isVisible();
            log.alwaysExposed = log.alwaysExposed && Form3->windowHandle()->isExposed();
            log.places << Form3->pos();
        });
        QTest::mouseClick(m_form->SpeedButton3, Qt::LeftButton);
        // The bar outlives this call while the lambda and the filter refer to its locals, so both
        // are detached before returning.
        disconnect(watch);
        bar->removeEventFilter(&counter);
        return log;
    }

private slots:
    void init()
    {
        m_form = std::make_unique<AnsweredForm>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup()
    {
        m_form.reset();
        // The progress window belongs to the main form; destroying the form must also reset the
        // global pointer, or the next test would start with a dangling one.
        QVERIFY(!Form3);
    }

    // Checks the progress window before any fade: it exists but is hidden, and it cannot be
    // resized.
    void progressWindowAtStart()
    {
        QVERIFY(Form3);
        QCOMPARE(Form3->parentWidget(), m_form.get());
        QVERIFY(Form3->isWindow());
        QVERIFY(!Form3->isVisible());
        QVERIFY(!Form3->isModal());
        QCOMPARE(Form3->windowTitle(), QStringLiteral("Módosítás"));
        QCOMPARE(Form3->size(), QSize(216, 36));
        QCOMPARE(Form3->minimumSize(), Form3->maximumSize());
        QVERIFY(!(Form3->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // The bar has a margin of 8 on each side, which accounts for the window size: 8 + 200 + 8
        // = 216 and 8 + 20 + 8 = 36.
        QCOMPARE(Form3->ProgressBar1->geometry(), QRect(8, 8, 200, 20));
        QVERIFY(!Form3->ProgressBar1->isTextVisible());
        QCOMPARE(Form3->ProgressBar1->minimum(), 0);
        // 100 is the resting maximum; a fade replaces it with twice its band width.
        QCOMPARE(Form3->ProgressBar1->maximum(), 100);
    }

    // bandText is what is typed and rings is what the fade must use. They differ where the text is
    // out of range or no number: 250 is cut to 100, while -7 and abc become 1. Some sizes are
    // smaller than the band, so rings from opposite sides meet or run out.
    void fadeThroughButton_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("bandText");
        QTest::addColumn<int>("rings"); // the band width the fade uses
        QTest::addColumn<QList<int>>("sliders");
        QTest::newRow("40x30, band 7, orange") << QSize(40, 30) << "7" << 7 << QList<int>{0, 127, 255};
        QTest::newRow("default band, white") << QSize(64, 48) << "10" << 10 << QList<int>{0, 0, 0};
        QTest::newRow("band 1, dark blue") << QSize(20, 20) << "1" << 1 << QList<int>{255, 200, 16};
        QTest::newRow("lower than the band") << QSize(100, 5) << "10" << 10 << QList<int>{30, 60, 90};
        QTest::newRow("narrower than the band") << QSize(5, 33) << "10" << 10 << QList<int>{30, 60, 90};
        QTest::newRow("1x1") << QSize(1, 1) << "1" << 1 << QList<int>{255, 255, 255};
        QTest::newRow("typed 250 fades 100") << QSize(230, 210) << "250" << 100 << QList<int>{5, 6, 7};
        QTest::newRow("typed -7 fades 1") << QSize(12, 9) << "-7" << 1 << QList<int>{100, 0, 0};
        QTest::newRow("typed abc fades 1") << QSize(12, 9) << "abc" << 1 << QList<int>{0, 0, 100};
    }
    void fadeThroughButton()
    {
        QFETCH(QSize, size);
        QFETCH(QString, bandText);
        QFETCH(int, rings);
        QFETCH(QList<int>, sliders);
        AnsweredForm &f = *m_form;
        const Image source = patterned(size.width(), size.height());
        open(source);
        f.SpinEdit1->setText(bandText);
        setSliders(sliders[0], sliders[1], sliders[2]);
        const Color fadeColor{std::uint8_t(255 - sliders[0]), std::uint8_t(255 - sliders[1]),
                              std::uint8_t(255 - sliders[2])};
        QCOMPARE(f.fadeColor(), fadeColor);
        QVERIFY(FrameShown);
        // Remembered because drawing a frame would update it; the value must be the same after the
        // fade.
        const int lastWidth = LastFrameWidth;

        const ProgressLog log = fade();
        QCOMPARE(f.errors, QStringList());

        QList<int> expectedPositions;
        // The bar moves two steps per ring, without gaps or repeats: band 7 gives 1 to 14.
        for (int p = 1; p <= 2 * rings; ++p)
            expectedPositions << p;
        QCOMPARE(log.positions, expectedPositions);
        // The maximum is already set when the first step is reported: for band 7 the list holds 14
        // times the value 14.
        QCOMPARE(log.maximums, QList<int>(2 * rings, 2 * rings));
        QVERIFY(log.alwaysVisible);
        QVERIFY(log.alwaysExposed);
        // Every step was painted although the event loop never ran.
        QVERIFY2(log.paints >= 2 * rings, qPrintable(QString::number(log.paints)));
        // The bar is left full and the window hidden; the next fade has to start over from there.
        QCOMPARE(Form3->ProgressBar1->value(), Form3->ProgressBar1->maximum());
        QVERIFY(!Form3->isVisible());

        // The frame went first and is not drawn again.
        Image expected = source.clone();
        // The expected picture is faded from the unframed source, so any frame pixels blended into
        // the result would show up as a difference.
        tavirel::fadeEdges(expected, rings, fadeColor);
        QVERIFY(samePixels(f.workingImage(), expected));
        QVERIFY(!FrameShown);
        QCOMPARE(LastFrameWidth, lastWidth);
        QCOMPARE(f.SpinEdit1->text(), bandText);

        // Fading again works on the faded picture; a reload brings the source back.
        fade();
        // Applied on top of the first result, since a second click fades what is on the form and
        // not the source.
        tavirel::fadeEdges(expected, rings, fadeColor);
        QVERIFY(samePixels(f.workingImage(), expected));
        QTest::mouseClick(f.SpeedButton5, Qt::LeftButton);
        // The framed picture is compared only where opposite bands leave something between them:
        // 40x30 with band 7 qualifies as 14 < 30, 100x5 with band 10 does not as 20 > 5.
        if (2 * rings < size.width() && 2 * rings < size.height())
            QVERIFY(samePixels(f.workingImage(), framed(source, rings)));
        QVERIFY(FrameShown);
    }

    void bandPixelsByRing()
    {
        // Black over a 100 x 80 picture with band 10: the band's pixels become
        // pixel * ring / 11 once, everything inside stays.
        AnsweredForm &f = *m_form;
        const Image source = patterned(100, 80);
        open(source);
        setSliders(255, 255, 255);
        QCOMPARE(f.StaticText2->text(), QStringLiteral("000000"));
        fade();
        const Image &result = f.workingImage();
        int changed = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const Color p = source.pixel(x, y);
                // The distance to the nearest edge plus one, so the outermost pixels are ring 1
                // and (3, 5) is ring 4. There a channel of 200 becomes 200 * 4 / 11 = 72.
                const int ring = std::min({x, y, 99 - x, 79 - y}) + 1;
                Color want = p;
                if (ring <= 10)
                    want = {std::uint8_t(p.red * ring / 11), std::uint8_t(p.green * ring / 11),
                            std::uint8_t(p.blue * ring / 11)};
                if (!(result.pixel(x, y) == want))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                // Any channel above zero shrinks in the band, since ring / 11 is below 1, so each
                // band pixel counts once unless it was black already.
                changed += !(want == p);
            }
        // 8000 pixels minus the untouched 80x60 middle leaves 3200. The match also relies on the
        // pattern having no black pixel in the band.
        QCOMPARE(changed, 100 * 80 - 80 * 60);

        // White at band 1: the outer ring becomes (255 + p) / 2; the frame
        // the width change draws is gone first.
        const Image before = f.workingImage().clone();
        f.SpinEdit1->setText(QStringLiteral("1"));
        setSliders(0, 0, 0);
        fade();
        const Color corner = before.pixel(0, 0);
        // With band 1 the divisor is 2, so ring 1 is half fade colour and half picture: a channel
        // of 20 gives (255 + 20) / 2 = 137.
        QCOMPARE(f.workingImage().pixel(0, 0),
                 (Color{std::uint8_t((255 + corner.red) / 2), std::uint8_t((255 + corner.green) / 2),
                        std::uint8_t((255 + corner.blue) / 2)}));
        // This pixel is in ring 2, just inside the one-pixel band, and must stay as it was.
        QCOMPARE(f.workingImage().pixel(1, 1), before.pixel(1, 1));
    }

    void fadeRepaintsTheBand()
    {
        AnsweredForm &f = *m_form;
        open(patterned(300, 200));
        // Lets the painting caused by opening finish before recording starts; otherwise a full
        // repaint would cover the middle and break the last check.
        QApplication::processEvents();
        QRegion painted;
        class Recorder : public QObject {
        public:
            QRegion *region = nullptr;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // The regions of all paint events are united, so the band may be repainted in one
                // go or in several parts.
                if (event->type() == QEvent::Paint)
                    *region += static_cast<QPaintEvent *>(event)->region();
                return false;
            }
        } recorder;
        recorder.region = &painted;
        f.Image1->installEventFilter(&recorder);
        fade();
        // Delivers repaints that the fade merely requested, before the recorder is taken off.
        QApplication::processEvents();
        f.Image1->removeEventFilter(&recorder);
        // Four strips of band width 10 along the edges: the bottom one starts at 200 - 10 = 190,
        // the right one at 300 - 10 = 290. The centre must stay out, so the view does not repaint
        // everything.
        QVERIFY(painted.contains(QRect(0, 0, 300, 10)));
        QVERIFY(painted.contains(QRect(0, 190, 300, 10)));
        QVERIFY(painted.contains(QRect(0, 0, 10, 200)));
        QVERIFY(painted.contains(QRect(290, 0, 10, 200)));
        QVERIFY(!painted.contains(QPoint(150, 100)));
    }

    void progressWindowPlacement()
    {
        AnsweredForm &f = *m_form;
        open(patterned(30, 30));
        ProgressLog first = fade();
        QVERIFY(!first.places.isEmpty());
        // Centred by its outer frame, which the platform knows once it is shown.
        QRect centred(QPoint(), Form3->frameGeometry().size());
        centred.moveCenter(Form3->screen()->availableGeometry().center());
        for (const QPoint &p : first.places)
            QCOMPARE(p, centred.topLeft());

        // Moved by the user, it reappears where it was.
        Form3->move(100, 120);
        ProgressLog second = fade();
        QVERIFY(!second.places.isEmpty());
        for (const QPoint &p : second.places)
            QCOMPARE(p, QPoint(100, 120));
        QVERIFY(!Form3->isVisible());
        QCOMPARE(f.errors, QStringList());
    }
};

int main(int argc, char **argv)
{
    // Built before the settings and the test object, since no widget may be created without an
    // application; it is also destroyed last.
    tavirel::app::TavirelApplication app(argc, argv);
    tavirel::app::PrivateSettings settings;
    TestFade test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fade.moc"
