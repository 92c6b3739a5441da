/*
 * Turns a colour into six hex digits and back, red first in both directions, so parsing a read-out
 * returns the same colour.
 */
#include "core/color.h"

namespace tavirel {

std::string hexReadout(Color c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s(6, '0');
    const std::uint8_t channels[] = {c.red, c.green, c.blue};
    for (int i = 0; i < 3; ++i) {
        // High half first: 200 is 12 * 16 + 8 and becomes "C8".
        s[2 * i] = kDigits[channels[i] >> 4];
        s[2 * i + 1] = kDigits[channels[i] & 15];
    }
    return s;
}

std::optional<Color> parseHexReadout(const std::string &text)
{
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t v = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return std::nullopt;
        // Six digits fill exactly 24 bits, leaving red in bits 16 to 23 for the shifts below.
        v = v << 4 | std::uint32_t(d);
    }
    return Color{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

} // namespace tavirel
