// The stock application icon: a framed landscape whose edge fades to white.
#include "readers/stock_icon.h"

#include <algorithm>

namespace tavirel {
namespace {

// One letter per pixel; '.' is transparent.
constexpr const char *kPixels[kStockIconSize] = {
    "................................",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    ".knnnnnnnnnnnnnnnnnnnnnnnnnnnnk.",
    ".knnnnnnnnnnnnnnnnnnnnnnwwnwwnk.",
    ".knnnnnnnnnnnnnnnnnnnnnnwwnwwnk.",
    ".knnnnnnnnnnnnnnnnnnnnnnnnnnnnk.",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    ".kffffffffffffffffffffffffffffk.",
    ".kffffffffffffffffffffffffffffk.",
    ".kffssssssssssssssssssssssssffk.",
    ".kffssssssssssssssssyyysssssffk.",
    ".kffsssssssssssssssyyyyyssssffk.",
    ".kffssssssssssssssyyyyyyysssffk.",
    ".kffssssssssssssssyyyyyyysssffk.",
    ".kffssssssssssssssyyyyyyysssffk.",
    ".kffsssssssssssssssyyyyyssssffk.",
    ".kffssssssssssssssssyyysssssffk.",
    ".kffssssssssssssssssssssssssffk.",
    ".kffssssssssssssssssssssssssffk.",
    ".kffsssssggggggggggggggsssssffk.",
    ".kffsggggggggggggggggggggggsffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffggggggggggggggggggggggggffk.",
    ".kffffffffffffffffffffffffffffk.",
    ".kffffffffffffffffffffffffffffk.",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    "................................",
};

// Gives the colour of one letter of kPixels. The caller filters out '.' first, since here it would
// come back as the green of the default case. A letter newly used in the drawing needs its own
// case for the same reason.
Color colorOf(char c)
{
    switch (c) {
    case 'k':
        return {0x20, 0x24, 0x30};
    case 'n':
        return {0x1E, 0x3A, 0x8A};
    case 'w':
        return {0xFF, 0xFF, 0xFF};
    case 'f':
        return {0xEC, 0xF2, 0xF8};
    case 's':
        return {0x9C, 0xC8, 0xF0};
    case 'y':
        return {0xF8, 0xC8, 0x30};
    default: // 'g'
        return {0x3C, 0x9A, 0x48};
    }
}

} // namespace

// Walks the letters row by row, first index y and second x, and sets one target pixel for each
// letter other than '.', without scaling or blending.
void drawStockIcon(Image &target)
{
    // The smaller extent on each axis keeps both kPixels and the target within bounds. A target 16
    // wide and 40 high gets columns 0 to 15 of rows 0 to 31. One of 1 by 1 stays unchanged, as the
    // icon's outermost rows and columns are all '.', and with a zero extent the loops set nothing.
    const int h = std::min(kStockIconSize, target.height());
    const int w = std::min(kStockIconSize, target.width());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (kPixels[y][x] != '.')
                target.setPixel(x, y, colorOf(kPixels[y][x]));
}

} // namespace tavirel
