/*
 * Guesses a picture's format from its bytes alone, trying fixed signatures in turn and returning
 * at the first that fits. The icon test comes last because its mark is the weakest and needs the
 * directory checked as well. Lengths are tested before bytes are read, so short or empty input
 * simply matches nothing.
 */
#include "cli/picture_signature.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

namespace tavirel {
namespace {

constexpr std::size_t kIconHeaderSize = 6;
constexpr std::size_t kIconEntrySize = 16;

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::initializer_list<std::uint8_t> expected)
{
    return bytes.size() >= at + expected.size() && std::equal(expected.begin(), expected.end(), bytes.begin() + std::ptrdiff_t(at));
}

// Has no bounds check of its own: the caller must make sure that at + 3 lies inside the span.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// Four bytes are weak evidence, zeros above all: an icon also needs a
// directory that fits, each image starting past it inside the data.
bool plausibleIcon(std::span<const std::uint8_t> bytes)
{
    if (!startsWith(bytes, 0, {0, 0, 1, 0}) && !startsWith(bytes, 0, {0, 0, 0, 0}))
        return false;
    if (bytes.size() < kIconHeaderSize)
        return false;
    const std::size_t count = std::size_t(bytes[4]) | std::size_t(bytes[5]) << 8;
    // With a 16-bit count this cannot overflow. One entry gives 6 + 16 = 22, so that icon's image
    // may start at offset 22 at the earliest.
    const std::size_t directoryEnd = kIconHeaderSize + count * kIconEntrySize;
    if (count == 0 || directoryEnd > bytes.size())
        return false;
    for (std::size_t entry = kIconHeaderSize; entry < directoryEnd; entry += kIconEntrySize) {
        // Both reads stay inside the span because directoryEnd was checked against its size above.
        const std::uint32_t size = le32(bytes, entry + 8), offset = le32(bytes, entry + 12);
        if (size == 0 || offset < directoryEnd || offset >= bytes.size())
            return false;
    }
    return true;
}

} // namespace

std::string extensionBySignature(std::span<const std::uint8_t> bytes)
{
    if (startsWith(bytes, 0, {'B', 'M'}))
        return "bmp";
    if (startsWith(bytes, 0, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return "png";
    if (startsWith(bytes, 0, {0xFF, 0xD8, 0xFF}))
        return "jpg";
    if (startsWith(bytes, 0, {'G', 'I', 'F', '8'}))
        return "gif";
    if (startsWith(bytes, 0, {0xD7, 0xCD, 0xC6, 0x9A}))
        return "wmf";
    // The header record (type 1) and the " EMF" signature at its offset 40.
    if (startsWith(bytes, 0, {1, 0, 0, 0}) && startsWith(bytes, 40, {' ', 'E', 'M', 'F'}))
        return "emf";
    if (plausibleIcon(bytes))
        return "ico";
    return {};
}

} // namespace tavirel
