#pragma once

#include "metafile/device_context.h"

#include <QString>

#include <cstdint>
#include <span>

namespace tavirel::metafile {

// Eight-bit text in the code page its font's character set names.
QString decodeCharset(std::span<const std::uint8_t> bytes, std::uint8_t charset);

// Text in the Symbol font's codes (also written as U+F0xx) as the family
// familyFor() gives draws it: the installed symbol font is looked up by its
// own codes when it has no Unicode map, else by the characters they stand for.
QString symbolFontText(const QString &text);

// Whether a font's text is in the Symbol font's codes rather than a code page.
bool usesSymbolCodes(const Font &font);

// The text as the family familyFor() gives draws what the font's face shows:
// the Symbol font's codes and those of the symbol faces of equation editors
// become the characters they stand for (codes with no such character show
// nothing); any other face's text is already characters.
QString textForFace(const Font &font, const QString &text);

// A face name that carries its style ("Garamond Italic", "Arial Bold") read
// as the font mapper reads it when no installed face has the whole name:
// the style words leave the name and set the style.
Font withFaceStyle(Font font);

// The installed family that stands in for a face the metafile names: the
// face itself when it is installed.
QString familyFor(const Font &font);

} // namespace tavirel::metafile
