/*
 * Drives the picture dialog, its preview pane and the preview window through Qt Test, under a
 * temporary home folder that main sets up before the application starts. The anonymous namespace
 * builds the awkward inputs: BMP headers without pixels, a PNG with damaged data, and an event
 * filter that changes the selection mid-delivery. TestPictureDialog writes its pictures into one
 * temporary folder shared by the tests, and a slot ending in _data supplies the rows for the slot
 * it is named after. Modal runs are answered by zero-delay timers queued beforehand. Slots run in
 * declaration order, which the final check on the home folder depends on.
 */
#include "application.h"
#include "picture_dialog.h"

#include "core/image.h"
#include "writer/bmp_writer.h"

#include <QBuffer>
#include <QColorDialog>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QImageWriter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdint>
#include <cstdlib>
#include <optional>

using tavirel::app::PictureDialog;
using tavirel::app::PicturePreview;
using tavirel::app::PreviewWindow;
using tavirel::Size;

namespace {

// Labels and pattern lists alternate between the bars, giving six pairs. Their order matters: the
// tests below pick entries by index, 1 being Windows Bitmap and 2 CompuServe GIF.
const QString kOpenFilter = QStringLiteral(
    "All (*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png|"
    "Windows Bitmap (*.bmp)|*.bmp|CompuServe GIF|*.gif|Windows Icon (*.ico)|*.ico|"
    "JPEG Format (*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable Network Graphics|*.png");

// Walks the whole tree, hidden files and those in hidden folders such as .config included. Folders
// themselves are not listed, so a tree of empty folders gives an empty list.
QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The home the test runs with; set before the application exists.
QTemporaryDir *g_home = nullptr;

// A 24-bit BMP of 54 bytes: the headers only, whatever size they claim.
QByteArray bmpHeader(std::int32_t width, std::int32_t height)
{
    // Every header field not set below stays zero, including the compression field, where zero
    // means plain uncompressed pixels.
    QByteArray bytes(54, '\0');
    // Stores the low n bytes of v in little-endian order, as BMP fields need. For example 8193,
    // which is 0x2001, written over four bytes becomes 01 20 00 00.
    auto put = [&](int at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes[at + i] = char(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(10, 54, 4); // pixel data offset: the end of the file
    put(14, 40, 4); // info header size
    put(18, std::uint32_t(width), 4);
    // A negative height marks a top-down bitmap. The cast keeps its two's complement bits, so
    // -35000 is stored as 4294932296 and reads back as -35000 when taken as signed.
    put(22, std::uint32_t(height), 4);
    put(26, 1, 2);  // planes
    put(28, 24, 2); // bits per pixel
    return bytes;
}

// A PNG whose header reads but whose pixel data fails its checksum.
QByteArray pngWithBrokenPixels()
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(picture);
    QByteArray bytes = buffer.data();
    // A PNG chunk is its length, its four-letter type, its data and a checksum over type and data.
    // Offset 6 from the type is therefore the third data byte, and changing it breaks the IDAT
    // checksum while the earlier header chunk, with the 16x16 size, stays intact.
    const qsizetype idat = bytes.indexOf("IDAT");
    if (idat >= 0 && idat + 6 < bytes.size())
        bytes[idat + 6] = char(bytes[idat + 6] ^ 0x55);
    return bytes;
}

// Picks another file the moment the first decoded result reaches the pane,
// before the pane has looked at it: the result is then stale on arrival.
class PickOnArrival : public QObject {
public:
    // As an event filter this object sees each event sent to the preview before the preview does.
    // It keeps a reference, so the preview must outlive it.
    PickOnArrival(PicturePreview &preview, QString newer) : m_preview(preview), m_newer(std::move(newer))
    {
        preview.installEventFilter(this);
    }
    bool fired() const { return m_fired; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Results posted to an object through a queued call arrive as MetaCall events. The flag is
        // set before showFile so that only the first one triggers a new selection, even if more
        // follow for the newer file.
        if (watched == &m_preview && event->type() == QEvent::MetaCall && !m_fired) {
            m_fired = true;
            m_preview.showFile(m_newer);
        }
        // Returning false lets the older result go on to the preview, which is the point: the
        // preview itself has to recognise that it is out of date.
        return false;
    }

private:
    PicturePreview &m_preview;
    QString m_newer;
    bool m_fired = false;
};

} // namespace

class TestPictureDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes a picture of one colour into the shared folder and returns its full path. Reusing a
    // name replaces the earlier file, so tests that share names such as red.bmp must write their
    // own before reading it.
    QString bmp(const QString &name, int w, int h, tavirel::Color colour = tavirel::kWhite)
    {
        const QString path = m_dir.filePath(name);
        tavirel::Image image(w, h);
        image.fill(colour);
        tavirel::saveBmp(image, QFile::encodeName(path).toStdString());
        return path;
    }

