#pragma once

#include "core/color.h"

#include <optional>
#include <span>
#include <string_view>

namespace tavirel {

struct NamedColor {
    std::string_view name; // lower case
    Color color;
};

// The named colours of CSS (grey and gray spelt both ways), in alphabetical order.
std::span<const NamedColor> namedColors();

// The colour of a CSS name, case ignored; nothing for any other text.
std::optional<Color> colorNamed(std::string_view name);

} // namespace tavirel
