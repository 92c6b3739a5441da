/*
 * Builds the fonts the windows use. Families are listed in order of preference and Qt takes the
 * first one installed; the style hint guides its choice when none is. Qt requires the point size
 * to be greater than zero.
 */
#include "window_fonts.h"

namespace tavirel::app {

QFont windowFont(int pointSize, bool bold)
{
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                                 QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Nimbus Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

QFont monospaceFont(int pointSize)
{
    QFont font;
    font.setFamilies(
        QStringList{QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("Nimbus Mono PS")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(pointSize);
    return font;
}

} // namespace tavirel::app
