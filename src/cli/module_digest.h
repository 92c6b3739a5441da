#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavirel {

// The SHA-256, in hex, of what loading a 64-bit little-endian ELF file maps:
// its header (less the fields that locate its section table), its program
// headers and every loadable segment's bytes. Stripping the file leaves it
// as it is; any change to code or data that would run changes it.
// std::nullopt when the bytes are no such file.
std::optional<std::string> loadableDigest(std::span<const std::uint8_t> elf);

} // namespace tavirel
