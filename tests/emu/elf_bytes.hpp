// Small ELF files made in memory, for the loader's tests and its fuzzing seeds: a 32-bit
// little-endian ARM executable whose program headers say what each case needs, true or not.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace elf_bytes {

struct ProgramHeader {
    uint32_t paddr;
    uint32_t filesz;            // what the header claims
    std::vector<uint8_t> data;  // what the file really holds for it
    uint32_t type = 1;          // PT_LOAD
    uint32_t offset = 0;        // 0: right after the data before it
};

constexpr uint32_t ELF_HEADER_BYTES = 52;
constexpr uint32_t PROGRAM_HEADER_BYTES = 32;
constexpr uint16_t EM_ARM_MACHINE = 40;
constexpr uint16_t ET_EXEC_TYPE = 2;

inline void put16(std::vector<uint8_t>& b, std::size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

inline std::vector<uint8_t> executable(const std::vector<ProgramHeader>& headers)
{
    const auto count = static_cast<uint32_t>(headers.size());
    std::vector<uint8_t> b(ELF_HEADER_BYTES + count * PROGRAM_HEADER_BYTES);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /*32-bit*/, 1 /*little-endian*/, 1 /*version*/};
    std::memcpy(b.data(), ident, sizeof ident);
    put16(b, 16, ET_EXEC_TYPE);
    put16(b, 18, EM_ARM_MACHINE);
    put32(b, 20, 1);                 // e_version
    put32(b, 28, ELF_HEADER_BYTES);  // e_phoff
    put16(b, 40, ELF_HEADER_BYTES);  // e_ehsize
    put16(b, 42, PROGRAM_HEADER_BYTES);
    put16(b, 44, static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const ProgramHeader& h = headers[i];
        const auto at = static_cast<uint32_t>(b.size());
        const std::size_t ph = ELF_HEADER_BYTES + i * PROGRAM_HEADER_BYTES;
        put32(b, ph + 0, h.type);
        put32(b, ph + 4, h.offset != 0 ? h.offset : at);
        put32(b, ph + 8, h.paddr);   // p_vaddr
        put32(b, ph + 12, h.paddr);  // p_paddr
        put32(b, ph + 16, h.filesz);
        put32(b, ph + 20, h.filesz);  // p_memsz
        put32(b, ph + 24, 7);         // RWX
        put32(b, ph + 28, 4);
        b.insert(b.end(), h.data.begin(), h.data.end());
    }
    return b;
}

// A segment that says what it holds.
inline ProgramHeader segment(uint32_t paddr, std::size_t bytes, uint8_t fill = 0xA5)
{
    return {paddr, static_cast<uint32_t>(bytes), std::vector<uint8_t>(bytes, fill)};
}

}  // namespace elf_bytes
