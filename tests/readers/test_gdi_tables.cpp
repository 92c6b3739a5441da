// The metafile player's lookup tables, each row against the value the
// metafile's system gives: map-mode scales, binary raster operations and
// character sets.
#include "metafile/canvas.h"
#include "metafile/gdi_records.h"
#include "metafile/text_encoding.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace tavirel::metafile;

namespace {

constexpr std::uint32_t kIsotropic = 7;
constexpr std::uint64_t kMemoryLimit = std::uint64_t(64) << 20;

std::string describe(QPointF p) { return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")"; }

} // namespace

// Isotropic mapping takes the smaller scale of the two axes for both, but
// each axis keeps its own direction.
TEST(GdiMapping, IsotropicScalesKeepEachAxisDirection)
{
    const struct {
        const char *name;
        QSizeF window, viewport;
        QPointF logical, pixel;
    } cases[] = {
        {"y up", {240, -240}, {24, 24}, {240, 120}, {24, -12}},
        {"x to the left", {-240, 240}, {24, 24}, {240, 120}, {-24, 12}},
        {"both flipped", {-240, -240}, {24, 24}, {240, 120}, {-24, -12}},
        {"y up in the viewport", {240, 240}, {24, -24}, {240, 120}, {24, -12}},
        {"y up, the smaller scale from x", {200, -100}, {20, 20}, {200, 100}, {20, -10}},
        {"x to the left, the smaller scale from y", {-100, 200}, {20, 20}, {100, 200}, {-10, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(24, 24, QImage::Format_RGB32);
        Canvas canvas(picture, DeviceSpace{}, Mapping{}, kMemoryLimit);
        setMapMode(canvas, kIsotropic);
        setWindowExt(canvas, c.window.width(), c.window.height());
        setViewportExt(canvas, c.viewport.width(), c.viewport.height());
        const QPointF got = canvas.transform().map(c.logical);
        EXPECT_NEAR(got.x(), c.pixel.x(), 1e-9) << describe(got);
        EXPECT_NEAR(got.y(), c.pixel.y(), 1e-9) << describe(got);
    }
}

// Every binary raster operation by its record value, filling with a brush
// over pixels whose channels hold each pair of pen and pixel bits.
TEST(GdiRasterOps, EveryBinaryOperationMixesTheBrushWithThePixels)
{
    using Mix = std::function<int(int pixel, int pen)>;
    const struct {
        const char *name;
        std::uint32_t value;
        Mix mix;
    } cases[] = {
        {"R2_BLACK", 1, [](int, int) { return 0; }},
        {"R2_NOTMERGEPEN", 2, [](int d, int p) { return ~(d | p); }},
        {"R2_MASKNOTPEN", 3, [](int d, int p) { return d & ~p; }},
        {"R2_NOTCOPYPEN", 4, [](int, int p) { return ~p; }},
        {"R2_MASKPENNOT", 5, [](int d, int p) { return p & ~d; }},
        {"R2_NOT", 6, [](int d, int) { return ~d; }},
        {"R2_XORPEN", 7, [](int d, int p) { return d ^ p; }},
        {"R2_NOTMASKPEN", 8, [](int d, int p) { return ~(d & p); }},
        {"R2_MASKPEN", 9, [](int d, int p) { return d & p; }},
        {"R2_NOTXORPEN", 10, [](int d, int p) { return ~(d ^ p); }},
        {"R2_NOP", 11, [](int d, int) { return d; }},
        {"R2_MERGENOTPEN", 12, [](int d, int p) { return d | ~p; }},
        {"R2_COPYPEN", 13, [](int, int p) { return p; }},
        {"R2_MERGEPENNOT", 14, [](int d, int p) { return p | ~d; }},
        {"R2_MERGEPEN", 15, [](int d, int p) { return d | p; }},
        {"R2_WHITE", 16, [](int, int) { return 0xFF; }},
    };
    // 0x33 against 0x55 holds all four pairs of bits in every channel.
    const QRgb brush = qRgb(0x55, 0x0F, 0xF0);
    const std::vector<QRgb> pixels = {qRgb(0x33, 0x33, 0x33), qRgb(0x00, 0xFF, 0x3C), qRgb(0xA5, 0x5A, 0xFF)};
    for (QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == QImage::Format_RGB32 ? ", 32-bit" : ", 24-bit"));
            QImage picture(int(pixels.size()), 1, format);
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, 0, pixels[std::size_t(x)]);
            {
                Canvas canvas(picture, DeviceSpace{}, Mapping{}, kMemoryLimit);
                const auto rop = rop2Of(c.value);
                ASSERT_TRUE(rop);
                canvas.dc().rop2 = *rop;
                canvas.dc().pen.style = PenStyle::Null;
                canvas.dc().brush = Brush{BrushStyle::Solid, brush, {}, {}};
                canvas.rectangle(QRectF(QPointF(-4, -4), QPointF(16, 8)));
            }
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb d = pixels[std::size_t(x)];
                auto channel = [&](int pixel, int pen) { return c.mix(pixel, pen) & 0xFF; };
                const QRgb want = qRgb(channel(qRed(d), qRed(brush)), channel(qGreen(d), qGreen(brush)),
                                       channel(qBlue(d), qBlue(brush)));
                EXPECT_EQ(picture.pixel(x, 0) & 0xFFFFFF, want & 0xFFFFFF) << "pixel " << x;
            }
        }
    }
    EXPECT_FALSE(rop2Of(0));
    EXPECT_FALSE(rop2Of(17));
}

