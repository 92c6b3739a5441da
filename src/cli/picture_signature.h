#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavirel {

// The extension of the reader for a picture that comes without a name
// (standard input), chosen by the signature its bytes start with: "bmp",
// "png", "jpg", "gif", "ico", "wmf" (placeable) or "emf"; empty when none
// fits.
std::string extensionBySignature(std::span<const std::uint8_t> bytes);

} // namespace tavirel
