#include "picture_dialog.h"
#include "screen_placement.h"

#include "qt_bridge.h"
#include "window_readers.h"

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

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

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
    tavirel::app::centreWhenShown(*this, true);
}

void PreviewWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_picture);
}

bool fitsPreviewBudget(Size size)
{
    return size.width > 0 && size.height > 0 &&
           std::int64_t(size.width) * std::int64_t(size.height) <= kMaxPreviewPixels;
}

namespace {

// A QImage over the image's pixels that owns the image: every copy of it,
// the pane's and the preview window's, shares the one buffer.
QImage adoptImage(std::unique_ptr<Image> image)
{
    const QImage view = wrapImage(std::as_const(*image));
    if (view.isNull())
        return {};
    QImage owner(view.constBits(), view.width(), view.height(), view.bytesPerLine(), view.format(),
                 [](void *info) { delete static_cast<Image *>(info); }, image.get());
    if (!owner.isNull())
        image.release();
    return owner;
}

QImage decodePicture(Picture &picture)
{
    try {
        const Size size = picture.size();
        auto image = std::make_unique<Image>(size.width, size.height);
        picture.draw(*image);
        return adoptImage(std::move(image));
    } catch (const std::exception &) {
        // A file whose pixels cannot be read has no preview.
        return {};
    }
}

} // namespace

// Draws one picture at a time on its own thread. A job still waiting when a
// newer one comes is dropped unstarted; a running one cannot be stopped, so
// its result carries its ticket, and one already stale is dropped here.
class PreviewDecoder {
public:
    using Delivery = std::function<void(std::uint64_t ticket, const QImage &picture)>;

    explicit PreviewDecoder(Delivery deliver) : m_deliver(std::move(deliver)), m_thread([this] { run(); }) {}

    // Waits for a running job to finish; its result is dropped.
    ~PreviewDecoder()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // Tickets grow with each call to submit or cancel.
    void submit(std::uint64_t ticket, std::unique_ptr<Picture> picture) { replace(ticket, std::move(picture)); }
    void cancel(std::uint64_t ticket) { replace(ticket, nullptr); }

private:
    void replace(std::uint64_t ticket, std::unique_ptr<Picture> picture)
    {
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_next, picture);
            m_latest = ticket;
        }
        m_wake.notify_one();
        // The job it replaced, if any, goes here, outside the lock.
    }

    void run()
    {
        for (;;) {
            std::unique_ptr<Picture> picture;
            std::uint64_t ticket = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || m_next; });
                if (m_stopping)
                    return;
                picture = std::move(m_next);
                ticket = m_latest;
            }
            const QImage decoded = decodePicture(*picture);
            picture.reset();
            bool current = false;
            {
                std::lock_guard lock(m_mutex);
                current = ticket == m_latest && !m_stopping;
            }
            if (current)
                m_deliver(ticket, decoded);
        }
    }

    Delivery m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<Picture> m_next;
    std::uint64_t m_latest = 0;
    bool m_stopping = false;
    std::thread m_thread; // last, so it starts with everything above in place
};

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
            // Blank while decoding, so a quick picture does not flash "(None)" first.
            if (!m_owner->isDecoding())
                painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("(None)"));
            return;
        }
        QRect target(QPoint(), pic.size());
        if (pic.width() <= width() && pic.height() <= height()) {
            target.moveCenter(rect().center());
        } else {
            // Scaled while painting: a shrunk copy per paint would cost more.
            const QSize fitted = pic.size().scaled(size(), Qt::KeepAspectRatio);
            target = QRect(QPoint(), fitted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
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
    m_decoder = std::make_unique<PreviewDecoder>([this](std::uint64_t ticket, const QImage &picture) {
        QMetaObject::invokeMethod(
            this, [this, ticket, picture] { showDecoded(ticket, picture); }, Qt::QueuedConnection);
    });
}

// Joins the decoder's thread first; a result still queued for the pane goes
// with the QObject's posted events.
PicturePreview::~PicturePreview() = default;

void PicturePreview::showFile(const QString &path)
{
    ++m_ticket;
    std::unique_ptr<Picture> picture;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        try {
            // Drawn once: the readers then keep no decoded copy and most leave
            // the pixels to draw(), so loading reads little more than the header.
            picture = loadPicture(windowReaders(), QFile::encodeName(path).toStdString(),
                                  {.drawOnce = true, .screenDpi = double(logicalDpiX())});
        } catch (const std::exception &) {
            // A file the loader cannot read has no preview.
        }
    }
    if (!picture) {
        m_decoder->cancel(m_ticket);
        showNone();
        return;
    }
    const Size size = picture->size();
    m_caption->setText(QString::asprintf(" (%dx%d)", size.width, size.height));
    m_decoding = fitsPreviewBudget(size);
    if (m_decoding)
        m_decoder->submit(m_ticket, std::move(picture));
    else
        m_decoder->cancel(m_ticket);
    setPicture(QImage());
}

void PicturePreview::showDecoded(std::uint64_t ticket, const QImage &picture)
{
    if (ticket != m_ticket)
        return;
    m_decoding = false;
    if (picture.isNull()) {
        showNone();
        return;
    }
    setPicture(picture);
    emit pictureShown();
}

void PicturePreview::showNone()
{
    m_decoding = false;
    m_caption->setText(QStringLiteral("Picture:"));
    setPicture(QImage());
}

void PicturePreview::setPicture(const QImage &picture)
{
    m_picture = picture;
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
    // The window's copy shares the pixels and keeps them alive on its own.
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
    centreWhenShown(*this, true, CentreOn::Owner);
}

std::optional<QString> PictureDialog::run()
{
    selectNameFilter(m_lastFilter);
    if (!m_lastName.isEmpty())
        selectFile(m_lastName);
    m_preview->showFile(QString());
    // Placed before it maps, by the frame it will get. Left to itself, Qt
    // puts the client area of a window not yet framed where it meant the
    // frame's corner to be.
    centreBeforeShowing(*this, CentreOn::Owner);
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
    // Nor should the pane hold a decoded picture while nobody sees it.
    m_preview->showFile(QString());
    QFileDialog::done(result);
}

void PictureDialog::rememberName(const QString &path)
{
    m_lastName = path;
    selectFile(path);
}

} // namespace tavirel::app
