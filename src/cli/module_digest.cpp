/*
 * Feeds one SHA-256 with an adjusted copy of the ELF header, then the program header table, then
 * the file bytes of each PT_LOAD segment in table order. Offsets and sizes read from the file are
 * checked against the buffer before use, and a failed check gives std::nullopt, not a partial
 * digest.
 */
#include "cli/module_digest.h"

#include "cli/sha256.h"

#include <array>
#include <cstring>
#include <elf.h>

namespace tavirel {

std::optional<std::string> loadableDigest(std::span<const std::uint8_t> elf)
{
    Elf64_Ehdr header;
    if (elf.size() < sizeof header)
        return std::nullopt;
    std::memcpy(&header, elf.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr))
        return std::nullopt;
    const std::uint64_t tableSize = std::uint64_t(header.e_phnum) * sizeof(Elf64_Phdr);
    // Comparing with what remains after the offset avoids a sum that could wrap around.
    if (header.e_phoff > elf.size() || tableSize > elf.size() - header.e_phoff)
        return std::nullopt;

    // The section table is not loaded, and strip moves it.
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = 0;
    Sha256 sha;
    sha.update({reinterpret_cast<const std::uint8_t *>(&header), sizeof header});
    sha.update(elf.subspan(std::size_t(header.e_phoff), std::size_t(tableSize)));
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_LOAD)
            continue;
        if (segment.p_offset > elf.size() || segment.p_filesz > elf.size() - segment.p_offset)
            return std::nullopt;
        // The header, which a first segment usually holds, went in above.
        const std::uint64_t from = std::max<std::uint64_t>(segment.p_offset, sizeof header);
        // A segment at offset 0 with 4096 file bytes contributes bytes 64 to 4095. Hashing its
        // first 64 as they stand would bring the cleared section fields back in.
        const std::uint64_t end = segment.p_offset + segment.p_filesz;
        if (from < end)
            sha.update(elf.subspan(std::size_t(from), std::size_t(end - from)));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : sha.finish()) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

} // namespace tavirel
