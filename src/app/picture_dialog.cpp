#include "picture_dialog.h"
#include "screen_placement.h"

#include "qt_bridge.h"
#include "readers/reader.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace tavirel::app {

QStringList nameFilterEntries(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString mask = parts[i + 1];
        mask.replace(u';', u' ');
        entries << parts[i] + QStringLiteral(" (") + mask + u')';
    }
    return entries;
}

PreviewWindow::PreviewWindow(const QImage &picture, QWidget *parent)
    : QDialog(parent, Qt::Tool), m_picture(picture)
{
    setWindowTitle(QStringLiteral("Preview"));
    setModal(true);
    setSizeGripEnabled(false);
    resize(m_picture.size().expandedTo(QSize(1, 1)));
    tavirel::app::centreOnScreen(*this);
}

void PreviewWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(rect(), m_picture);
}

namespace {

// Draws the picture where the pane shows it: at natural size and centred
// when it fits, otherwise shrunk with its aspect kept, from the top-left.
class PaneArea : public QWidget {
public:
    explicit PaneArea(const PicturePreview *owner, QWidget *parent) : QWidget(parent), m_owner(owner)
    {
        setMinimumSize(150, 150);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QImage &pic = m_owner->picture();
        if (pic.isNull()) {
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("(None)"));
            return;
        }
        QRect target(QPoint(), pic.size());
        if (pic.width() <= width() && pic.height() <= height()) {
            target.moveCenter(rect().center());
        } else {
            const QSize fitted = pic.size().scaled(size(), Qt::KeepAspectRatio);
            target = QRect(QPoint(), fitted);
        }
        painter.drawImage(target, pic);
    }

private:
    const PicturePreview *m_owner;
};

} // namespace

PicturePreview::PicturePreview(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    m_caption = new QLabel(QStringLiteral("Picture:"), this);
    m_button = new QToolButton(this);
    m_button->setText(QStringLiteral("..."));
    m_button->setEnabled(false);
    top->addWidget(m_caption, 1);
    top->addWidget(m_button);
    m_pane = new PaneArea(this, this);
    m_pane->installEventFilter(this);
    layout->addLayout(top);
    layout->addWidget(m_pane, 1);
    connect(m_button, &QToolButton::clicked, this, &PicturePreview::openPreview);
}

void PicturePreview::showFile(const QString &path)
{
    m_picture = QImage();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        try {
            auto picture = tavirel::loadPicture(QFile::encodeName(path).toStdString(),
                                                {.screenDpi = double(logicalDpiX())});
            const Size size = picture->size();
            checkImageSize(size.width, size.height);
            Image image(size.width, size.height);
            picture->draw(image);
            m_picture = wrapImage(image).copy();
        } catch (const std::exception &) {
            // A file the loader cannot read has no preview.
            m_picture = QImage();
        }
    }
    m_caption->setText(m_picture.isNull() ? QStringLiteral("Picture:")
                                          : QString::asprintf(" (%dx%d)", m_picture.width(), m_picture.height()));
    m_button->setEnabled(!m_picture.isNull());
    m_pane->update();
}

QString PicturePreview::caption() const { return m_caption->text(); }

bool PicturePreview::previewEnabled() const { return m_button->isEnabled(); }

QRect PicturePreview::pictureRect() const { return m_pane->geometry(); }

bool PicturePreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pane && event->type() == QEvent::MouseButtonDblClick && !m_picture.isNull()) {
        openPreview();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PicturePreview::openPreview()
{
    if (m_picture.isNull())
        return;
    PreviewWindow window(m_picture, this);
    window.exec();
}

PictureDialog::PictureDialog(QFileDialog::AcceptMode mode, const QString &filter, QWidget *parent)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::HideNameFilterDetails);
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(mode);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters(nameFilterEntries(filter));
    m_lastFilter = nameFilters().value(0);

    m_preview = new PicturePreview(this);
    if (auto *grid = qobject_cast<QGridLayout *>(layout()))
        grid->addWidget(m_preview, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(this, &QFileDialog::currentChanged, m_preview, &PicturePreview::showFile);
}

std::optional<QString> PictureDialog::run()
{
    selectNameFilter(m_lastFilter);
    if (!m_lastName.isEmpty())
        selectFile(m_lastName);
    m_preview->showFile(QString());
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    // selectedNameFilter() gives the shown text only; keep the whole entry.
    const QString shown = selectedNameFilter();
    for (const QString &entry : nameFilters())
        if (entry == shown || entry.startsWith(shown + QStringLiteral(" (")))
            m_lastFilter = entry;
    m_lastName = files.first();
    return m_lastName;
}

void PictureDialog::done(int result)
{
    // The dialog is only hidden between runs; a completion list left open
    // by Enter would otherwise stay on the screen.
    for (QCompleter *completer : findChildren<QCompleter *>())
        if (QAbstractItemView *popup = completer->popup())
            popup->hide();
    QFileDialog::done(result);
}

void PictureDialog::rememberName(const QString &path)
{
    m_lastName = path;
    selectFile(path);
}

} // namespace tavirel::app
