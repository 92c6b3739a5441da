/*
 * Turns a metafile's text bytes and font names into Unicode text and font families to draw it
 * with. Bytes go through decodeCharset(), which leaves symbol text as raw codes; textForFace()
 * then maps those codes by the font's face, not by its character set. On the font side,
 * withFaceStyle() moves style words out of the name and familyFor() picks the family, so "Arial
 * Bold" reaches the Arial entry only if the two run in that order. The symbol text depends on what
 * the installed symbol font supports, which is asked once and remembered, and the font queries
 * need a running GUI application.
 */
#include "metafile/text_encoding.h"

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QStringDecoder>

#include <array>
#include <optional>
#include <cstdint>

namespace tavirel::metafile {
namespace {

// The character set byte of a font record. Symbol and Johab are dealt with in decodeCharset()
// before codePage() is asked; Ansi and Default have no case there and take its windows-1252
// fallback, as does any unlisted value.
enum Charset : std::uint8_t {
    Ansi = 0, Default = 1, Symbol = 2, Mac = 77, ShiftJis = 128, Hangul = 129, Johab = 130, Gb2312 = 134,
    Big5 = 136, Greek = 161, Turkish = 162, Vietnamese = 163, Hebrew = 177, Arabic = 178, Baltic = 186,
    Russian = 204, Thai = 222, EastEurope = 238, Oem = 255
};

const char *codePage(std::uint8_t charset)
{
    switch (charset) {
    case Mac: return "macintosh";
    case ShiftJis: return "Shift_JIS";
    case Hangul: return "windows-949";
    case Gb2312: return "GBK";
    case Big5: return "Big5";
    case Greek: return "windows-1253";
    case Turkish: return "windows-1254";
    case Vietnamese: return "windows-1258";
    case Hebrew: return "windows-1255";
    case Arabic: return "windows-1256";
    case Baltic: return "windows-1257";
    case Russian: return "windows-1251";
    case Thai: return "windows-874";
    case EastEurope: return "windows-1250";
    case Oem: return "IBM437";
    default: return "windows-1252";
    }
}

// The Symbol font's codes from 0x20; 0 where a code shows nothing.
constexpr std::array<char16_t, 224> kSymbolToUnicode = {
    // 0x20
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C,
    0x2212, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C,
    0x003D, 0x003E, 0x003F,
    // 0x40
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B,
    0x039C, 0x039D, 0x039F,
    // 0x50
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234,
    0x005D, 0x22A5, 0x005F,
    // 0x60
    0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB,
    0x03BC, 0x03BD, 0x03BF,
    // 0x70
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C,
    0x007D, 0x223C, 0x0000,
    // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190,
    0x2191, 0x2192, 0x2193,
    // 0xB0
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026,
    0x23D0, 0x23AF, 0x21B5,
    // 0xC0
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282,
    0x2286, 0x2208, 0x2209,
    // 0xD0
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0,
    0x21D1, 0x21D2, 0x21D3,
    // 0xE0
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7,
    0x23A8, 0x23A9, 0x23AA,
    // 0xF0
    0x0000, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB,
    0x23AC, 0x23AD, 0x0000,
};

// The codes of MathType's extra symbol face that have a character of their
// own, from 0x20; 0 where a code has none (private glyphs, bracket pieces).
constexpr std::array<char16_t, 224> kMtExtraToUnicode = {
    // 0x20
    0x0020, 0, 0, 0x0300, 0x0302, 0x0303, 0x0307, 0, 0x2323, 0x2322, 0, 0, 0, 0, 0, 0,
    // 0x30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x223C, 0x2243, 0x22B2, 0x226A, 0x22B3, 0x226B,
    // 0x40
    0x225C, 0x2259, 0x2250, 0x2210, 0x019B, 0, 0, 0, 0, 0x2229, 0x2127, 0x2026, 0x22EF, 0x22EE, 0x22F0, 0x22F1,
    // 0x50
    0x2225, 0x2235, 0x2221, 0x2222, 0, 0x222A, 0x25B3, 0x25A1, 0x25AD, 0x25B1, 0x2197, 0x2199, 0, 0x2198, 0x2196, 0,
    // 0x60
    0x2035, 0x21A6, 0x2195, 0x21D5, 0x25CB, 0x2299, 0x227B, 0, 0x210F, 0, 0, 0, 0x2113, 0x2213, 0, 0x2218,
    // 0x70
    0x227A, 0, 0x20D7, 0x20D6, 0x20E1, 0, 0x20D1, 0x20D0, 0, 0, 0, 0xFE38, 0, 0xFE37, 0, 0,
    // 0x80
    0x21C4, 0, 0, 0x21CC, 0, 0, 0x21C0, 0x21BD, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0, 0x211D, 0x2124, 0x2102, 0x211A, 0x2115, 0, 0x301A, 0x301B, 0, 0, 0, 0, 0, 0, 0,
    // 0xB0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xD0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xE0
    0, 0, 0, 0, 0, 0, 0, 0, 0x0160, 0x00DD, 0x00DE, 0x00D0, 0x0161, 0x00FD, 0x00FE, 0x00F0,
    // 0xF0
    0xFB01, 0xFB02, 0x0131, 0x00B9, 0x00B2, 0x00B3, 0x00BD, 0x00BC, 0x00BE, 0x2044, 0x00A6, 0x02DD, 0x02D8, 0x02C7,
    0x02DA, 0x02DB,
};

bool faceIs(const QString &face, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (face.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The pitch sits in the low bits of pitchAndFamily and the family in the high four, so 0x31 is a
// fixed-pitch font of the modern family. The family is a number, not a set of flags, and has to be
// masked and compared whole.
constexpr std::uint8_t kFixedPitch = 0x01;
constexpr std::uint8_t kFamilyMask = 0xF0;
constexpr std::uint8_t kFamilyRoman = 0x10;
constexpr std::uint8_t kFamilyModern = 0x30;

constexpr char16_t kReplacement = 0xFFFD;

// Johab's five-bit jamo codes as indices into Unicode's syllable formula;
// kFill marks the code that stands for no jamo, -1 codes that mean nothing.
constexpr std::int8_t kFill = 99;
// The three tables are indexed by the raw five-bit code. Initials run 0 to 18, medials 0 to 20 and
// finals 0 to 27, the ranges the syllable formula needs. The finals have no kFill, since index 0
// already means a syllable without a final.
constexpr std::array<std::int8_t, 32> kJohabInitial = {
    -1, kFill, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
    14, 15,    16, 17, 18, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr std::array<std::int8_t, 32> kJohabMedial = {
    -1, -1, kFill, 0,  1,  2,  3,  4,  -1, -1, 5,  6,  7,  8,  9,  10,
    -1, -1, 11,    12, 13, 14, 15, 16, -1, -1, 17, 18, 19, 20, -1, -1};
constexpr std::array<std::int8_t, 32> kJohabFinal = {
    -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
    15, 16, -1, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, -1, -1};
// A lone jamo as a compatibility letter.
constexpr std::array<char16_t, 19> kInitialLetter = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                                     0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                                     0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
// Indexed by final, so entry 0 only fills the place of "no final"; johabHangul() handles that case
// before it looks here.
constexpr std::array<char16_t, 28> kFinalLetter = {0,      0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136,
                                                   0x3137, 0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E,
                                                   0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145, 0x3146,
                                                   0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};

// A Hangul code: the top bit set, then the initial, medial and final.
char16_t johabHangul(unsigned code)
{
    // For 0xD065 the five-bit codes are 20, 3 and 5, which the tables turn into initial 18, medial
    // 0 and final 4. The formula below then gives 0xAC00 + (18 * 21 + 0) * 28 + 4 = 0xD55C.
    const int initial = kJohabInitial[(code >> 10) & 31];
    const int medial = kJohabMedial[(code >> 5) & 31];
    const int tail = kJohabFinal[code & 31];
    // This test has to come first, because the -1 entries would otherwise enter the formula or
    // index the letter tables.
    if (initial < 0 || medial < 0 || tail < 0)
        return kReplacement;
    if (initial != kFill && medial != kFill)
        return char16_t(0xAC00 + (initial * 21 + medial) * 28 + tail);
    // With neither initial nor medial, the code is a final on its own, or with no final either,
    // the full-width space.
    if (initial == kFill && medial == kFill)
        return tail == 0 ? u'\u3000' : kFinalLetter[std::size_t(tail)];
    // Exactly one of initial and medial is present from here on, and a final cannot join it into a
    // syllable.
    if (tail != 0)
        return kReplacement;
    // The compatibility vowels lie in a row from 0x314F in medial order, so they need no table.
    // The consonants have final-only clusters such as 0x3133 between them, hence kInitialLetter.
    return initial != kFill ? kInitialLetter[std::size_t(initial)] : char16_t(0x314F + medial);
}

// Johab has no decoder of its own here. Its Hangul follows a formula, and
// its symbols and hanja are the KS X 1001 set, two rows to a lead byte,
// read through the windows-949 decoder.
QString decodeJohab(QByteArrayView bytes)
{
    QStringDecoder korean("windows-949");
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto lead = std::uint8_t(bytes[i]);
        if (lead < 0x80) {
            out += QChar(lead);
            continue;
        }
        // A lead byte at the very end has no trail to read; it becomes one replacement character.
        if (i + 1 == bytes.size()) {
            out += QChar(kReplacement);
            break;
        }
        // The trail is consumed whatever follows, so a bad pair yields a single replacement
        // character and reading resumes after both bytes.
        const auto trail = std::uint8_t(bytes[++i]);
        if (lead >= 0x84 && lead <= 0xD3) {
            out += QChar(johabHangul(unsigned(lead) << 8 | trail));
            continue;
        }
        const bool symbols = lead >= 0xD9 && lead <= 0xDE, hanja = lead >= 0xE0 && lead <= 0xF9;
        const bool trailOk = (trail >= 0x31 && trail <= 0x7E) || (trail >= 0x91 && trail <= 0xFE);
        // Where Qt offers no windows-949 decoder, symbols and hanja become replacement characters,
        // while Hangul, which is computed, still comes out.
        if (!(symbols || hanja) || !trailOk || !korean.isValid()) {
            out += QChar(kReplacement);
            continue;
        }
        // The two trail ranges hold 78 and 110 codes, together 188 columns or two rows of 94. Lead
        // 0xE0 with trail 0xA1 gives column 0xA1 - 0x91 + 78 = 94, hence row 0x4A + 1 = 0x4B and
        // position 0.
        const int column = trail <= 0x7E ? trail - 0x31 : trail - 0x91 + 78;
        const int row = (symbols ? 0x21 + 2 * (lead - 0xD9) : 0x4A + 2 * (lead - 0xE0)) + column / 94;
        // Setting the top bit of both row and position gives the EUC form that windows-949
        // contains: row 0x4B at position 0 becomes the bytes 0xCB 0xA1.
        const char euc[2] = {char(0x80 | row), char(0x80 | (0x21 + column % 94))};
        out += korean.decode(QByteArrayView(euc, 2));
    }
    return out;
}

} // namespace

QString decodeCharset(std::span<const std::uint8_t> bytes, std::uint8_t charset)
{
    const QByteArrayView view(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    // Latin-1 maps each byte to the character of the same number, so the font's codes survive
    // unchanged for textForFace() to look up.
    if (charset == Symbol)
        return QString::fromLatin1(view);
    if (charset == Johab)
        return decodeJohab(view);
    QStringDecoder decoder(codePage(charset));
    // Which code pages are available depends on how Qt was built; without the decoder the ASCII
    // part of the text still reads correctly.
    if (!decoder.isValid())
        return QString::fromLatin1(view);
    return decoder.decode(view);
}

namespace {

// Codes from 0x20 (also written as U+F0xx) through a table; the rest as they are.
QString fromCodes(const QString &text, const std::array<char16_t, 224> &table)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        char16_t code = c.unicode();
        // Both spellings of a code meet here: U+F0B7 becomes 0xB7, and the Symbol table gives the
        // bullet U+2022 for it.
        if (code >= 0xF020 && code <= 0xF0FF)
            code = char16_t(code - 0xF000);
        if (code >= 0x20 && code <= 0xFF) {
            // A code without a character becomes a space instead of being dropped, so the result
            // has as many UTF-16 units as the input and stays in step with anything counted per
            // character.
            if (const char16_t u = table[code - 0x20])
                out.append(QChar(u));
            else
                out.append(QChar(u' '));
        } else {
            out.append(QChar(code));
        }
    }
    return out;
}

QString fromSymbolCodes(const QString &text) { return fromCodes(text, kSymbolToUnicode); }

bool usesMtExtraCodes(const Font &font) { return faceIs(font.face, {"MT Extra", "Euclid Extra"}); }

// The weight a style word in a face name gives; nullopt for other words.
std::optional<int> weightWord(const QString &word)
{
    // Words are compared whole, so "semibold" matches its own entry and not "bold".
    static const std::pair<const char *, int> kWeights[] = {
        {"thin", 100}, {"extralight", 200}, {"ultralight", 200}, {"light", 300}, {"regular", 400},
        {"normal", 400}, {"medium", 500}, {"semibold", 600}, {"demibold", 600}, {"demi", 600},
        {"bold", 700}, {"extrabold", 800}, {"ultrabold", 800}, {"black", 900}, {"heavy", 900},
    };
    for (const auto &[name, weight] : kWeights)
        if (word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return weight;
    return std::nullopt;
}

// The faces familyFor() maps by their whole name.
bool mappedFace(const QString &face)
{
    // Keep this list in step with familyFor(). A mapped name missing here could lose its last word
    // to withFaceStyle() and then miss its entry there.
    return faceIs(face, {"Arial", "Helvetica", "Arial Unicode MS", "Swiss", "Arial Narrow", "Helvetica Narrow",
                         "Times New Roman", "Times", "Tms Rmn", "Roman", "Courier New", "Courier", "Symbol",
                         "Euclid Symbol", "MT Symbol"});
}

bool symbolFontHasUnicode()
{
    // Asked once per process, with the Greek alpha as the probe: a font that has it at U+03B1 is
    // taken to have a Unicode map. The family name must be the one familyFor() returns for symbol
    // faces.
    static const bool unicode = [] {
        QFont font(QStringLiteral("Standard Symbols PS"));
        font.setPixelSize(20);
        return QRawFont::fromFont(font).supportsCharacter(QChar(u'\u03B1'));
    }();
    return unicode;
}

} // namespace

QString symbolFontText(const QString &text)
{
    if (symbolFontHasUnicode())
        return fromSymbolCodes(text);
    QString codes = text;
    // Without a Unicode map the codes themselves select the glyphs, so only the U+F0xx spelling is
    // brought down to the plain code: U+F061 becomes 0x61.
    for (QChar &c : codes)
        if (c.unicode() >= 0xF020 && c.unicode() <= 0xF0FF)
            c = QChar(char16_t(c.unicode() - 0xF000));
    return codes;
}

bool usesSymbolCodes(const Font &font) { return faceIs(font.face, {"Symbol", "Euclid Symbol", "MT Symbol"}); }

QString textForFace(const Font &font, const QString &text)
{
    if (usesSymbolCodes(font))
        return symbolFontText(text);
    if (usesMtExtraCodes(font))
        return fromCodes(text, kMtExtraToUnicode);
    return text;
}

Font withFaceStyle(Font font)
{
    // A name that is mapped or installed as it stands keeps all its words, even if the last one
    // reads like a style.
    if (mappedFace(font.face) || QFontDatabase::hasFamily(font.face))
        return font;
    QStringList words = font.face.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Worked out before the loop, which overwrites font.weight. Weights 0 and 400 count as not
    // given, so a style word may replace them; a record weight of 600 stays 600 even with "Bold"
    // in the name.
    const bool recordWeight = font.weight != 0 && font.weight != 400;
    // Words are taken from the end until one is no style word, and the first word always stays, so
    // a face called just "Black" keeps its name. "Garamond Bold Italic" at weight 400 turns
    // italic, then 700, and ends as "Garamond".
    while (words.size() > 1) {
        const QString &word = words.back();
        if (word.compare(QLatin1String("italic"), Qt::CaseInsensitive) == 0 ||
            word.compare(QLatin1String("oblique"), Qt::CaseInsensitive) == 0) {
            font.italic = true;
        } else if (word.compare(QLatin1String("bolditalic"), Qt::CaseInsensitive) == 0) {
            font.italic = true;
            font.weight = recordWeight ? font.weight : 700;
        } else if (const auto weight = weightWord(word)) {
            // The record's own weight, where it gives one, wins.
            font.weight = recordWeight ? font.weight : *weight;
        } else {
            break;
        }
        // The reference word points into the list, so the removal has to come after its last use.
        words.removeLast();
    }
    font.face = words.join(QLatin1Char(' '));
    return font;
}

QString familyFor(const Font &font)
{
    const QString &face = font.face;
    // The named faces are tested before the installed ones, so Arial gives Liberation Sans even on
    // a system that has Arial.
    if (faceIs(face, {"Arial", "Helvetica", "Arial Unicode MS", "Swiss"}))
        return QStringLiteral("Liberation Sans");
    if (faceIs(face, {"Arial Narrow", "Helvetica Narrow"}))
        return QStringLiteral("Liberation Sans Narrow");
    if (faceIs(face, {"Times New Roman", "Times", "Tms Rmn", "Roman"}))
        return QStringLiteral("Liberation Serif");
    if (faceIs(face, {"Courier New", "Courier"}))
        return QStringLiteral("Liberation Mono");
    if (usesSymbolCodes(font))
        return QStringLiteral("Standard Symbols PS");
    if (!face.isEmpty() && QFontDatabase::hasFamily(face))
        return face;
    // Family goes before pitch: 0x11, roman and fixed, gives the serif face, while 0x21, fixed but
    // neither roman nor modern, gives the monospaced one.
    if ((font.pitchAndFamily & kFamilyMask) == kFamilyRoman)
        return QStringLiteral("DejaVu Serif");
    if ((font.pitchAndFamily & kFamilyMask) == kFamilyModern || (font.pitchAndFamily & kFixedPitch))
        return QStringLiteral("DejaVu Sans Mono");
    return QStringLiteral("DejaVu Sans");
}

} // namespace tavirel::metafile
