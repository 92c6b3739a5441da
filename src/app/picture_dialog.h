#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QWidget>

#include "core/image.h"

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace tavirel::app {

// Name filters given as "text|mask|text|mask...": each entry shows its text
// exactly and matches each ';'-separated pattern of its mask.
QStringList nameFilterEntries(const QString &filter);

// The modal, resizable "Preview" tool window: the picture stretched to it.
class PreviewWindow : public QDialog {
    Q_OBJECT

public:
    PreviewWindow(const QImage &picture, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
};

// The most pixels the pane decodes: a 64-megapixel picture costs 192 MiB.
inline constexpr std::int64_t kMaxPreviewPixels = std::int64_t(64) << 20;

bool fitsPreviewBudget(Size size);

class PreviewDecoder;

// The pane beside the file controls: the selected picture, its size and a
// button that opens it in the preview window.
class PicturePreview : public QWidget {
    Q_OBJECT

public:
    explicit PicturePreview(QWidget *parent = nullptr);
    ~PicturePreview() override;

    // Reads the file's header and shows its size at once; the pixels follow
    // from a worker thread. Anything the loader cannot read shows none, and a
    // picture over kMaxPreviewPixels shows its size only.
    void showFile(const QString &path);

    // The decoded picture, shared with the preview window; null while none
    // is shown or it is still decoding.
    const QImage &picture() const { return m_picture; }
    bool isDecoding() const { return m_decoding; }
    QString caption() const;
    bool previewEnabled() const;
    // The pane's area where the picture is drawn, relative to the pane widget.
    QRect pictureRect() const;

signals:
    // A decoded picture went up on the pane.
    void pictureShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openPreview();
    void showDecoded(std::uint64_t ticket, const QImage &picture);
    void showNone();
    void setPicture(const QImage &picture);

    std::unique_ptr<PreviewDecoder> m_decoder;
    // Numbers each selection, so that a late result for an older one is dropped.
    std::uint64_t m_ticket = 0;
    bool m_decoding = false;
    QImage m_picture;
    QLabel *m_caption = nullptr;
    QToolButton *m_button = nullptr;
    QWidget *m_pane = nullptr;
};

// An open or save dialog with the preview pane, kept for the whole run so it
// starts with the filter and name confirmed last.
class PictureDialog : public QFileDialog {
    Q_OBJECT

public:
    PictureDialog(QFileDialog::AcceptMode mode, const QString &filter, QWidget *parent = nullptr);

    // Runs the dialog modally; the chosen name, or nothing on Cancel.
    std::optional<QString> run();
    // The name (and filter entry) the next run starts with.
    void rememberName(const QString &path);
    QString rememberedName() const { return m_lastName; }
    QString rememberedFilter() const { return m_lastFilter; }

    PicturePreview *preview() const { return m_preview; }

    void done(int result) override;

private:
    PicturePreview *m_preview = nullptr;
    QString m_lastName;
    QString m_lastFilter;
};

} // namespace tavirel::app