    // Returns an empty string when the file cannot be opened or is written short, so callers can
    // check the result with isEmpty().
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Finds the child widget under the middle of the picture area and renders it to an image, so
    // the point is in that widget's own coordinates. Without a child there the result is an
    // invalid colour, which equals neither red nor blue.
    static QColor paneColourAt(const PicturePreview &preview, QPoint at)
    {
        QWidget *pane = preview.childAt(preview.pictureRect().center());
        return pane ? pane->grab().toImage().pixelColor(at) : QColor();
    }

private slots:
    // The patterns are appended in parentheses with spaces instead of semicolons, even when the
    // label already ends in parentheses. That is why "Windows Bitmap (*.bmp)" becomes "Windows
    // Bitmap (*.bmp) (*.bmp)".
    void filterEntries()
    {
        const QStringList entries = tavirel::app::nameFilterEntries(kOpenFilter);
        const QStringList expected{
            "All (*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png) (*.bmp *.gif *.ico *.jpg *.jpeg *.png)",
            "Windows Bitmap (*.bmp) (*.bmp)",
            "CompuServe GIF (*.gif)",
            "Windows Icon (*.ico) (*.ico)",
            "JPEG Format (*.jpg;*.jpeg) (*.jpg *.jpeg)",
            "Portable Network Graphics (*.png)",
        };
        QCOMPARE(entries, expected);
    }

    void dialogShowsFilterTextsAndMatches()
    {
        PictureDialog dialog(QFileDialog::AcceptOpen, kOpenFilter);
        // This is looked up by the object name inside Qt's own file dialog, so it depends on the
        // native dialog being off, which is checked further down.
        auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(combo);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        QCOMPARE(shown, (QStringList{"All (*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png)", "Windows Bitmap (*.bmp)",
                                     "CompuServe GIF", "Windows Icon (*.ico)", "JPEG Format (*.jpg;*.jpeg)",
                                     "Portable Network Graphics"}));
        QCOMPARE(dialog.selectedNameFilter(), shown.first());
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        // AnyFile lets a name be confirmed though no such file exists; the next test does so with
        // missing.gif.
        QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
        QVERIFY(dialog.defaultSuffix().isEmpty());
    }

