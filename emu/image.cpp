/*
 * Reads the loadable parts of a 32-bit little-endian ARM ELF file and copies them into the board's
 * RAM. read_image opens the file, checks its header and collects the file bytes of the loadable
 * segments into an Image; load_image then places that Image on a board. Failures go through
 * refuse, which throws an ImageError that starts with the path, and ElfFile releases the
 * descriptor and the libelf handle as the exception passes.
 */
#include "emu/image.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace emu {

namespace {

// Pads to eight digits but does not cut longer values: 0x8000 gives 0x00008000. The buffer has
// room for all 16 digits of a 64-bit value.
std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Closes the descriptor and ends the libelf session whichever way reading ends.
struct ElfFile {
    // -1 stands for not open, because 0 is a valid descriptor.
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfFile()
    {
        // The libelf handle goes first, as it was opened on the descriptor closed below.
        if (elf != nullptr) {
            elf_end(elf);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) { throw ImageError(path + ": " + why); }

void check_header(const std::string& path, Elf* elf)
{
    // elf_begin also succeeds on archives and on files of no known kind, so a handle alone does
    // not prove an ELF file.
    if (elf_kind(elf) != ELF_K_ELF) {
        refuse(path, "not an ELF file");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(elf, &header) == nullptr) {
        refuse(path, std::string("unreadable ELF header: ") + elf_errmsg(-1));
    }
    // The gelf calls read 64-bit files just as well, so the class has to be checked here.
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM) {
        refuse(path, "not a 32-bit little-endian ARM image");
    }
}

Segment read_segment(const std::string& path, int fd, const GElf_Phdr& program_header)
{
    Segment segment;
    // The physical address is where the bytes are loaded; the address the code uses them at
    // (p_vaddr) can differ, as for initialised data that start-up code copies.
    segment.load_address = static_cast<uint32_t>(program_header.p_paddr);
    segment.bytes.resize(program_header.p_filesz);
    // pread takes an absolute offset and leaves the descriptor's file position alone, which libelf
    // shares.
    const auto got = pread(fd, segment.bytes.data(), segment.bytes.size(), static_cast<off_t>(program_header.p_offset));
    if (got < 0 || static_cast<std::size_t>(got) != segment.bytes.size()) {
        refuse(path, "segment at " + hex(program_header.p_paddr) + " is cut short in the file");
    }
    return segment;
}

}  // namespace

Image read_image(const std::string& path)
{
    // libelf requires this call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        refuse(path, "libelf is unusable");
    }
    ElfFile file;
    file.fd = open(path.c_str(), O_RDONLY);
    if (file.fd < 0) {
        refuse(path, std::string("cannot open: ") + std::strerror(errno));
    }
    file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
    if (file.elf == nullptr) {
        refuse(path, std::string("not readable as ELF: ") + elf_errmsg(-1));
    }
    check_header(path, file.elf);
    std::size_t count = 0;
    if (elf_getphdrnum(file.elf, &count) != 0) {
        refuse(path, std::string("unreadable program headers: ") + elf_errmsg(-1));
    }
    Image image;
    image.path = path;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr program_header;
        if (gelf_getphdr(file.elf, static_cast<int>(i), &program_header) == nullptr) {
            refuse(path, std::string("unreadable program header: ") + elf_errmsg(-1));
        }
        // Only the file's bytes are loaded: zero-initialised space is the start-up code's to clear.
        if (program_header.p_type == PT_LOAD && program_header.p_filesz != 0) {
            image.segments.push_back(read_segment(path, file.fd, program_header));
        }
    }
    if (image.segments.empty()) {
        refuse(path, "nothing to load");
    }
    return image;
}

void load_image(vboard::Board& board, const Image& image)
{
    // All segments are checked before the first is copied, so a refused image leaves the RAM
    // untouched.
    for (const Segment& s : image.segments) {
        if (board.memory(s.load_address, s.bytes.size()) == nullptr) {
            refuse(image.path, "does not fit the board's RAM: " + std::to_string(s.bytes.size()) + " bytes at " +
                                   hex(s.load_address) + " lie outside AXI SRAM and DTCM");
        }
    }
    for (const Segment& s : image.segments) {
        std::memcpy(board.memory(s.load_address, s.bytes.size()), s.bytes.data(), s.bytes.size());
    }
}

}  // namespace emu
