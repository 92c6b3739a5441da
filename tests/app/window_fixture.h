#pragma once

// The main window with its dialogs and boxes answered by the test, and the
// small pictures the window tests work on.

#include "unit1.h"
#include "unit3.h"

#include "core/image.h"
#include "writer/bmp_writer.h"

#include <QColor>
#include <QFile>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

class AnsweredForm : public TForm1 {
public:
    AnsweredForm()
    {
        // As at start-up: the progress window right after the main window.
        Form3 = new TForm3(this);
    }

    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<std::optional<QColor>> colorAnswers;
    std::deque<bool> replaceAnswers;
    std::function<void()> failOpenDialog; // throws from inside the open handler
    QStringList replaceQuestions;
    QStringList messages;
    QStringList errors;
    int openRuns = 0;
    int saveRuns = 0;
    int colorRuns = 0;
    int terminations = 0;

    void showMessageBox(const QString &text) override { messages << text; }
    void showErrorBox(const QString &text) override { errors << text; }

    // The window's own colour dialog, run for real.
    std::optional<QColor> realColorDialog() { return TForm1::runColorDialog(); }

protected:
    template <typename T> static std::optional<T> next(std::deque<std::optional<T>> &answers)
    {
        if (answers.empty())
            return std::nullopt;
        std::optional<T> answer;
        answer.swap(answers.front());
        answers.pop_front();
        return answer;
    }
    std::optional<QString> runOpenDialog() override
    {
        ++openRuns;
        if (failOpenDialog)
            failOpenDialog();
        return next(openAnswers);
    }
    std::optional<QString> runSaveDialog() override
    {
        ++saveRuns;
        return next(saveAnswers);
    }
    std::optional<QColor> runColorDialog() override
    {
        ++colorRuns;
        return next(colorAnswers);
    }
    bool askToReplace(const QString &path) override
    {
        // Unless a test says otherwise, the user replaces the file.
        replaceQuestions << path;
        if (replaceAnswers.empty())
            return true;
        const bool yes = replaceAnswers.front();
        replaceAnswers.pop_front();
        return yes;
    }
    void terminateApplication() override { ++terminations; }
};

inline tavirel::Image patterned(int width, int height)
{
    tavirel::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, {std::uint8_t(x * 7 + y), std::uint8_t(y * 11 + 3), std::uint8_t(x ^ y)});
    return image;
}

// The pixels with the frame of `band` inverted, for pictures wider and
// higher than twice the band.
inline tavirel::Image framed(const tavirel::Image &source, int band)
{
    tavirel::Image out = source.clone();
    const int b = band - 1, right = source.width() - band, bottom = source.height() - band;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const bool onSide = (x == b || x == right) && y >= b && y <= bottom;
            const bool onTop = (y == b || y == bottom) && x >= b && x <= right;
            if (onSide || onTop) {
                const tavirel::Color c = source.pixel(x, y);
                out.setPixel(x, y, {std::uint8_t(~c.red), std::uint8_t(~c.green), std::uint8_t(~c.blue)});
            }
        }
    return out;
}

inline bool samePixels(const tavirel::Image &a, const tavirel::Image &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!(a.pixel(x, y) == b.pixel(x, y)))
                return false;
    return true;
}

inline QString writeFixture(const QString &path, const tavirel::Image &image)
{
    tavirel::saveBmp(image, QFile::encodeName(path).toStdString());
    return path;
}

// A saved BMP read by hand: its bits per pixel and its pixels (24 or 32
// bits, bottom-up), or 0 and an empty image when it is neither.
struct SavedBmp {
    int bitsPerPixel = 0;
    tavirel::Image image = tavirel::Image();
};

inline SavedBmp readSavedBmp(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return SavedBmp{};
    const QByteArray d = f.readAll();
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return SavedBmp{};
    auto u32 = [&](int o) {
        return quint32(quint8(d[o])) | quint32(quint8(d[o + 1])) << 8 | quint32(quint8(d[o + 2])) << 16
               | quint32(quint8(d[o + 3])) << 24;
    };
    const int bits = quint8(d[28]);
    if (bits != 24 && bits != 32)
        return SavedBmp{};
    const int w = int(u32(18)), h = int(u32(22)), offset = int(u32(10));
    const int bytes = bits / 8;
    const int rowSize = (w * bytes + 3) / 4 * 4;
    if (d.size() < offset + qsizetype(rowSize) * h)
        return SavedBmp{};
    SavedBmp out{bits, tavirel::Image(w, h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char *p = d.constData() + offset + (h - 1 - y) * rowSize + x * bytes;
            out.image.setPixel(x, y, {quint8(p[2]), quint8(p[1]), quint8(p[0])});
        }
    return out;
}