    void rememberConfirmedFilterAndName()
    {
        PictureDialog dialog(QFileDialog::AcceptOpen, kOpenFilter);
        dialog.setDirectory(m_dir.path());
        const QString wanted = m_dir.filePath(QStringLiteral("missing.gif"));
        // The timer is queued before run() and fires once the dialog's event loop is going, so the
        // lambda plays the user while run() is still waiting.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.selectNameFilter(dialog.nameFilters().at(2));
            dialog.selectFile(wanted);
            // accept() is protected in QFileDialog but public in QDialog. The call through the
            // base class compiles and, being virtual, still reaches the file dialog's version.
            static_cast<QDialog &>(dialog).accept();
        });
        QCOMPARE(dialog.run(), std::optional<QString>(wanted));
        // The remembered filter is the full entry with its patterns, whereas selectedNameFilter()
        // gives only the label shown, as the check on filterAtStart expects.
        QCOMPARE(dialog.rememberedFilter(), QStringLiteral("CompuServe GIF (*.gif)"));

        // Next time it starts there; a Cancel keeps what was confirmed.
        QString filterAtStart;
        QStringList filesAtStart;
        QTimer::singleShot(0, &dialog, [&] {
            filterAtStart = dialog.selectedNameFilter();
            filesAtStart = dialog.selectedFiles();
            // A different filter is chosen before cancelling, so the last comparison would fail if
            // a mere selection were remembered.
            dialog.selectNameFilter(dialog.nameFilters().at(1));
            dialog.reject();
        });
        QCOMPARE(dialog.run(), std::nullopt);
        QCOMPARE(filterAtStart, QStringLiteral("CompuServe GIF"));
        QCOMPARE(filesAtStart, QStringList{wanted});
        QCOMPARE(dialog.rememberedFilter(), QStringLiteral("CompuServe GIF (*.gif)"));
    }

    // Each run is centred over the owner where the owner is now, kept on its
    // screen; the owner starts centred and is then moved.
    void centredOverItsOwner_data()
    {
        QTest::addColumn<QPoint>("moveBy");
        QTest::addColumn<bool>("clamped");
        QTest::newRow("owner moved right and down") << QPoint(60, 40) << false;
        QTest::newRow("owner moved left and up") << QPoint(-50, -30) << false;
        // A move this far takes the owner beyond the top left of the screen area. The dialog
        // cannot stay centred there and has to stop at the area's corner.
        QTest::newRow("owner at the corner: kept on the screen") << QPoint(-2000, -2000) << true;
    }
    void centredOverItsOwner()
    {
        QFETCH(QPoint, moveBy);
        QFETCH(bool, clamped);
        QWidget owner;
        owner.resize(500, 300);
        const QRect area = owner.screen()->availableGeometry();
        // Half of 500 by 300 is subtracted, which puts the owner's middle on the middle of the
        // available area.
        owner.move(area.center() - QPoint(250, 150));
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        PictureDialog dialog(QFileDialog::AcceptOpen, kOpenFilter, &owner);
        dialog.setDirectory(m_dir.path());
        // The frame is read while the dialog is open, then reject() lets run() return. The same
        // dialog object serves both runs, so the second one shows whether the position is worked
        // out anew.
        auto frameWhenRun = [&] {
            QRect frame;
            QTimer::singleShot(0, &dialog, [&] {
                frame = dialog.frameGeometry();
                dialog.reject();
            });
            dialog.run();
            return frame;
        };
        const auto overOwner = [&](const QRect &frame) {
            const QPoint off = frame.center() - owner.frameGeometry().center();
            // One pixel of slack covers integer rounding: QRect::center() of a 500 wide rectangle
            // starting at 0 is 249, so odd and even sizes cannot always share a centre.
            return qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
        };
        const QRect first = frameWhenRun();
        QVERIFY2(overOwner(first), qPrintable(QStringLiteral("first run at %1,%2").arg(first.x()).arg(first.y())));

        owner.move(owner.pos() + moveBy);
        const QRect next = frameWhenRun();
        QCOMPARE(next.size(), first.size());
        if (clamped) {
            QCOMPARE(next.topLeft(), area.topLeft());
        } else {
            QVERIFY2(overOwner(next), qPrintable(QStringLiteral("next run at %1,%2").arg(next.x()).arg(next.y())));
            QVERIFY(area.contains(next));
        }
    }

    // The size shows at once; the pixels, or "Picture:" when they fail, once decoded.
    void previewPane_data()
    {
        // captionAtOnce is checked before any event is processed and caption after decoding ends.
        // They differ only for broken.png, whose header gives 16x16 before its pixels fail. An
        // invalid size means that no picture is expected.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("captionAtOnce");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("size");
        QTest::newRow("bitmap") << "640x480.bmp" << " (640x480)" << " (640x480)" << QSize(640, 480);
        QTest::newRow("small bitmap") << "3x2.bmp" << " (3x2)" << " (3x2)" << QSize(3, 2);
        QTest::newRow("nothing selected") << "" << "Picture:" << "Picture:" << QSize();
        QTest::newRow("undecodable") << "broken.bmp" << "Picture:" << "Picture:" << QSize();
        QTest::newRow("pixels undecodable") << "broken.png" << " (16x16)" << "Picture:" << QSize();
        QTest::newRow("unknown kind") << "notes.txt" << "Picture:" << "Picture:" << QSize();
        QTest::newRow("missing") << "missing.png" << "Picture:" << "Picture:" << QSize();
        QTest::newRow("folder") << "." << "Picture:" << "Picture:" << QSize();
    }
    void previewPane()
    {
        QFETCH(QString, file);
        QFETCH(QString, captionAtOnce);
        QFETCH(QString, caption);
        QFETCH(QSize, size);
        bmp(QStringLiteral("640x480.bmp"), 640, 480);
        bmp(QStringLiteral("3x2.bmp"), 3, 2);
        QVERIFY(!writeFile(QStringLiteral("broken.png"), pngWithBrokenPixels()).isEmpty());
        // Both files begin with the BMP signature but have no valid header after it.
        for (const char *name : {"broken.bmp", "notes.txt"})
            QVERIFY(!writeFile(QString::fromLatin1(name), "BM garbage").isEmpty());
        PicturePreview preview;
        // An empty name is passed on as an empty string, since joining it to the folder would name
        // the folder itself, a case that has its own row.
        preview.showFile(file.isEmpty() ? QString() : m_dir.filePath(file));
        QCOMPARE(preview.caption(), captionAtOnce);
        QTRY_VERIFY(!preview.isDecoding());
        QCOMPARE(preview.caption(), caption);
        // A null picture reports a size of 0x0, while a default QSize is -1x-1, hence the mapping.
        QCOMPARE(preview.picture().size(), size.isValid() ? size : QSize(0, 0));
        QCOMPARE(preview.previewEnabled(), size.isValid());
    }

    // Centred at natural size when it fits; else shrunk from the top-left.
    void paneDrawsThePicture()
    {
        PicturePreview preview;
        preview.resize(300, 300);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        const QSize pane = preview.pictureRect().size();
        // The pane must be smaller than 400 both ways, or the 1600x400 picture below would not
        // need shrinking in each direction.
        QVERIFY(pane.width() < 400 && pane.height() < 400);

        preview.showFile(bmp(QStringLiteral("red.bmp"), 20, 10, {255, 0, 0}));
        QTRY_VERIFY(preview.previewEnabled());
        const QPoint centre(pane.width() / 2, pane.height() / 2);
        QCOMPARE(paneColourAt(preview, centre), QColor(Qt::red));
        // The picture is 10 rows high and centred, so it reaches about 5 rows from the middle; 8
        // rows down is already background.
        QVERIFY(paneColourAt(preview, centre + QPoint(0, 8)) != QColor(Qt::red));
        QVERIFY(paneColourAt(preview, QPoint(1, 1)) != QColor(Qt::red));

        // Four times wider than tall: it fills the width, a quarter of it down.
        preview.showFile(bmp(QStringLiteral("wide.bmp"), 1600, 400, {0, 0, 255}));
        QTRY_VERIFY(preview.previewEnabled());
        // At 1600x400 the height is a quarter of the width, so a pane 280 wide would show 70 rows.
        // The samples stay a pixel or two inside or outside the edges to avoid rounding there.
        const int shownHeight = pane.width() / 4;
        QCOMPARE(paneColourAt(preview, QPoint(1, 1)), QColor(Qt::blue));
        QCOMPARE(paneColourAt(preview, QPoint(pane.width() - 2, shownHeight - 2)), QColor(Qt::blue));
        QVERIFY(paneColourAt(preview, QPoint(1, shownHeight + 2)) != QColor(Qt::blue));
    }

    // Headers cost nothing to read; a picture past the budget is never decoded.
    void previewBudget_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("20000 x 35000") << 20000 << 35000;
        // 8192 x 8193 is 67117056 pixels, one row of 8192 more than the 67108864 allowed.
        QTest::newRow("one row past 64 Mi pixels") << 8192 << 8193;
        QTest::newRow("top-down 20000 x 35000") << 20000 << -35000;
    }
    void previewBudget()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        const QString path = writeFile(QStringLiteral("huge.bmp"), bmpHeader(width, height));
        QVERIFY(!path.isEmpty());
        PicturePreview preview;
        preview.showFile(path);
        // The caption shows the height without its sign, so the top-down row also reads
        // 20000x35000.
        QCOMPARE(preview.caption(), QString::asprintf(" (%dx%d)", width, std::abs(height)));
        QVERIFY(!preview.isDecoding());
        QVERIFY(preview.picture().isNull());
        QVERIFY(!preview.previewEnabled());
        // No job was started, so nothing turns up later either.
        QSignalSpy shown(&preview, &PicturePreview::pictureShown);
        // Waiting runs the event loop, which gives a wrongly started job the chance to deliver its
        // result and be counted.
        QTest::qWait(50);
        QCOMPARE(shown.count(), 0);
        QVERIFY(preview.picture().isNull());
    }

    void budgetBoundary_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fits");
        QTest::newRow("8192 x 8192, the whole budget") << 8192 << 8192 << true;
        QTest::newRow("8193 x 8192") << 8193 << 8192 << false;
        // This is 64 wide and 1048576 high, again exactly 67108864 pixels, so the limit is on the
        // area whatever the shape.
        QTest::newRow("one row of 64 Mi") << 64 << (1 << 20) << true;
        QTest::newRow("one row of 64 Mi + 1") << (64 << 20) + 1 << 1 << false;
        // The true product is about 4.6 x 10^18, but its low 32 bits are just 1, so a product
        // taken in 32 bits would seem to fit.
        QTest::newRow("largest sides, product overflows 32 bits") << INT32_MAX << INT32_MAX << false;
        QTest::newRow("65536 x 65536, product wraps to 0 in 32 bits") << 65536 << 65536 << false;
        // A side of zero gives no pixels, yet it must not count as fitting.
        QTest::newRow("empty") << 0 << 5 << false;
    }
    void budgetBoundary()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, fits);
        QCOMPARE(tavirel::app::fitsPreviewBudget(Size{width, height}), fits);
    }

    // Whenever the older result turns up, only the newer file's outcome is shown.
    void newerSelectionWins_data()
    {
        // With onArrival false the newer file is chosen straight after the older one, before any
        // event runs. With true it is chosen by PickOnArrival while the older result is being
        // delivered.
        QTest::addColumn<bool>("onArrival");
        QTest::addColumn<QString>("newer");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("size");
        QTest::newRow("picked at once") << false << "blue.bmp" << " (3x2)" << QSize(3, 2);
        QTest::newRow("picked as the older result arrives") << true << "blue.bmp" << " (3x2)" << QSize(3, 2);
        QTest::newRow("newer is over the budget") << true << "huge.bmp" << " (20000x35000)" << QSize();
        QTest::newRow("newer is unreadable") << true << "broken.bmp" << "Picture:" << QSize();
        QTest::newRow("selection cleared") << true << "" << "Picture:" << QSize();
    }
    void newerSelectionWins()
    {
        QFETCH(bool, onArrival);
        QFETCH(QString, newer);
        QFETCH(QString, caption);
        QFETCH(QSize, size);
        // The older picture differs from blue.bmp in both size and colour, so a leftover from it
        // shows up in the checks on either.
        const QString older = bmp(QStringLiteral("red.bmp"), 640, 480, {255, 0, 0});
        bmp(QStringLiteral("blue.bmp"), 3, 2, {0, 0, 255});
        QVERIFY(!writeFile(QStringLiteral("huge.bmp"), bmpHeader(20000, 35000)).isEmpty());
        QVERIFY(!writeFile(QStringLiteral("broken.bmp"), "BM garbage").isEmpty());
        const QString newerPath = newer.isEmpty() ? QString() : m_dir.filePath(newer);

        PicturePreview preview;
        QList<QSize> shown;
        // Each announcement is recorded with the size held at that moment. The list must end up
        // with the newer size alone, or empty, so even a brief showing of the older picture fails
        // the test.
        connect(&preview, &PicturePreview::pictureShown, this, [&] { shown << preview.picture().size(); });
        // Declared after the preview so that it is destroyed first, as it holds a reference to it.
        std::optional<PickOnArrival> picker;
        preview.showFile(older);
        if (onArrival)
            picker.emplace(preview, newerPath);
        else
            preview.showFile(newerPath);
        QTRY_VERIFY(!preview.isDecoding());
        // Without this check the row could pass with no late selection having taken place.
        if (picker)
            QVERIFY(picker->fired());

        QCOMPARE(preview.caption(), caption);
        QCOMPARE(shown, size.isValid() ? QList<QSize>{size} : QList<QSize>{});
        QCOMPARE(preview.picture().size(), size.isValid() ? size : QSize(0, 0));
        if (size.isValid())
            QCOMPARE(preview.picture().pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(preview.previewEnabled(), size.isValid());
    }

    void previewOpensFromPaneAndButton()
    {
        PicturePreview preview;
        preview.resize(300, 300);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.showFile(bmp(QStringLiteral("p.bmp"), 64, 48, {0, 128, 0}));
        QWidget *pane = preview.childAt(preview.pictureRect().center());
        QVERIFY(pane);
        auto *button = preview.findChild<QToolButton *>();
        QVERIFY(button);
        // The button is enabled only after the picture is decoded, so this wait has to come before
        // the double click as well.
        QTRY_VERIFY(button->isEnabled());

        QStringList opened;
        // This must be called before each click. The timer needs an event loop that runs inside
        // the click, because the results are compared directly afterwards with no wait.
        auto expectPreview = [&] {
            QTimer::singleShot(0, [&] {
                auto *window = qobject_cast<PreviewWindow *>(QApplication::activeModalWidget());
                // If no preview window is open nothing is recorded, and the final comparison,
                // which expects two entries, fails.
                if (!window)
                    return;
                const QColor centre = window->grab().toImage().pixelColor(window->rect().center());
                opened << QStringLiteral("%1 %2x%3 %4")
                              .arg(window->windowTitle())
                              .arg(window->width())
                              .arg(window->height())
                              .arg(centre.name());
                // Escape closes the modal window, which lets the click that opened it return.
                QTest::keyClick(window, Qt::Key_Escape);
            });
        };
        expectPreview();
        QTest::mouseDClick(pane, Qt::LeftButton);
        expectPreview();
        button->click();
        QCOMPARE(opened, (QStringList{"Preview 64x48 #008000", "Preview 64x48 #008000"}));
    }

    void previewWindow()
    {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::red);
        PreviewWindow window(picture);
        QCOMPARE(window.windowTitle(), QStringLiteral("Preview"));
        QVERIFY(window.windowFlags() & Qt::Tool);
        QVERIFY(window.isModal());
        QCOMPARE(window.size(), QSize(120, 80));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(300, 50); // resizable, the picture stretched over it
        // The picture is 120 wide, and scaled in proportion to a height of 50 it would be only 75
        // wide. Red at x = 290 therefore needs it stretched to the window's full width.
        QCOMPARE(window.grab().toImage().pixelColor(290, 45), QColor(Qt::red));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // Runs last: Qt writes the dialogs' history when they are destroyed.
    void nothingWrittenToTheRealSettings()
    {
        {
            // The inner block destroys both dialogs before the home folder is examined, so
            // whatever their destructors save is already on disk by then.
            PictureDialog open(QFileDialog::AcceptOpen, kOpenFilter);
            open.setDirectory(m_dir.path());
            QTimer::singleShot(0, &open, [&] { open.reject(); });
            open.run();
            QColorDialog colors;
            // Qt's own dialog is forced here; a custom colour is then set so that the dialog has
            // something to save.
            colors.setOption(QColorDialog::DontUseNativeDialog);
            QColorDialog::setCustomColor(0, QColor(Qt::red));
            colors.show();
            colors.reject();
        }
        // The home folder has been in use since before the application started, so this covers the
        // dialogs of all the earlier tests too.
        QCOMPARE(filesUnder(g_home->path()), QStringList());
    }
};

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the folder outlives the application, the settings
    // object and the tests, and g_home stays valid while they run.
    QTemporaryDir home;
    g_home = &home;
    // Both variables are set before the application is constructed, so that Qt code looking up the
    // home or configuration folder finds the temporary one. XDG_CONFIG_HOME is set too because it
    // takes precedence over HOME/.config.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    tavirel::app::TavirelApplication app(argc, argv);
    // Constructed after the application and destroyed before it, this object is alive during the
    // whole test run.
    tavirel::app::PrivateSettings settings;
    TestPictureDialog test;
    // qExec returns the number of failed tests, so the exit status is zero only when none failed.
    const int failures = QTest::qExec(&test, argc, argv);
    return failures;
}

#include "test_picture_dialog.moc"
