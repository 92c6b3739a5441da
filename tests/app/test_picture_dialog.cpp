#include "application.h"
#include "picture_dialog.h"

#include "core/image.h"
#include "writer/bmp_writer.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using tavirel::app::PictureDialog;
using tavirel::app::PicturePreview;
using tavirel::app::PreviewWindow;

namespace {

const QString kOpenFilter = QStringLiteral(
    "All (*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png)|*.bmp;*.gif;*.ico;*.jpg;*.jpeg;*.png|"
    "Windows Bitmap (*.bmp)|*.bmp|CompuServe GIF|*.gif|Windows Icon (*.ico)|*.ico|"
    "JPEG Format (*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable Network Graphics|*.png");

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

} // namespace

class TestPictureDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString bmp(const QString &name, int w, int h)
    {
        const QString path = m_dir.filePath(name);
        tavirel::saveBmp(tavirel::Image(w, h), QFile::encodeName(path).toStdString());
        return path;
    }

private slots:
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
        QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
        QVERIFY(dialog.defaultSuffix().isEmpty());
    }

    void rememberConfirmedFilterAndName()
    {
        PictureDialog dialog(QFileDialog::AcceptOpen, kOpenFilter);
        dialog.setDirectory(m_dir.path());
        const QString wanted = m_dir.filePath(QStringLiteral("missing.gif"));
        QTimer::singleShot(0, &dialog, [&] {
            dialog.selectNameFilter(dialog.nameFilters().at(2));
            dialog.selectFile(wanted);
            static_cast<QDialog &>(dialog).accept();
        });
        QCOMPARE(dialog.run(), std::optional<QString>(wanted));
        QCOMPARE(dialog.rememberedFilter(), QStringLiteral("CompuServe GIF (*.gif)"));

        // Next time it starts there; a Cancel keeps what was confirmed.
        QString filterAtStart;
        QStringList filesAtStart;
        QTimer::singleShot(0, &dialog, [&] {
            filterAtStart = dialog.selectedNameFilter();
            filesAtStart = dialog.selectedFiles();
            dialog.selectNameFilter(dialog.nameFilters().at(1));
            dialog.reject();
        });
        QCOMPARE(dialog.run(), std::nullopt);
        QCOMPARE(filterAtStart, QStringLiteral("CompuServe GIF"));
        QCOMPARE(filesAtStart, QStringList{wanted});
        QCOMPARE(dialog.rememberedFilter(), QStringLiteral("CompuServe GIF (*.gif)"));
    }

    void previewPane_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("size");
        QTest::newRow("bitmap") << "640x480.bmp" << " (640x480)" << QSize(640, 480);
        QTest::newRow("small bitmap") << "3x2.bmp" << " (3x2)" << QSize(3, 2);
        QTest::newRow("nothing selected") << "" << "Picture:" << QSize();
        QTest::newRow("undecodable") << "broken.bmp" << "Picture:" << QSize();
        QTest::newRow("unknown kind") << "notes.txt" << "Picture:" << QSize();
        QTest::newRow("missing") << "missing.png" << "Picture:" << QSize();
        QTest::newRow("folder") << "." << "Picture:" << QSize();
    }
    void previewPane()
    {
        QFETCH(QString, file);
        QFETCH(QString, caption);
        QFETCH(QSize, size);
        bmp(QStringLiteral("640x480.bmp"), 640, 480);
        bmp(QStringLiteral("3x2.bmp"), 3, 2);
        for (const char *name : {"broken.bmp", "notes.txt"}) {
            QFile f(m_dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("BM garbage");
        }
        PicturePreview preview;
        preview.showFile(file.isEmpty() ? QString() : m_dir.filePath(file));
        QCOMPARE(preview.caption(), caption);
        QCOMPARE(preview.picture().size(), size.isValid() ? size : QSize(0, 0));
        QCOMPARE(preview.previewEnabled(), size.isValid());
    }

    void previewOpensFromPaneAndButton()
    {
        PicturePreview preview;
        preview.resize(300, 300);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.showFile(bmp(QStringLiteral("p.bmp"), 64, 48));
        QWidget *pane = preview.childAt(preview.pictureRect().center());
        QVERIFY(pane);
        auto *button = preview.findChild<QToolButton *>();
        QVERIFY(button && button->isEnabled());

        QStringList opened;
        auto expectPreview = [&] {
            QTimer::singleShot(0, [&] {
                auto *window = qobject_cast<PreviewWindow *>(QApplication::activeModalWidget());
                if (!window)
                    return;
                opened << QStringLiteral("%1 %2x%3").arg(window->windowTitle()).arg(window->width()).arg(window->height());
                QTest::keyClick(window, Qt::Key_Escape);
            });
        };
        expectPreview();
        QTest::mouseDClick(pane, Qt::LeftButton);
        expectPreview();
        button->click();
        QCOMPARE(opened, (QStringList{"Preview 64x48", "Preview 64x48"}));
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
        QCOMPARE(window.grab().toImage().pixelColor(290, 45), QColor(Qt::red));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // Runs last: Qt writes the dialogs' history when they are destroyed.
    void nothingWrittenToTheRealSettings()
    {
        {
            PictureDialog open(QFileDialog::AcceptOpen, kOpenFilter);
            open.setDirectory(m_dir.path());
            QTimer::singleShot(0, &open, [&] { open.reject(); });
            open.run();
            QColorDialog colors;
            colors.setOption(QColorDialog::DontUseNativeDialog);
            QColorDialog::setCustomColor(0, QColor(Qt::red));
            colors.show();
            colors.reject();
        }
        QCOMPARE(filesUnder(g_home->path()), QStringList());
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir home;
    g_home = &home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    tavirel::app::TavirelApplication app(argc, argv);
    tavirel::app::PrivateSettings settings;
    TestPictureDialog test;
    const int failures = QTest::qExec(&test, argc, argv);
    return failures;
}

#include "test_picture_dialog.moc"
