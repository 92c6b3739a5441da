#include "core/color.h"

namespace tavirel {

std::string hexReadout(Color c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s(6, '0');
    const std::uint8_t channels[] = {c.red, c.green, c.blue};
    for (int i = 0; i < 3; ++i) {
        s[2 * i] = kDigits[channels[i] >> 4];
        s[2 * i + 1] = kDigits[channels[i] & 15];
    }
    return s;
}

bool parseHexReadout(const std::string &text, Color &out)
{
    if (text.size() != 6)
        return false;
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
            return false;
        v = v << 4 | std::uint32_t(d);
    }
    out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    return true;
}

} // namespace tavirel