// Each character set's code page, by a text it decodes differently from
// the others; sets it does not know read as Windows Latin 1.
TEST(GdiText, EveryCharacterSetDecodesThroughItsCodePage)
{
    const struct {
        std::uint8_t charset;
        std::vector<std::uint8_t> bytes;
        std::u16string text;
    } cases[] = {
        {0, {0x80, 0xC0}, u"\u20AC\u00C0"},   // ANSI: windows-1252
        {1, {0x80, 0xC0}, u"\u20AC\u00C0"},   // DEFAULT
        {2, {0x80, 0xC0}, u"\u0080\u00C0"},   // SYMBOL: the font's own codes
        {77, {0xC0}, u"\u00BF"},              // MAC: Mac Roman
        {128, {0x82, 0xA0}, u"\u3042"},       // SHIFTJIS
        {129, {0xB0, 0xA1}, u"\uAC00"},       // HANGUL: windows-949
        // JOHAB: a syllable, ASCII, a symbol and a hanja.
        {130, {0x88, 0x62, 0x41, 0xD9, 0x31, 0xE0, 0x31}, u"\uAC01A\u3000\u4F3D"},
        {134, {0xB0, 0xA1}, u"\u554A"},       // GB2312: GBK
        {136, {0xA4, 0x40}, u"\u4E00"},       // CHINESEBIG5
        {161, {0xC0}, u"\u0390"},             // GREEK: windows-1253
        {162, {0xD0}, u"\u011E"},             // TURKISH: windows-1254
        {163, {0xC3}, u"\u0102"},             // VIETNAMESE: windows-1258
        {177, {0xE0}, u"\u05D0"},             // HEBREW: windows-1255
        {178, {0xC7}, u"\u0627"},             // ARABIC: windows-1256
        {186, {0xC0}, u"\u0104"},             // BALTIC: windows-1257
        {204, {0xC0}, u"\u0410"},             // RUSSIAN: windows-1251
        {222, {0xA1}, u"\u0E01"},             // THAI: windows-874
        {238, {0xC0}, u"\u0154"},             // EASTEUROPE: windows-1250
        {255, {0xC0}, u"\u2514"},             // OEM: code page 437
        {100, {0x80, 0xC0}, u"\u20AC\u00C0"}, // unknown
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("charset " + std::to_string(c.charset));
        const QString got = decodeCharset(c.bytes, c.charset);
        EXPECT_EQ(got, QString::fromStdU16String(c.text)) << got.toStdString();
    }
}
